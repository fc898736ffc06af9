// Hang-ups from every side, and a local screen that goes away: each ends the run promptly with
// a defined status, and a lost carrier always removes IN_USE.flg.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::framed;
using testing_support::RunningProgram;
using testing_support::StartOptions;
using testing_support::TempDir;

constexpr auto kPromptly = 1000ms;
const std::string kCarrierLost = "\r\r\nExiting to BBS... carrier was lost.";

using testing_support::Fd;

/// The caller's end of a line and the door's end, which the door inherits.
struct Line {
  Fd caller;
  Fd door;
};

Line ptyLine() {
  testing_support::Pty pty = testing_support::openPty();
  Fd door = testing_support::openTty(pty.slavePath);
  return {std::move(pty.master), std::move(door)};
}

Line socketPairLine() {
  auto [caller, door] = testing_support::socketPair(SOCK_STREAM);
  return {std::move(caller), std::move(door)};
}

Line tcpLine() {
  std::uint16_t port = 0;
  const Fd listener = testing_support::listenOnLoopback(port);
  Fd caller = testing_support::connectToLoopback(port);
  return {std::move(caller), testing_support::acceptWithin(listener.get(), 5000)};
}

struct HangUp {
  const char* name;
  std::function<Line()> line;
  /// Hangs up on the door; returns false when it could not.
  std::function<bool(Line&, pid_t)> fault;
};

bool closeCaller(Line& line, pid_t /*door*/) {
  line.caller.reset();
  return true;
}

bool resetConnection(Line& line, pid_t /*door*/) {
  const linger abort{1, 0};  // close with a reset, not a clean end
  const bool set =
      ::setsockopt(line.caller.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0;
  line.caller.reset();
  return set;
}

bool signalDoor(pid_t door, int signal) { return ::kill(door, signal) == 0; }

class HangUpTest : public ::testing::TestWithParam<HangUp> {};

TEST_P(HangUpTest, EndsTheRunAsALostCarrierPromptly) {
  TempDir dir;
  std::string text;
  while (text.size() < (4U << 20)) text += "A line of the bulletin that the caller will not see.\n";
  dir.write("bulletin.txt", text);
  dir.write("IN_USE.flg", "node 1\n");

  Line line = GetParam().line();
  ASSERT_TRUE(line.door.valid() && line.caller.valid());
  StartOptions options;
  options.cwd = dir.path().string();
  options.env = {"BRIVET_COM1=fd:" + std::to_string(line.door.get())};
  options.inheritedFds = {line.door.get()};
  RunningProgram door = testing_support::startBrivet({"-P1", "-Fbulletin.txt"}, options);
  line.door.reset();
  ASSERT_TRUE(door.started());

  // The door is well into the file, and the caller has stopped reading.
  ASSERT_GE(
      testing_support::readAtLeast(line.caller.get(), std::size_t{64} * 1024, 5000).bytes.size(),
      64U * 1024);
  const auto hungUpAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(GetParam().fault(line, door.pid()));
  const testing_support::ProgramResult result = door.wait(20000);
  line.caller.reset();

  EXPECT_EQ(result.status, 100) << "signal " << result.signal;
  EXPECT_EQ(result.err, kCarrierLost);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "IN_USE.flg"));
  // A wrapper such as valgrind takes its own time to end a process.
  EXPECT_LT(result.endedAt - hungUpAt,
            testing_support::underTestWrapper() ? 10 * kPromptly : kPromptly);
}

INSTANTIATE_TEST_SUITE_P(
    EverySide, HangUpTest,
    ::testing::Values(
        HangUp{"PtyClosed", ptyLine, closeCaller},
        HangUp{"PtySighup", ptyLine, [](Line&, pid_t d) { return signalDoor(d, SIGHUP); }},
        HangUp{"PtySigterm", ptyLine, [](Line&, pid_t d) { return signalDoor(d, SIGTERM); }},
        HangUp{"SocketPairClosed", socketPairLine, closeCaller},
        HangUp{"SocketSighup", socketPairLine,
               [](Line&, pid_t d) { return signalDoor(d, SIGHUP); }},
        HangUp{"TcpClosed", tcpLine, closeCaller}, HangUp{"TcpReset", tcpLine, resetConnection}),
    [](const ::testing::TestParamInfo<HangUp>& tested) { return std::string(tested.param.name); });

// Runs the door through sh with standard output redirected as redirection says.
testing_support::ProgramResult runWithOutput(const std::string& redirection,
                                             const std::vector<std::string>& arguments,
                                             const StartOptions& options) {
  std::vector<std::string> shArguments = {"-c", "exec \"$0\" \"$@\" " + redirection, BRIVET_BINARY};
  shArguments.insert(shArguments.end(), arguments.begin(), arguments.end());
  RunningProgram door("/bin/sh", shArguments, options);
  return door.wait(20000);
}

TEST(LostLocalScreen, EndsALocalRunWithAnErrorAndNeverKillsTheDoor) {
  int reader[2];
  ASSERT_EQ(::pipe2(reader, O_CLOEXEC), 0);
  ::close(reader[0]);  // a reader that has gone: writes fail with EPIPE, or raise SIGPIPE
  StartOptions options;
  options.inheritedFds = {reader[1]};
  const std::string gone = ">&" + std::to_string(reader[1]);
  for (const std::string& redirection : {gone, std::string(">&-")}) {
    SCOPED_TRACE(redirection);
    const auto result = runWithOutput(redirection, {"-P0", "-THello"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "\r\r\nERROR: Standard output was closed; the message was not shown.\r\r\n\r\n");
  }

  // With a caller on the line the message still reaches the caller whole.
  TempDir dir;
  options.env = {"BRIVET_COM1=sim:size=64,out=" + (dir.path() / "caller").string()};
  const auto result = runWithOutput(gone, {"-P1", "-THello"}, options);
  ::close(reader[1]);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read("caller"), framed("Hello"));
}

}  // namespace
