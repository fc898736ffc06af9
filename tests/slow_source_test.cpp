// A text source that keeps its reader waiting, and one that cannot be read: the reader opens it
// without waiting, calls its idle watch while it waits, and tells a failed read from the end; and
// the door over such a source shows the caller each line while it waits for the next.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "caller_side.h"
#include "display/text_display.h"
#include "platform/text_file.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using std::chrono::milliseconds;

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

// A source that makes a line now and then, as a FIFO or a slow network file does: the caller
// sees each line while the door waits for the next, not when half the buffer has filled.
TEST(SlowSource, TheCallerHasEachLineWhileTheDoorWaitsForTheNext) {
  const TempDir dir;
  const std::string fifo = (dir.path() / "slow.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Pty pty = openPty();
  ASSERT_TRUE(pty.master.valid());
  RunningProgram door =
      startBrivet({"-P1", "-F" + fifo}, {{"BRIVET_COM1=" + pty.slavePath}, "", {}, false});
  // Under a wrapper such as valgrind the door itself is slow; the bound is for the driver.
  const int bound = underTestWrapper() ? 10000 : 2000;

  // The door is blocked opening the FIFO, which nobody writes yet.
  const std::string opening = kOpening + kTitle;
  EXPECT_EQ(readAtLeast(pty.master.get(), opening.size(), bound).bytes, opening);
  const Fd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  for (const std::string line : {"one", "two", "three"}) {
    ASSERT_TRUE(writeWithin(writer.get(), line + "\n", bound));
    EXPECT_EQ(readAtLeast(pty.master.get(), line.size() + 2, bound).bytes, line + "\r\n");
    std::this_thread::sleep_for(milliseconds(300));
  }
  const_cast<Fd&>(writer).reset();
  EXPECT_EQ(readAtLeast(pty.master.get(), kClosing.size(), bound).bytes, kClosing);
  EXPECT_EQ(door.wait(bound).status, 0);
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
