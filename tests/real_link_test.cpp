// The built door over real links: pseudo-terminals, socket pairs and TCP connections, with the
// test on the caller's end (and, where the door inherits the line, on the BBS's end too).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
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

const std::string kCarrierLost = "\r\r\nExiting to BBS... carrier was lost.";

// The kinds of line a BBS hands its door.
enum class LinkKind {
  ptyByPath,    // a pty whose master the test holds; the door opens the slave by its path
  ptyByFd,      // the same, with the slave inherited
  socketPair,   // an AF_UNIX stream pair, one end inherited
  tcpByFd,      // a loopback TCP connection, the BBS's end inherited
  tcpConnect,   // the door connects to where the test listens
  unixConnect,  // the same, on a Unix-domain socket's path
};

std::string nameOf(LinkKind kind) {
  switch (kind) {
    case LinkKind::ptyByPath:
      return "PtyByPath";
    case LinkKind::ptyByFd:
      return "PtyByFd";
    case LinkKind::socketPair:
      return "SocketPair";
    case LinkKind::tcpByFd:
      return "TcpByFd";
    case LinkKind::tcpConnect:
      return "TcpConnect";
    case LinkKind::unixConnect:
      return "UnixConnect";
  }
  return "Unknown";
}

// So that test names, lists and failures name the kind rather than show its number.
void PrintTo(LinkKind kind, std::ostream* out) { *out << nameOf(kind); }

bool isTty(LinkKind kind) { return kind == LinkKind::ptyByPath || kind == LinkKind::ptyByFd; }
bool isTcp(LinkKind kind) { return kind == LinkKind::tcpByFd || kind == LinkKind::tcpConnect; }
/// The door connects to the BBS, and the connection outlives the release.
bool connectsBack(LinkKind kind) {
  return kind == LinkKind::tcpConnect || kind == LinkKind::unixConnect;
}

// Small enough that a file of a few tens of KiB cannot sit whole in the sockets' buffers, so the
// door really has to wait for a slow caller.
constexpr int kSmallSocketBuffer = 4096;

/// The caller's end of one link, and the door's setting for the other end.
class CallerLine {
 public:
  explicit CallerLine(LinkKind kind, bool smallBuffers = false) : kind_(kind) {
    const int buffer = smallBuffers ? kSmallSocketBuffer : 0;
    switch (kind) {
      case LinkKind::ptyByPath:
      case LinkKind::ptyByFd: {
        Pty pty = openPty();
        caller_ = std::move(pty.master);
        path_ = pty.slavePath;
        if (kind == LinkKind::ptyByFd && caller_.valid()) door_ = openTty(path_);
        break;
      }
      case LinkKind::socketPair: {
        auto [caller, door] = socketPair(SOCK_STREAM);
        caller_ = std::move(caller);
        door_ = std::move(door);
        if (buffer > 0 && door_.valid()) setSocketBuffer(door_.get(), SO_SNDBUF, buffer);
        break;
      }
      case LinkKind::tcpByFd: {
        const Fd listener = listenOnLoopback(port_);
        if (!listener.valid()) break;
        caller_ = connectToLoopback(port_, buffer);
        door_ = acceptWithin(listener.get(), 5000);
        if (buffer > 0 && door_.valid()) setSocketBuffer(door_.get(), SO_SNDBUF, buffer);
        break;
      }
      case LinkKind::tcpConnect:
        listener_ = listenOnLoopback(port_, buffer);
        break;
      case LinkKind::unixConnect: {
        static int made = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("brivet-" + std::to_string(::getpid()) + "-" + std::to_string(++made) + ".sock"))
                    .string();
        listener_ = listenOnPath(path_, buffer);
        break;
      }
    }
  }
  ~CallerLine() {
    if (kind_ == LinkKind::unixConnect) std::filesystem::remove(path_);
  }
  CallerLine(const CallerLine&) = delete;
  CallerLine& operator=(const CallerLine&) = delete;

  /// The value of BRIVET_COM<n> for this line, with options after a comma.
  [[nodiscard]] std::string setting(const std::string& options) const {
    std::string value;
    if (kind_ == LinkKind::ptyByPath) {
      value = path_;
    } else if (kind_ == LinkKind::tcpConnect) {
      value = "tcp:127.0.0.1:" + std::to_string(port_);
    } else if (kind_ == LinkKind::unixConnect) {
      value = "unix:" + path_;
    } else {
      value = "fd:" + std::to_string(door_.get());
    }
    return options.empty() ? value : value + "," + options;
  }

  [[nodiscard]] std::vector<int> doorFds() const {
    if (door_.valid()) return {door_.get()};
    return {};
  }

  /// Once the door has started: this process lets go of the door's end, so that the line ends
  /// when the door lets go of it too; a door that connects is accepted.
  void doorStarted(const RunningProgram& door) {
    door_.reset();
    if (!connectsBack(kind_)) return;
    const auto deadline = Clock::now() + milliseconds(10000);
    // A door that refused the port never connects; no need to wait the whole time for it. One
    // that has ended may still have connected first (and sent a short message).
    for (;;) {
      const bool running = door.running();
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) {
        caller_ = acceptWithin(listener_.get(), 0);
        break;
      }
      if (!running || Clock::now() >= deadline) break;
    }
    if (!caller_.valid()) ADD_FAILURE() << "the door never connected";
    listener_.reset();
  }

  /// A descriptor of the door's end of the line that the BBS keeps while the door runs: a copy
  /// of the inherited one, or the BBS's own open of the tty.
  [[nodiscard]] Fd bbsCopy() const {
    if (kind_ == LinkKind::ptyByPath) return openTty(path_);
    return Fd(::fcntl(door_.get(), F_DUPFD_CLOEXEC, 3));
  }

  [[nodiscard]] int fd() const { return caller_.get(); }
  [[nodiscard]] bool ready() const {
    return connectsBack(kind_) ? listener_.valid() : caller_.valid();
  }
  /// The caller drops the line: a modem's hang-up, a closed telnet client.
  void hangUp() { caller_.reset(); }
  /// The caller's TCP connection ends with a reset rather than a clean close; false when the
  /// socket would not take the setting.
  bool resetConnection() {
    const linger abort{1, 0};
    const bool set = ::setsockopt(caller_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0;
    caller_.reset();
    return set;
  }

 private:
  LinkKind kind_;
  Fd caller_;
  Fd door_;
  Fd listener_;
  std::string path_;
  std::uint16_t port_ = 0;
};

