// A text source that keeps its reader waiting, and one that cannot be read: the reader opens it
// without waiting, calls its idle watch while it waits, and tells a failed read from the end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "caller_side.h"
#include "display/text_display.h"
#include "platform/text_file.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;

TEST(SlowSource, AFifoOpensWithoutAWriterAndIsWatchedWhileItWaits) {
  TempDir dir;
  const std::string path = (dir.path() / "feed").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  platform::TextFile file;
  ASSERT_TRUE(file.open(path.c_str()));  // nobody writes yet: a blocking open would hang here

  // The writer comes only once the reader waits: first a line and a half, then the rest of the
  // second line, and then it goes.
  int idleCalls = 0;
  testing_support::Fd writer;
  file.whileWaiting([&] {
    ++idleCalls;
    if (idleCalls == 1) {
      writer.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(writer.valid());
      ASSERT_EQ(::write(writer.get(), "one\ntw", 6), 6);
    } else if (idleCalls == 2) {
      ASSERT_EQ(::write(writer.get(), "o\n", 2), 2);
      writer.reset();
    }
  });
  std::string lines;
  platform::LineBuffer line;
  while (file.readLine(line)) lines += "[" + std::string(line.data()) + "]";
  EXPECT_EQ(lines, "[one][two]");
  EXPECT_EQ(idleCalls, 2);
  EXPECT_FALSE(file.failed());
}

TEST(SlowSource, AFileThatCannotBeReadIsAFailureAndNotAnEnd) {
  TempDir dir;
  const struct {
    std::string path;
    bool fails;
  } cases[] = {{"/proc/self/mem", true}, {dir.write("short", "only\npart"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform::TextFile file;
    ASSERT_TRUE(file.open(c.path.c_str()));
    platform::LineBuffer line;
    while (file.readLine(line)) {
    }
    EXPECT_EQ(file.failed(), c.fails);
    EXPECT_FALSE(file.readLine(line));  // the end stays the end
  }
}

class UnreadableText : public testing_support::PlatformTest {};

TEST_F(UnreadableText, EndsTheRunAsAnUnopenableFileDoes) {
  ComLink link;
  link.enterLocalMode();
  bool abnormal = false;
  try {
    showTextFile(link, "/proc/self/mem");
  } catch (const testing_support::ProcessEnded& ended) {
    abnormal = ended.abnormal && ended.status == 3;
  }
  EXPECT_TRUE(abnormal);
  EXPECT_EQ(console.err,
            "\r\r\n\r\nERROR: An error occurred while reading /proc/self/mem.\r\r\n\r\n");
}

}  // namespace
