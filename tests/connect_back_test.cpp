// The connection the door makes back to a BBS that listens for it (tcp:HOST:PORT): the BBS
// takes its caller back when that connection ends, so the door keeps it up until its process
// ends, and then ends it in a way the BBS can follow.

#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double secondsSince(Clock::time_point then) {
  return std::chrono::duration<double>(Clock::now() - then).count();
}

class ConnectBackTest : public ::testing::Test {
 protected:
  ConnectBackTest() : listener(listenOnLoopback(port)) {}

  /// Starts the door on COM1 connected back to the test's port, and takes its connection.
  RunningProgram& start(const std::vector<std::string>& arguments) {
    const Command command = brivetCommand(arguments);
    door.emplace(
        command.program, command.arguments,
        StartOptions{
            {"BRIVET_COM1=tcp:127.0.0.1:" + std::to_string(port)}, dir.path().string(), {}, false});
    bbs = acceptWithin(listener.get(), 10000);
    return *door;
  }

  [[nodiscard]] StillSending doorRunning() const {
    return [this] { return door && door->running(); };
  }

  TempDir dir;
  std::uint16_t port = 0;
  Fd listener;
  Fd bbs;  // the BBS's end of the door's connection
  std::optional<RunningProgram> door;
};

// A BBS busy elsewhere when the door finishes: the door's end waits for it to read, and nothing
// the door sent is lost.
TEST_F(ConnectBackTest, BbsThatReadsLateGetsEverything) {
  std::string text;
  while (text.size() < 60000) text += "A line of a screen the BBS reads late.\r\n";
  dir.write("screen.txt", text);
  start({"-P1", "-Fscreen.txt"});
  ASSERT_TRUE(bbs.valid());
  std::this_thread::sleep_for(milliseconds(1000));
  // Well inside the bound of its last wait, the door is still there for the BBS.
  EXPECT_TRUE(door->running());
  const Received received = readUntilEnd(bbs.get(), 10000, doorRunning());
  EXPECT_TRUE(received.ended);
  EXPECT_FALSE(received.reset);
  EXPECT_EQ(received.bytes, framed(text));
  bbs.reset();
  const ProgramResult result = door->wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.signal, 0);
}

// The -W wait keeps the caller's session, and so the message on the caller's screen.
TEST_F(ConnectBackTest, WaitKeepsTheConnectionOpen) {
  start({"-P1", "-THello", "-W1000"});
  ASSERT_TRUE(bbs.valid());
  const Received first = readAtLeast(bbs.get(), framed("Hello").size(), 10000, doorRunning());
  EXPECT_EQ(first.bytes, framed("Hello"));
  // Released and waiting: nothing more comes, and the connection has not ended.
  const Received during = readFor(bbs.get(), 500);
  EXPECT_EQ(during.bytes, "");
  EXPECT_FALSE(during.ended);
  EXPECT_TRUE(door->running());
  const Received rest = readUntilEnd(bbs.get(), 15000);
  EXPECT_EQ(rest.bytes, "");
  EXPECT_TRUE(rest.ended);
  bbs.reset();
  const ProgramResult result = door->wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
}

// As a BBS that takes its caller back when the connection ends and then tells the door to go:
// the signal ends the door's last wait, not the door, and the run keeps its status.
TEST_F(ConnectBackTest, SignalAnsweringTheEndCutsTheLastWaitShortAndKeepsTheStatus) {
  struct Case {
    int signal;
    std::vector<std::string> arguments;
    int status;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {SIGHUP, {"-P1", "-THello"}, 0, framed("Hello")},
      {SIGTERM, {"-P1", "-THello"}, 0, framed("Hello")},
      {SIGHUP, {"-P1", "-Fmissing.txt"}, 3, kOpening + kTitle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(::strsignal(c.signal)) + ", status " + std::to_string(c.status));
    start(c.arguments);
    ASSERT_TRUE(bbs.valid());
    const Received received = readUntilEnd(bbs.get(), 10000, doorRunning());
    EXPECT_EQ(received.bytes, c.sent);
    ASSERT_TRUE(received.ended);
    // The end came from a door still there to be told, as a BBS sees it.
    ASSERT_TRUE(door->running()) << "the door had ended before the connection did";
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(door->pid(), c.signal), 0);
    const ProgramResult result = door->wait(10000);
    std::printf("[ measured ] the door ended %.1f ms after the signal\n",
                secondsSince(signalled) * 1000);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status) << result.err;
    bbs.reset();
    door.reset();
  }
}

// A BBS that never closes its side, and writes to it meanwhile: the door's end is bounded.
TEST_F(ConnectBackTest, BbsThatNeverClosesCostsTheDoorABoundedWait) {
  for (const std::string text : {"Hello", ""}) {
    SCOPED_TRACE(text.empty() ? "a text file that cannot be opened" : "a normal run");
    start({"-P1", text.empty() ? "-Fmissing.txt" : "-T" + text});
    ASSERT_TRUE(bbs.valid());
    const Received received = readUntilEnd(bbs.get(), 10000, doorRunning());
    EXPECT_TRUE(received.ended);
    EXPECT_TRUE(door->running());
    EXPECT_TRUE(writeWithin(bbs.get(), "keys the caller pressed", 1000));
    const ProgramResult result = door->wait(20000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, text.empty() ? 3 : 0) << result.err;
    // The door ended the connection by closing it, having read what the BBS sent.
    const Received after = readUntilEnd(bbs.get(), 5000);
    EXPECT_TRUE(after.ended);
    EXPECT_FALSE(after.reset);
    bbs.reset();
    door.reset();
  }
}

}  // namespace