// The bytes of every value the text-mode reader passes on: all but NUL (ends a piece), CR
// (dropped) and Ctrl-Z (ends the file). LF ends a line, and the line after it is longer than one
// piece of 131.
std::string everyByteFile() {
  std::string bytes;
  for (int c = 1; c < 256; ++c) {
    if (c != '\r' && c != '\x1A') bytes += static_cast<char>(c);
  }
  return bytes;
}

// What the door sends for a text file that holds no CR, NUL or Ctrl-Z: each line (the last one
// too, ended or not) cut in pieces of 131, each piece followed by CR LF.
std::string sentAsLines(const std::string& text) {
  std::string sent;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    for (std::size_t at = 0; at <= line.size(); at += 131) sent += line.substr(at, 131) + "\r\n";
    start = end + 1;
  }
  return sent;
}

// A screen of numbered DOS lines, about bytes long; sent as it stands. The numbers show where a
// byte was lost or came twice.
std::string numberedLines(std::size_t bytes) {
  std::string text;
  for (int n = 0; text.size() < bytes; ++n) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "%07d the quick brown fox jumps over the lazy dog %07d ~~~~~~\r\n", n, n);
    text += line;
  }
  return text;
}

/// Keeps core files from SIGQUIT out of the test run.
class NoCoreFilesHere {
 public:
  NoCoreFilesHere() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
  }
  NoCoreFilesHere(const NoCoreFilesHere&) = delete;
  NoCoreFilesHere& operator=(const NoCoreFilesHere&) = delete;
  ~NoCoreFilesHere() { ::setrlimit(RLIMIT_CORE, &saved_); }

 private:
  rlimit saved_{};
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// How soon a door ends once its caller is gone, run directly.
constexpr milliseconds kPromptly{1000};

class LinkTest : public ::testing::TestWithParam<LinkKind> {
 protected:
  /// Starts the door on COM1 over line, in the test's directory. The trace is for tests that
  /// time nothing: writing it slows the door down, and so hides a door that waits too long.
  /// under: a command (and its arguments) that the door is started through, as a BBS's own
  /// launcher would start it.
  RunningProgram& start(CallerLine& line, const std::vector<std::string>& arguments,
                        const std::string& options = "", bool traced = false,
                        const std::vector<std::string>& under = {}) {
    std::vector<std::string> env = {"BRIVET_COM1=" + line.setting(options)};
    if (traced) env.push_back("BRIVET_FOSSIL_TRACE=" + (dir.path() / "trace").string());
    Command command = brivetCommand(arguments);
    if (!under.empty()) {
      std::vector<std::string> words(under.begin() + 1, under.end());
      words.push_back(command.program);
      words.insert(words.end(), command.arguments.begin(), command.arguments.end());
      command = {under.front(), words};
    }
    door_.emplace(command.program, command.arguments,
                  StartOptions{env, dir.path().string(), line.doorFds(), false});
    line.doorStarted(*door_);
    return *door_;
  }

  /// For the readers: the door may still send while it runs.
  [[nodiscard]] StillSending doorRunning() const {
    return [this] { return door_ && door_->running(); };
  }

  /// Starts the door with IN_USE.flg in its folder and arguments that send "Hello" and then
  /// wait; returns once the caller has every byte and a little more, so that the door is in its
  /// last wait.
  RunningProgram& startInTheLastWait(CallerLine& line, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& under = {}) {
    dir.write("IN_USE.flg", "node 1\n");
    RunningProgram& door = start(line, arguments, "", false, under);
    EXPECT_EQ(readAtLeast(line.fd(), framed("Hello").size(), 10000, doorRunning()).bytes,
              framed("Hello"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return door;
  }

  /// The door ended as on a lost carrier: status 100, its message, and IN_USE.flg gone.
  void expectCallerLost(const ProgramResult& result) const {
    EXPECT_EQ(result.status, 100) << explain(result);
    EXPECT_EQ(result.err, kCarrierLost);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "IN_USE.flg"));
  }

