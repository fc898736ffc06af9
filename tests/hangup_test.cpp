// Hang-ups from every side, and a local screen that goes away: each ends the run promptly with
// a defined status, and a lost carrier always removes IN_USE.flg.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

/// The caller's end of a line and the door's end, which the door inherits.
struct Line {
  int caller = -1;
  int door = -1;
};

Line ptyLine() {
  Line line;
  line.caller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.caller < 0 || ::grantpt(line.caller) != 0 || ::unlockpt(line.caller) != 0) return {};
  line.door = ::open(::ptsname(line.caller), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return line;
}

Line socketPairLine() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  return {ends[0], ends[1]};
}

Line tcpLine() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  Line line;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    line.caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(line.caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      line.door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
  }
  ::close(listener);
  return line;
}

/// Reads at least count bytes from fd, or fails after a few seconds.
bool readSome(int fd, std::size_t count) {
  char buffer[4096];
  for (std::size_t got = 0; got < count;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

struct HangUp {
  const char* name;
  std::function<Line()> line;
  /// Hangs up on the door; returns false when it could not.
  std::function<bool(Line&, pid_t)> fault;
};

bool closeCaller(Line& line, pid_t /*door*/) {
  return ::close(std::exchange(line.caller, -1)) == 0;
}

bool resetConnection(Line& line, pid_t /*door*/) {
  const linger abort{1, 0};  // close with a reset, not a clean end
  return ::setsockopt(line.caller, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0 &&
         ::close(std::exchange(line.caller, -1)) == 0;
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
  ASSERT_GE(line.door, 0);
  StartOptions options;
  options.cwd = dir.path().string();
  options.env = {"BRIVET_COM1=fd:" + std::to_string(line.door)};
  options.inheritedFds = {line.door};
  RunningProgram door = testing_support::startBrivet({"-P1", "-Fbulletin.txt"}, options);
  ::close(line.door);
  ASSERT_TRUE(door.started());

  // The door is well into the file, and the caller has stopped reading.
  ASSERT_TRUE(readSome(line.caller, 64 * 1024));
  const auto hungUpAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(GetParam().fault(line, door.pid()));
  const testing_support::ProgramResult result = door.wait(20000);
  if (line.caller >= 0) ::close(line.caller);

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
                                             StartOptions options) {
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
