// A text source that keeps its reader waiting, and one that cannot be read: the reader opens it
// without waiting, calls its idle watch while it waits, and tells a failed read from the end; and
// the door over such a source shows the caller each line while it waits for the next.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// A deadline ends a wait that outlasts it, wherever the reader is, and changes nothing for a
// source that gives its lines in time or for a file on disk, which never waits.
TEST(SlowSource, ADeadlineEndsAWaitThatOutlastsItAndNothingElse) {
  using std::chrono::steady_clock;
  constexpr milliseconds kBound{300};
  TempDir dir;
  struct Case {
    const char* what;
    bool fifo;
    bool writer;          ///< a writer holds the FIFO open, giving no more than written
    std::string written;  ///< what the file holds, or what the writer gives
    bool timesOut;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {"a FIFO nobody writes", true, false, "", true, ""},
      {"a writer that stops halfway through a line", true, true, "one\ntw", true, "[one]"},
      {"a writer that gives all and goes", true, false, "one\ntwo\n", false, "[one][two]"},
      {"a file on disk", false, false, "one\ntwo", false, "[one][two]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir.path() / c.what).string();
    Fd writer;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      dir.write(c.what, c.written);
    }
    platform::TextFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    if (c.fifo && !c.written.empty()) {
      writer.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(writer.valid());
      ASSERT_TRUE(writeWithin(writer.get(), c.written, 1000));
      if (!c.writer) writer.reset();
    }
    const auto started = steady_clock::now();
    file.giveUpAt(c.fifo ? started + kBound : started - kBound);
    std::string lines;
    platform::LineBuffer line;
    while (file.readLine(line)) lines += "[" + std::string(line.data()) + "]";
    const auto took = steady_clock::now() - started;
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(file.timedOut(), c.timesOut);
    EXPECT_EQ(file.failed(), c.timesOut);
    if (c.timesOut) {
      EXPECT_GE(took, kBound);
      EXPECT_LT(took, kBound + milliseconds(500));
    }
  }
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
  const int bound = 2000 * testing_support::wrapperSlowdown();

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