  /// What the door said and traced, for a failure's message.
  std::string explain(const ProgramResult& result) const {
    std::string said = "status " + std::to_string(result.status) + ", signal " +
                       std::to_string(result.signal) + ", stderr \"" + result.err + "\"";
    const std::string trace = dir.read("trace");
    if (!trace.empty()) said += ", trace starts \"" + trace.substr(0, 200) + "\"";
    return said;
  }

  TempDir dir;
  std::optional<RunningProgram> door_;
};

TEST_P(LinkTest, EveryByteTheDoorSendsArrivesAsSent) {
  dir.write("every.txt", everyByteFile());
  const std::string message = sentAsLines(everyByteFile());
  // The default buffer, and the smallest one, which takes a single byte a call.
  for (const std::string options : {"", "size=1"}) {
    SCOPED_TRACE("options \"" + options + "\"");
    CallerLine line(GetParam());
    ASSERT_TRUE(line.ready());
    start(line, {"-P1", "-Fevery.txt"}, options, true);
    const Received received = readUntilEnd(line.fd(), 10000, doorRunning());
    // A BBS that follows a connection the door made closes it once it has read to the end,
    // which the door's end waits for.
    line.hangUp();
    const ProgramResult result = door_->wait(received.timedOut ? 0 : 5000);
    EXPECT_EQ(result.status, 0) << explain(result);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(firstDifference(received.bytes, framed(message)), "");
    EXPECT_EQ(result.out, withConsoleLineEnds(framed(message)));
    // The door let go of the line at the end, and this process had let go of its end.
    EXPECT_TRUE(received.ended);
    EXPECT_FALSE(received.timedOut);
  }
}

// Every way the caller goes while the door waits for room on the line: the caller hangs up,
// a TCP connection is reset, or the BBS sends the hang-up or termination signal. Each is a lost
// carrier, noticed at once.
TEST_P(LinkTest, LosingTheCallerEndsTheRunAsALostCarrierAtOnce) {
  enum class Loss { hangUp, reset, signal };
  struct Case {
    std::string what;
    Loss loss;
    int signal = 0;  ///< for Loss::signal
  };
  const std::vector<Case> cases = {
      {"the caller hangs up", Loss::hangUp},
      {"the connection is reset", Loss::reset},
      {"SIGHUP", Loss::signal, SIGHUP},
      {"SIGTERM", Loss::signal, SIGTERM},
  };
  dir.write("big.txt", numberedLines(4U << 20));
  for (const Case& c : cases) {
    if (c.loss == Loss::reset && !isTcp(GetParam())) continue;
    SCOPED_TRACE(c.what);
    CallerLine line(GetParam());
    ASSERT_TRUE(line.ready());
    dir.write("IN_USE.flg", "node 1\n");
    RunningProgram& door = start(line, {"-P1", "-Fbig.txt", "-W60000"});

    // The caller is still there, only not reading: the door is waiting for room on the line.
    const Received first = readAtLeast(line.fd(), 3000, 10000, doorRunning());
    ASSERT_GE(first.bytes.size(), 3000U) << explain(door.wait(0));
    EXPECT_EQ(first.bytes.substr(0, kOpening.size() + kTitle.size()), kOpening + kTitle);
    ASSERT_TRUE(door.running()) << "the door had ended before the caller went";

    const auto lostAt = Clock::now();
    switch (c.loss) {
      case Loss::hangUp:
        line.hangUp();
        break;
      case Loss::reset:
        ASSERT_TRUE(line.resetConnection());
        break;
      case Loss::signal:
        ASSERT_EQ(::kill(door.pid(), c.signal), 0);
        break;
    }
    const ProgramResult result = door.wait(10000);
    const auto latency = result.endedAt - lostAt;
    std::printf("[ measured ] %s, %s: the door ended %.1f ms after\n", nameOf(GetParam()).c_str(),
                c.what.c_str(), seconds(latency) * 1000);

    expectCallerLost(result);
    EXPECT_LT(latency, kPromptly * testing_support::wrapperSlowdown());
  }
}

// Callers press keys while a screen is drawn. The door reads none of it, and must neither stall
// on it nor lose output because of it when it lets go of the line.
TEST_P(LinkTest, CallerTypingWhileTheDoorSendsChangesNothing) {
  const std::string text = numberedLines(std::size_t{64} * 1024);
  dir.write("screen.txt", text);
  CallerLine line(GetParam());
  ASSERT_TRUE(line.ready());
  start(line, {"-P1", "-Fscreen.txt"});
  // Once the opening has come the door has the line (a tty in its modes, which echo nothing).
  Received received = readAtLeast(line.fd(), kOpening.size(), 10000, doorRunning());
  std::string keys;
  for (int i = 0; i < 200; ++i) keys += "yes\r";
  EXPECT_TRUE(writeWithin(line.fd(), keys, 5000));
  const Received rest = readUntilEnd(line.fd(), 10000, doorRunning());
  received.bytes += rest.bytes;
  line.hangUp();
  const ProgramResult result = door_->wait(rest.timedOut ? 0 : 5000);
  EXPECT_EQ(result.status, 0) << explain(result);
  EXPECT_EQ(firstDifference(received.bytes, framed(text)), "");
  EXPECT_TRUE(rest.ended);
  // A connection the door made it also closes, with the keys unread. (An inherited socket
  // closes when the door exits only because this test's BBS kept no copy of it; a reset then
  // is the kernel's doing.)
  if (connectsBack(GetParam())) {
    EXPECT_FALSE(rest.reset) << "the connection was reset, not closed";
  }
}

// A caller on a fast line: the door keeps the line busy rather than pausing between pieces.
TEST_P(LinkTest, FastCallerGetsALargeFileAtLineSpeed) {
  if (!testing_support::testWrapper().empty()) {
    GTEST_SKIP() << "the test wrapper sets the door's speed";
  }
  const std::string text = numberedLines(std::size_t{1} << 20);
  dir.write("large.txt", text);
  CallerLine line(GetParam());
  ASSERT_TRUE(line.ready());
  const auto started = Clock::now();
  start(line, {"-P1", "-Flarge.txt"});
  // At least 200 KiB/s, which any of these lines carries many times over (a pty takes about a
  // MiB a second, even under the sanitizers).
  const Received received = readUntilEnd(line.fd(), 5000, doorRunning());
  const auto took = Clock::now() - started;
  line.hangUp();
  const ProgramResult result = door_->wait(received.timedOut ? 0 : 5000);
  std::printf("[ measured ] %s: %zu bytes in %.2f s, %.0f KiB/s\n", nameOf(GetParam()).c_str(),
              received.bytes.size(), seconds(took),
              static_cast<double>(received.bytes.size()) / 1024 / seconds(took));
  EXPECT_FALSE(received.timedOut) << "the caller got " << received.bytes.size() << " bytes in 5 s";
  EXPECT_EQ(result.status, 0) << explain(result);
  EXPECT_EQ(firstDifference(received.bytes, framed(text)), "");
}

// A caller on a slow modem: the door spends the run waiting for the line, and must not spend it
// on the processor.
TEST_P(LinkTest, SlowCallerGetsEverythingWhileTheDoorWaitsIdle) {
  constexpr std::size_t kBytesPerSecond = std::size_t{32} * 1024;
  const std::string text = numberedLines(std::size_t{56} * 1024);
  dir.write("slow.txt", text);
  CallerLine line(GetParam(), true);
  ASSERT_TRUE(line.ready());
  RunningProgram& door = start(line, {"-P1", "-Fslow.txt"});

  const auto reading = Clock::now();
  const Received received = readAtRate(line.fd(), kBytesPerSecond, 20000, doorRunning());
  const auto readTime = Clock::now() - reading;
  line.hangUp();
  const ProgramResult result = door.wait(10000);
  EXPECT_EQ(result.status, 0) << explain(result);
  EXPECT_EQ(firstDifference(received.bytes, framed(text)), "");
  EXPECT_TRUE(received.ended);

  const double share = seconds(result.cpuTime) / seconds(result.wallTime());
  std::printf(
      "[ measured ] %s: read for %.2f s; the door ran %.2f s and used %.3f s of processor "
      "time, %.1f%%\n",
      nameOf(GetParam()).c_str(), seconds(readTime), seconds(result.wallTime()),
      seconds(result.cpuTime), share * 100);
  // Otherwise the line's own buffers (a pty's hold some 20 KiB) took the whole file, and the
  // door never had to wait.
  EXPECT_GT(result.wallTime(), readTime / 3);
  // Under a wrapper such as valgrind its own work counts as the door's, and sets the pace.
  if (underTestWrapper()) return;
  EXPECT_LT(share, 0.10);
  // The door kept up with the caller: the reading took about as long as the rate makes it.
  const double ideal = static_cast<double>(framed(text).size()) / kBytesPerSecond;
  EXPECT_LT(seconds(readTime), ideal * 1.3 + 0.5)
      << "the caller could have read it in " << ideal << " s";
}

// The caller hangs up while the door keeps the last screen up in its -W wait, after the release:
// the BBS tells the door with SIGHUP or SIGTERM. That is a caller lost, as during the sends, and
// a connection the door made back to the BBS still ends in order, not with a reset, though the
// BBS had sent input the door never read.
TEST_P(LinkTest, AHangUpDuringTheWaitIsACallerLost) {
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    CallerLine line(GetParam());
    ASSERT_TRUE(line.ready());
    dir.write("IN_USE.flg", "node 1\n");
    RunningProgram& door = start(line, {"-P1", "-THello", "-W10000"});
    const Received screen = readAtLeast(line.fd(), framed("Hello").size(), 10000, doorRunning());
    ASSERT_EQ(screen.bytes, framed("Hello"));
    ASSERT_TRUE(writeWithin(line.fd(), "keys", 1000));
    std::this_thread::sleep_for(milliseconds(100));  // the door is in its wait by now
    ASSERT_EQ(::kill(door.pid(), signal), 0);
    const auto signalled = Clock::now();
    const ProgramResult result = door.wait(10000);
    expectCallerLost(result);
    EXPECT_LT(result.endedAt - signalled, kPromptly * testing_support::wrapperSlowdown());
    if (connectsBack(GetParam())) {
      // The door has ended: its FIN, and a reset had it closed with input unread, are here,
      // and a reset leaves its error on the socket.
      int error = 0;
      socklen_t length = sizeof error;
      ASSERT_EQ(::getsockopt(line.fd(), SOL_SOCKET, SO_ERROR, &error, &length), 0);
      EXPECT_EQ(error, 0) << "the connection was reset, not shut down: " << std::strerror(error);
    }
  }
}

// A caller who goes with part of the text unread, early, halfway, in the last tenth or while the
// door drains: a TCP caller's close with unread data resets the connection, which empties the
// door's send queue as if all had been sent. Every one is a lost carrier, never a success. On a
// pty the door cannot see a caller who goes once the pty's own buffer (some 20 KiB) has taken
// the rest, so only the earlier points apply there.
TEST_P(LinkTest, ACallerWhoGoesWithTextUnreadIsALostCarrier) {
  constexpr std::size_t kText = std::size_t{150} * 1024;
  const std::string sent = framed(numberedLines(kText));
  dir.write("text.txt", numberedLines(kText));
  const struct {
    const char* when;
    std::size_t unread;
  } points[] = {{"early", sent.size() * 9 / 10},
                {"halfway", sent.size() / 2},
                {"in the last tenth", sent.size() / 10},
                {"during the drain", std::size_t{10} * 1024}};
  for (const auto& point : points) {
    if (isTty(GetParam()) && point.unread < std::size_t{40} * 1024) continue;
    SCOPED_TRACE(point.when);
    CallerLine line(GetParam(), true);
    ASSERT_TRUE(line.ready());
    dir.write("IN_USE.flg", "node 1\n");
    RunningProgram& door = start(line, {"-P1", "-Ftext.txt"}, "size=4096");
    const std::string got = readExactly(line.fd(), sent.size() - point.unread, 10000).bytes;
    ASSERT_EQ(got, sent.substr(0, got.size()));
    ASSERT_EQ(got.size(), sent.size() - point.unread) << explain(door.wait(0));
    if (isTcp(GetParam())) {
      ASSERT_TRUE(line.resetConnection());
    } else {
      line.hangUp();
    }
    const ProgramResult result = door.wait(10000);
    expectCallerLost(result);
  }
}

// A BBS may start its door with the hang-up signals blocked (its own mask, inherited through
// exec): the door unblocks them, so a hang-up during the wait still ends it as a caller lost.
TEST_P(LinkTest, HangUpSignalsInheritedBlockedStillReachTheDoor) {
  const std::string env = findOnPath("env");
  if (env.empty()) GTEST_SKIP() << "no env to start the door with signals blocked";
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    CallerLine line(GetParam());
    ASSERT_TRUE(line.ready());
    RunningProgram& door = startInTheLastWait(line, {"-P1", "-THello", "-W10000"},
                                              {env, "--block-signal=HUP", "--block-signal=TERM"});
    ASSERT_EQ(::kill(door.pid(), signal), 0);
    const auto signalled = Clock::now();
    const ProgramResult result = door.wait(10000);
    expectCallerLost(result);
    EXPECT_LT(result.endedAt - signalled, kPromptly * testing_support::wrapperSlowdown());
  }
}

// Once every byte is delivered, a signal from outside other than the hang-up pair (a caller's
// Ctrl-C or Ctrl-\ on a pty that is the door's terminal, a stray SIGUSR1) ends the door at once
// with the status it has earned, 0, and not by the signal: in the -W wait, and in the last wait
// of a connection the door made, for the BBS to close its side. IN_USE.flg stays.
TEST_P(LinkTest, AnEndingSignalOnceAllIsDeliveredEndsTheRunWithItsStatus) {
  const NoCoreFilesHere noCores;
  for (const bool inWait : {true, false}) {
    if (!inWait && !connectsBack(GetParam())) continue;
    for (const int signal : {SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
      SCOPED_TRACE(std::string(inWait ? "the -W wait, " : "the last wait, ") + ::strsignal(signal));
      CallerLine line(GetParam());
      ASSERT_TRUE(line.ready());
      RunningProgram& door =
          startInTheLastWait(line, inWait ? std::vector<std::string>{"-P1", "-THello", "-W10000"}
                                          : std::vector<std::string>{"-P1", "-THello"});
      ASSERT_EQ(::kill(door.pid(), signal), 0);
      const auto signalled = Clock::now();
      const ProgramResult result = door.wait(10000);
      EXPECT_EQ(result.signal, 0) << explain(result);
      EXPECT_EQ(result.status, 0) << explain(result);
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(std::filesystem::exists(dir.path() / "IN_USE.flg"));
      EXPECT_LT(result.endedAt - signalled, kPromptly * testing_support::wrapperSlowdown());
    }
  }
}

// The caller hangs up during the -W wait, on a line the door still holds after its release (a
// lent one, or a connection the door made): the wait ends at once, as a caller lost.
TEST_P(LinkTest, TheCallerHangingUpDuringTheWaitEndsItAtOnce) {
  // A tty the door opened by its path is closed at the release: nothing is left to watch.
  if (GetParam() == LinkKind::ptyByPath) GTEST_SKIP() << "the door no longer holds the line";
  CallerLine line(GetParam());
  ASSERT_TRUE(line.ready());
  RunningProgram& door = startInTheLastWait(line, {"-P1", "-THello", "-W10000"});
  line.hangUp();
  const auto hungUp = Clock::now();
  const ProgramResult result = door.wait(20000);
  expectCallerLost(result);
  EXPECT_LT(result.endedAt - hungUp, kPromptly * testing_support::wrapperSlowdown());
}

// A signal that ends the door while it sends on a connection it made back to the BBS: the BBS
// had sent input the door never read, yet it gets what the door had handed the kernel, then an
// orderly end, not a reset.
TEST_P(LinkTest, AnEndingSignalLeavesAConnectionBackInOrder) {
  if (!connectsBack(GetParam())) GTEST_SKIP() << "the BBS holds the line, not the door";
  const NoCoreFilesHere noCores;
  dir.write("big.txt", numberedLines(4U << 20));
  for (const int signal : {SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(::strsignal(signal));
    CallerLine line(GetParam());
    ASSERT_TRUE(line.ready());
    RunningProgram& door = start(line, {"-P1", "-Fbig.txt"});
    ASSERT_TRUE(writeWithin(line.fd(), "keys", 1000));
    ASSERT_GE(readAtLeast(line.fd(), 5000, 10000, doorRunning()).bytes.size(), 5000U);
    std::this_thread::sleep_for(milliseconds(100));  // the door waits for room by now
    ASSERT_EQ(::kill(door.pid(), signal), 0);
    const ProgramResult result = door.wait(10000);
    EXPECT_EQ(result.signal, signal) << explain(result);
    const Received rest = readUntilEnd(line.fd(), 10000);
    EXPECT_TRUE(rest.ended);
    EXPECT_FALSE(rest.reset) << "the connection was reset, not shut down";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLinkKind, LinkTest,
                         ::testing::Values(LinkKind::ptyByPath, LinkKind::ptyByFd,
                                           LinkKind::socketPair, LinkKind::tcpByFd,
                                           LinkKind::tcpConnect, LinkKind::unixConnect),
                         ::testing::PrintToStringParamName());

// Telnet takes 0xFF as its command byte; a caller's client must see the data byte doubled.
class TelnetLinkTest : public LinkTest {};

TEST_P(TelnetLinkTest, EachFFGoesOutDoubledAndNothingElseChanges) {
  dir.write("every.txt", everyByteFile());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-P1", "-Fevery.txt"}, sentAsLines(everyByteFile())},
      {{"-P1", "-T", "\xFF\xFF\xFF IAC \xFF"}, "\xFF\xFF\xFF IAC \xFF"},
  };
  // A doubled byte takes two places in the buffer: the smallest buffers are the edge cases, one
  // place still taking a whole doubled byte at a time and two places holding exactly one.
  for (const std::string options : {"telnet", "size=1,telnet", "size=2,telnet"}) {
    for (const auto& [arguments, message] : cases) {
      SCOPED_TRACE(options + " " + arguments.back());
      CallerLine line(GetParam());
      ASSERT_TRUE(line.ready());
      start(line, arguments, options);
      const Received received = readUntilEnd(line.fd(), 5000, doorRunning());
      line.hangUp();
      const ProgramResult result = door_->wait(received.timedOut ? 0 : 5000);
      EXPECT_EQ(result.status, 0) << explain(result);
      EXPECT_EQ(firstDifference(received.bytes, telnetDoubled(framed(message))), "");
      // Doubling is the line's business: the local screen shows the text as it is.
      EXPECT_EQ(result.out, withConsoleLineEnds(framed(message)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, TelnetLinkTest,
                         ::testing::Values(LinkKind::socketPair, LinkKind::tcpByFd,
                                           LinkKind::tcpConnect, LinkKind::unixConnect),
                         ::testing::PrintToStringParamName());

// The BBS lends the door its line and carries on with the caller afterwards, however the run
// ends: its descriptor has the same file flags, and a tty the same modes, and the door neither
// closed nor shut down the line.
class LentLineTest : public LinkTest {};

TEST_P(LentLineTest, TheBbsGetsItsLineBackAsItLentIt) {
  dir.write("big.txt", numberedLines(4U << 20));
  struct Ending {
    std::string what;
    std::vector<std::string> arguments;
    /// Sent once the door waits for room, the caller reading no more; 0: none.
    int signal;
    int status;  ///< -1: ended by the signal
    /// All the caller gets from the door; empty: not looked at.
    std::string received;
  };
  const std::vector<Ending> endings = {
      {"a whole run", {"-P1", "-THello", "-W1"}, 0, 0, framed("Hello")},
      {"a text file that cannot be opened", {"-P1", "-Fmissing.txt"}, 0, 3, kOpening + kTitle},
      {"SIGHUP while the caller is not reading", {"-P1", "-Fbig.txt"}, SIGHUP, 100, ""},
      // Nothing can catch SIGKILL, so nothing puts a tty's modes back; the file flags stay the
      // BBS's only because the door never changes them, not even for a moment.
      {"SIGKILL while the caller is not reading", {"-P1", "-Fbig.txt"}, SIGKILL, -1, ""},
  };
  const bool tty = isTty(GetParam());
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    CallerLine line(GetParam());
    ASSERT_TRUE(line.ready());
    const Fd bbs = line.bbsCopy();
    ASSERT_TRUE(bbs.valid());
    const int flags = ::fcntl(bbs.get(), F_GETFL);
    // A door that made the line non-blocking, even for a while, would show.
    ASSERT_EQ(flags & O_NONBLOCK, 0);
    const termios modes = tty ? terminalModes(bbs.get()) : termios{};
    const bool restores = ending.signal != SIGKILL;

    RunningProgram& door = start(line, ending.arguments);
    const std::size_t first =
        ending.received.empty() ? kOpening.size() + kTitle.size() : ending.received.size();
    Received received = readAtLeast(line.fd(), first, 10000, doorRunning());
    if (ending.signal != 0) {
      // Waiting for room by now, or soon: the caller reads no more.
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_TRUE(door.running());
      EXPECT_EQ(::fcntl(bbs.get(), F_GETFL), flags) << "changed while the door runs";
      EXPECT_EQ(::kill(door.pid(), ending.signal), 0);
    }
    const ProgramResult result = door.wait(10000);
    EXPECT_EQ(result.status, ending.status) << explain(result);
    EXPECT_EQ(result.signal, ending.status == -1 ? ending.signal : 0);
    EXPECT_EQ(::fcntl(bbs.get(), F_GETFL), flags) << "the descriptor's status flags changed";
    if (tty && restores) {
      EXPECT_TRUE(sameModes(terminalModes(bbs.get()), modes)) << "terminal modes not restored";
    }

    // The caller takes in what of the door's output was still on its way, and nothing more;
    // the line has not ended.
    const Received rest = readFor(line.fd(), 300);
    received.bytes += rest.bytes;
    EXPECT_FALSE(rest.ended);
    if (!ending.received.empty()) {
      EXPECT_EQ(received.bytes, ending.received);
    }

    // Back at the BBS; a tty in its own modes again turns LF into CR LF.
    ASSERT_TRUE(writeWithin(bbs.get(), "Back at the BBS\n", 5000));
    const std::string back = tty ? "Back at the BBS\r\n" : "Back at the BBS\n";
    const std::string got =
        readAtLeast(line.fd(), restores ? back.size() : back.find('\n'), 5000).bytes;
    if (restores) {
      EXPECT_EQ(got, back);
    } else {
      EXPECT_EQ(got.rfind("Back at the BBS", 0), 0U) << got;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InheritedOrShared, LentLineTest,
                         ::testing::Values(LinkKind::ptyByPath, LinkKind::ptyByFd,
                                           LinkKind::socketPair, LinkKind::tcpByFd),
                         ::testing::PrintToStringParamName());

TEST(LinkRefusal, LinesTheDriverCannotUseRefuseInitialisation) {
  const TempDir dir;
  const std::string plainFile = dir.write("plain.txt", "not a line\n");
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const Fd pipeIn(pipeEnds[0]);
  const Fd pipeOut(pipeEnds[1]);
  const Fd file(::open(plainFile.c_str(), O_RDWR | O_CLOEXEC));
  const auto [datagram, datagramPeer] = socketPair(SOCK_DGRAM);
  std::uint16_t listeningPort = 0;
  const Fd listener = listenOnLoopback(listeningPort);
  const Fd neverConnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Not open in the door: it gets only the descriptors it is given.
  const int notOpen = 200;

  const auto byFd = [](const Fd& fd) { return "fd:" + std::to_string(fd.get()); };
  struct Case {
    std::string what;
    std::string setting;
    std::vector<int> inherited;
    bool newSession = false;
    std::string reason{};    ///< the reason given, when the test names it
    bool unwrapped = false;  ///< only where the door runs under no wrapper
  };
  const std::vector<Case> cases = {
      {"no such device", (dir.path() / "ttyS9").string(), {}},
      // In a session of its own the door has no controlling terminal: ENXIO.
      {"/dev/tty with no controlling terminal", "/dev/tty", {}, true},
      {"not a tty: /dev/null", "/dev/null", {}},
      // Opened by its path, it would make a new pty that no caller is on.
      {"a pty's master by its path",
       "/dev/ptmx",
       {},
       false,
       "/dev/ptmx is a pty's master side, not a line"},
      {"not a tty: a regular file", plainFile, {}},
      {"a descriptor that is not open", "fd:" + std::to_string(notOpen), {}},
      {"a pipe's write end", byFd(pipeOut), {pipeOut.get()}},
      {"a pipe's read end", byFd(pipeIn), {pipeIn.get()}},
      {"a regular file by descriptor", byFd(file), {file.get()}},
      {"a datagram socket", byFd(datagram), {datagram.get()}},
      {"a listening socket", byFd(listener), {listener.get()}},
      {"a stream socket never connected", byFd(neverConnected), {neverConnected.get()}},
      // The lowest number free, which the door's own first descriptor would take. A wrapper
      // such as valgrind holds that number itself.
      {"descriptor 3, not open", "fd:3", {}, false, "descriptor 3 is not open", true},
      {"nobody listening at the address",
       "tcp:127.0.0.1:" + std::to_string(unusedLoopbackPort()),
       {}},
  };
  for (const Case& c : cases) {
    if (c.unwrapped && underTestWrapper()) continue;
    SCOPED_TRACE(c.what + " (" + c.setting + ")");
    std::filesystem::remove(dir.path() / "trace");
    RunningProgram door = startBrivet(
        {"-P1", "-THello"},
        {{"BRIVET_COM1=" + c.setting, "BRIVET_FOSSIL_TRACE=" + (dir.path() / "trace").string()},
         dir.path().string(),
         c.inherited,
         c.newSession});
    const ProgramResult result = door.wait(10000);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The one call the door made says why it was refused.
    const std::string trace = dir.read("trace");
    const std::string refused = "04 dx=0000 bx=0000 -> ax=0000 # ";
    EXPECT_EQ(trace.rfind(refused, 0), 0U) << trace;
    EXPECT_GT(trace.size(), refused.size() + 1) << "no reason given: " << trace;
    EXPECT_EQ(trace.find('\n'), trace.size() - 1) << trace;
    // And the driver says the same on standard error, naming the port and its setting, on the
    // line before the door's own message.
    const std::string reason = trace.size() > refused.size()
                                   ? trace.substr(refused.size(), trace.size() - refused.size() - 1)
                                   : "";
    if (!c.reason.empty()) {
      EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(result.err, "FOSSIL stand-in: COM1 (BRIVET_COM1=" + c.setting +
                              ") refused: " + reason +
                              "\r\nERROR: Unable to initialize COM1 via FOSSIL driver.\r\n\r\n");
    std::printf("[ refused  ] %s: %s", c.what.c_str(), trace.c_str());
  }
}

// A setting that holds control bytes, an escape sequence say, reaches the sysop's terminal in
// the door's messages only as text: each control byte as \xHH.
TEST(LinkRefusal, ControlBytesOfASettingAreShownEscaped) {
  const TempDir dir;
  const std::string red = "\x1b[31m";
  const std::string shown = "\\x1b[31m";
  const struct {
    std::string setting;
    std::string err;
  } cases[] = {
      {"/dev/no" + red + "such",
       "FOSSIL stand-in: COM1 (BRIVET_COM1=/dev/no" + shown + "such) refused: /dev/no" + shown +
           "such: No such file or directory\r\nERROR: Unable to initialize COM1 via FOSSIL "
           "driver.\r\n\r\n"},
      {"sim:" + red,
       "\r\r\nERROR: BRIVET_COM1: unknown option \"" + shown +
           "\" (options are size=N, drain=N, hangup=N, refuse, noinfo, out=PATH).\r\r\n\r\n"},
      {"fd:3,tele\x07net",
       "\r\r\nERROR: BRIVET_COM1: unknown option \"tele\\x07net\" (a device path, fd:N, "
       "tcp:HOST:PORT or unix:PATH, then options size=N, telnet, clocal).\r\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const ProgramResult result =
        runBrivet({"-P1", "-THello"}, {"BRIVET_COM1=" + c.setting}, dir.path().string());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
  }
}

// A line that exists but whose caller has gone before the door opens it: a lent pty whose master
// has closed, a lent TCP connection the caller has reset. That is a caller lost, not a line the
// driver cannot use.
TEST(LinkLostBeforeItOpens, IsALostCarrierNotARefusal) {
  enum class Gone { ptyMasterClosed, tcpReset };
  for (const Gone gone : {Gone::ptyMasterClosed, Gone::tcpReset}) {
    SCOPED_TRACE(gone == Gone::ptyMasterClosed ? "pty" : "tcp");
    const TempDir dir;
    dir.write("IN_USE.flg", "node 1\n");
    Fd door;
    if (gone == Gone::ptyMasterClosed) {
      Pty pty = openPty();
      door = openTty(pty.slavePath);
    } else {
      std::uint16_t port = 0;
      const Fd listener = listenOnLoopback(port);
      Fd caller = connectToLoopback(port);
      door = acceptWithin(listener.get(), 5000);
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(caller.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      caller.reset();
      std::this_thread::sleep_for(milliseconds(50));  // the reset has arrived
    }
    ASSERT_TRUE(door.valid());
    RunningProgram program = startBrivet(
        {"-P1", "-THello"},
        {{"BRIVET_COM1=fd:" + std::to_string(door.get())}, dir.path().string(), {door.get()}});
    const ProgramResult result = program.wait(10000);
    EXPECT_EQ(result.status, 100);
    EXPECT_EQ(result.err, kCarrierLost);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "IN_USE.flg"));
  }
}

}  // namespace
