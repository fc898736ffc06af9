// Faults outside the caller's line: a text source that keeps the door waiting, a local screen or
// log that takes nothing, console handles closed at start, stray signals, a source that cannot be
// read. None may hold the door, and every ending gives the BBS its line back as it lent it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caller_side.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Fd;
using testing_support::framed;
using testing_support::RunningProgram;
using testing_support::StartOptions;
using testing_support::TempDir;
using testing_support::wrapperSlowdown;

const std::string kCarrierLost = "\r\r\nExiting to BBS... carrier was lost.";

enum class LineKind { pty, socketPair };

/// What -F names.
enum class Source {
  file,          ///< a file of ordinary lines, far longer than the line holds
  fifoNoWriter,  ///< a FIFO nobody opens for writing
  fifoStalled,   ///< a FIFO whose writer sent half a line and then nothing
  procMem,       ///< /proc/self/mem: it opens, and every read fails
};

/// Where the door's standard output and error go.
enum class Screen {
  collected,      ///< both read by the test
  outUnread,      ///< standard output a pipe that nobody reads
  outStoppedTty,  ///< standard output a terminal stopped by XOFF
  errFull,        ///< standard error a pipe that is full and stays so
};

enum class Inject {
  callerReads,   ///< no fault on the line: the caller reads to the end
  signal,        ///< the signal, once the door is waiting
  stopThenTerm,  ///< the stop signal, then SIGTERM, as a BBS ends a node's door
  callerCloses,  ///< the caller hangs up (closes the pty's master, or its socket)
  nothing,       ///< the door ends of itself
};

/// What must follow a fault.
struct Outcome {
  int status = 0;     ///< -1: ended by a signal
  int endSignal = 0;  ///< the signal that ended it, when status is -1
  bool flagRemoved = false;
  std::optional<std::string> err;  ///< standard error exactly, when the test can see it
};

/// The ending of most faults: status 100, the flag removed, the carrier message said.
const Outcome kLostCarrier{.status = 100, .flagRemoved = true, .err = kCarrierLost};

/// One row of the table. A field a row leaves out is the first of its kind: a pty, an ordinary
/// file, a collected screen, nothing injected, no signal, no bound.
struct Fault {
  const char* name;
  LineKind line = LineKind::pty;
  Source source = Source::file;
  Screen screen = Screen::collected;
  Inject inject = Inject::nothing;
  int signal = 0;  ///< for Inject::signal and Inject::stopThenTerm
  Outcome then;
  std::chrono::milliseconds bound{};  ///< from the fault to the end; 0: no bound
};

// So that test lists and failures name the row rather than show its bytes.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

constexpr auto kPromptly = 1000ms;    // a signal, wherever the door waits
constexpr auto kHangUpSeen = 2000ms;  // a hang-up while the door waits for text
const std::string kTextFile = "bulletin.txt";

std::string bulletin() {
  std::string text;
  for (int i = 0; text.size() < (512U << 10); ++i) {
    text += "Line " + std::to_string(i) + " of the bulletin, for whoever still reads it.\n";
  }
  return text;
}

// What the caller gets for bulletin(): each line with "\r\n" after it.
std::string bulletinAsSent() {
  std::string sent;
  for (const char c : bulletin()) sent += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return sent;
}

/// The caller's end of a line and the door's, which the door inherits and the test keeps, to
/// look at the line's modes and flags once the door has ended.
struct Line {
  Fd caller;
  Fd door;
};

Line makeLine(LineKind kind) {
  if (kind == LineKind::socketPair) {
    auto [caller, door] = testing_support::socketPair(SOCK_STREAM);
    return {std::move(caller), std::move(door)};
  }
  testing_support::Pty pty = testing_support::openPty();
  return {std::move(pty.master), testing_support::openTty(pty.slavePath)};
}

/// A pipe end opened anew, non-blocking, and filled to the brim: the flag stays on the test's
/// own description, not on the one the door inherits.
bool fillPipe(int writeEnd) {
  const std::string path = "/proc/self/fd/" + std::to_string(writeEnd);
  const Fd filler(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!filler.valid()) return false;
  const std::string chunk(4096, 'e');
  while (::write(filler.get(), chunk.data(), chunk.size()) > 0) {
  }
  return errno == EAGAIN;
}

/// Keeps core files from SIGQUIT out of the test run.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
  }
  NoCoreFiles(const NoCoreFiles&) = delete;
  NoCoreFiles& operator=(const NoCoreFiles&) = delete;
  ~NoCoreFiles() { ::setrlimit(RLIMIT_CORE, &saved_); }

 private:
  rlimit saved_{};
};

// err less the line in which qemu-user tells of a signal that ended the program it ran, as
// the kernel would not: "qemu: uncaught target signal 3 (Quit) - core dumped".
std::string withoutEmulatorsReport(const std::string& err) {
  if (testing_support::emulator().empty()) return err;
  const std::string report = "qemu: uncaught target signal ";
  const std::size_t at = err.find(report);
  if (at == std::string::npos || (at > 0 && err[at - 1] != '\n')) return err;
  const std::size_t end = err.find('\n', at);
  return err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
}

class FaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTest, NothingOutsideTheLineHoldsTheDoor) {
  const Fault& fault = GetParam();
  // Valgrind keeps these two for itself and never hands them to the program it runs.
  const auto& wrapper = testing_support::testWrapper();
  if (fault.inject == Inject::signal && (fault.signal == SIGSTKFLT || fault.signal == SIGRTMAX) &&
      !wrapper.empty() && wrapper.front().find("valgrind") != std::string::npos) {
    GTEST_SKIP() << "valgrind does not pass " << ::strsignal(fault.signal) << " on";
  }
  // qemu-user keeps the host's last real-time signals for its own use.
  if (fault.inject == Inject::signal && fault.signal == SIGRTMAX &&
      !testing_support::emulator().empty()) {
    GTEST_SKIP() << "qemu-user cannot deliver " << ::strsignal(fault.signal) << " to a program";
  }
  const NoCoreFiles noCores;
  TempDir dir;
  dir.write("IN_USE.flg", "node 1\n");

  std::string source = kTextFile;
  Fd fifoWriter;
  switch (fault.source) {
    case Source::file:
      dir.write(kTextFile, bulletin());
      break;
    case Source::fifoNoWriter:
    case Source::fifoStalled:
      ASSERT_EQ(::mkfifo((dir.path() / kTextFile).c_str(), 0600), 0);
      if (fault.source == Source::fifoStalled) {
        // Read and write, so that it opens without a reader; the door is the only one reading.
        fifoWriter.reset(::open((dir.path() / kTextFile).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(fifoWriter.valid());
        const std::string half = "A line that stops half";
        ASSERT_EQ(::write(fifoWriter.get(), half.data(), half.size()),
                  static_cast<ssize_t>(half.size()));
      }
      break;
    case Source::procMem:
      source = "/proc/self/mem";
      break;
  }

  Line line = makeLine(fault.line);
  ASSERT_TRUE(line.caller.valid() && line.door.valid());
  const int flagsBefore = ::fcntl(line.door.get(), F_GETFL);
  std::optional<termios> modesBefore;
  if (fault.line == LineKind::pty) modesBefore = testing_support::terminalModes(line.door.get());

  StartOptions options;
  options.cwd = dir.path().string();
  options.env = {"BRIVET_COM1=fd:" + std::to_string(line.door.get())};
  options.inheritedFds = {line.door.get()};
  std::string redirection;
  Fd screenReader;  // held open and never read
  Fd screen;
  if (fault.screen == Screen::outUnread || fault.screen == Screen::errFull) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    screenReader.reset(ends[0]);
    screen.reset(ends[1]);
    if (fault.screen == Screen::errFull) {
      ASSERT_TRUE(fillPipe(screen.get()));
    }
  } else if (fault.screen == Screen::outStoppedTty) {
    testing_support::Pty local = testing_support::openPty();
    screenReader = std::move(local.master);
    screen = testing_support::openTty(local.slavePath);
    ASSERT_TRUE(screen.valid());
    ASSERT_EQ(::tcflow(screen.get(), TCOOFF), 0);
  }
  if (screen.valid()) {
    options.inheritedFds.push_back(screen.get());
    redirection = (fault.screen == Screen::errFull ? "2>&" : ">&") + std::to_string(screen.get());
  }

  RunningProgram door =
      testing_support::startBrivetRedirected(redirection, {"-P1", "-F" + source}, options);
  ASSERT_TRUE(door.started());
  const auto stillSending = [&door] { return door.running(); };

  std::string received;
  auto faultAt = std::chrono::steady_clock::now();
  if (fault.inject == Inject::callerReads) {
    received =
        testing_support::readUntilEnd(line.caller.get(), 30000 * wrapperSlowdown(), stillSending)
            .bytes;
  } else if (fault.inject != Inject::nothing) {
    // The door is waiting: on the text source once the title is out, on the line once the
    // caller has stopped reading part of the way into a long file.
    const std::size_t before = fault.source == Source::file ? 64U << 10
                                                            : testing_support::kOpening.size() +
                                                                  testing_support::kTitle.size();
    received = testing_support::readAtLeast(line.caller.get(), before, 10000 * wrapperSlowdown(),
                                            stillSending)
                   .bytes;
    ASSERT_GE(received.size(), before) << "the door did not get that far";
    // Give the door time to settle into its wait before the fault comes.
    std::this_thread::sleep_for(100ms);
    faultAt = std::chrono::steady_clock::now();
    if (fault.inject == Inject::signal) {
      ASSERT_EQ(::kill(door.pid(), fault.signal), 0);
    } else if (fault.inject == Inject::stopThenTerm) {
      ASSERT_EQ(::kill(door.pid(), fault.signal), 0);
      std::this_thread::sleep_for(100ms);
      faultAt = std::chrono::steady_clock::now();
      ASSERT_EQ(::kill(door.pid(), SIGTERM), 0);
    } else {
      line.caller.reset();
    }
  }
  const testing_support::ProgramResult result = door.wait(30000 * wrapperSlowdown());

  EXPECT_FALSE(result.timedOut) << "the door was held";
  EXPECT_EQ(result.status, fault.then.status);
  EXPECT_EQ(result.signal, fault.then.endSignal);
  EXPECT_EQ(std::filesystem::exists(dir.path() / "IN_USE.flg"), !fault.then.flagRemoved);
  if (fault.then.err) {
    EXPECT_EQ(withoutEmulatorsReport(result.err), *fault.then.err);
  }
  if (fault.bound > 0ms) {
    EXPECT_LT(result.endedAt - faultAt, fault.bound * wrapperSlowdown());
  }
  if (fault.inject == Inject::callerReads) {
    EXPECT_EQ(received, framed(bulletinAsSent()));
  }
  // The BBS has its line back as it lent it: the same file flags, and on a tty the same modes
  // (a pty whose master has closed has no modes left to read).
  EXPECT_EQ(::fcntl(line.door.get(), F_GETFL), flagsBefore);
  if (modesBefore && line.caller.valid()) {
    EXPECT_TRUE(
        testing_support::sameModes(testing_support::terminalModes(line.door.get()), *modesBefore));
  }
}

const std::string kReadError =
    "\r\r\n\r\nERROR: An error occurred while reading /proc/self/mem.\r\r\n\r\n"
    "Abnormal program termination\r\n";

Fault ending(const char* name, LineKind line, Source source, int signal) {
  return {.name = name,
          .line = line,
          .source = source,
          .inject = Inject::signal,
          .signal = signal,
          .then = {.status = -1, .endSignal = signal, .err = ""},
          .bound = kPromptly};
}

// Every catchable signal whose default action ends the process, other than the hang-up pair,
// which a door counts as a lost carrier: each ends the door by itself, with the line put back
// first, whether the door waits on the line or on its text source.
std::vector<Fault> endingSignalRows() {
  const struct {
    const char* name;
    int signal;
  } signals[] = {{"Sigint", SIGINT},     {"Sigquit", SIGQUIT},     {"Sigill", SIGILL},
                 {"Sigtrap", SIGTRAP},   {"Sigabrt", SIGABRT},     {"Sigbus", SIGBUS},
                 {"Sigfpe", SIGFPE},     {"Sigusr1", SIGUSR1},     {"Sigsegv", SIGSEGV},
                 {"Sigusr2", SIGUSR2},   {"Sigalrm", SIGALRM},     {"Sigstkflt", SIGSTKFLT},
                 {"Sigxcpu", SIGXCPU},   {"Sigvtalrm", SIGVTALRM}, {"Sigprof", SIGPROF},
                 {"Sigio", SIGIO},       {"Sigpwr", SIGPWR},       {"Sigsys", SIGSYS},
                 {"Sigrtmin", SIGRTMIN}, {"Sigrtmax", SIGRTMAX}};
  static std::vector<std::string> names;  // the rows keep pointers to their names
  names.reserve(2 * std::size(signals));
  std::vector<Fault> rows;
  for (const auto& s : signals) {
    for (const bool pacing : {true, false}) {
      names.push_back(std::string(s.name) + (pacing ? "WhilePacing" : "WhileFifoWaits"));
      rows.push_back(ending(names.back().c_str(), LineKind::pty,
                            pacing ? Source::file : Source::fifoNoWriter, s.signal));
    }
  }
  // And on a socket, where there are no modes to put back.
  names.emplace_back("SigintOnSocketWhilePacing");
  rows.push_back(ending(names.back().c_str(), LineKind::socketPair, Source::file, SIGINT));
  return rows;
}

std::vector<Fault> faults() {
  using enum LineKind;
  using enum Source;
  using enum Screen;
  using enum Inject;
  // One row a line, so that the rows read as a table.
  // clang-format off
  std::vector<Fault> rows = {
      // A text source that keeps the door waiting.
      {.name = "FifoWithoutWriterSighup", .line = pty, .source = fifoNoWriter, .inject = signal, .signal = SIGHUP, .then = kLostCarrier, .bound = kPromptly},
      {.name = "FifoWithoutWriterSigterm", .line = socketPair, .source = fifoNoWriter, .inject = signal, .signal = SIGTERM, .then = kLostCarrier, .bound = kPromptly},
      {.name = "StalledWriterPtyClosed", .line = pty, .source = fifoStalled, .inject = callerCloses, .then = kLostCarrier, .bound = kHangUpSeen},
      {.name = "StalledWriterSocketClosed", .line = socketPair, .source = fifoStalled, .inject = callerCloses, .then = kLostCarrier, .bound = kHangUpSeen},
      {.name = "StalledWriterSigterm", .line = pty, .source = fifoStalled, .inject = signal, .signal = SIGTERM, .then = kLostCarrier, .bound = kPromptly},
      // A local screen or log that takes nothing; with standard error full, the message is lost.
      {.name = "EchoUnreadCallerGetsAll", .line = pty, .source = file, .screen = outUnread, .inject = callerReads, .then = {.err = ""}},
      {.name = "EchoOnStoppedTtyCallerGetsAll", .line = socketPair, .source = file, .screen = outStoppedTty, .inject = callerReads, .then = {.err = ""}},
      {.name = "EchoUnreadSighup", .line = socketPair, .source = file, .screen = outUnread, .inject = signal, .signal = SIGHUP, .then = kLostCarrier, .bound = kPromptly},
      {.name = "EchoUnreadPtyClosed", .line = pty, .source = file, .screen = outUnread, .inject = callerCloses, .then = kLostCarrier, .bound = kPromptly},
      {.name = "ErrorsFullSigterm", .line = socketPair, .source = file, .screen = errFull, .inject = signal, .signal = SIGTERM, .then = {.status = 100, .flagRemoved = true, .err = ""}, .bound = kPromptly},
      {.name = "ErrorsFullFifoSighup", .line = pty, .source = fifoNoWriter, .screen = errFull, .inject = signal, .signal = SIGHUP, .then = {.status = 100, .flagRemoved = true, .err = ""}, .bound = kPromptly},
      // A source that opens and then cannot be read.
      {.name = "ReadErrorEndsAbnormally", .line = pty, .source = procMem, .inject = nothing, .then = {.status = 3, .err = kReadError}},
      // A stop signal would leave the door deaf to the BBS's SIGTERM until someone sent SIGCONT.
      {.name = "SigtstpThenSigterm", .line = pty, .source = file, .inject = stopThenTerm, .signal = SIGTSTP, .then = kLostCarrier, .bound = kPromptly},
      {.name = "SigttinThenSigterm", .line = socketPair, .source = fifoNoWriter, .inject = stopThenTerm, .signal = SIGTTIN, .then = kLostCarrier, .bound = kPromptly},
      {.name = "SigttouThenSigterm", .line = pty, .source = fifoNoWriter, .inject = stopThenTerm, .signal = SIGTTOU, .then = kLostCarrier, .bound = kPromptly},
  };
  // clang-format on
  const std::vector<Fault> ending = endingSignalRows();
  rows.insert(rows.end(), ending.begin(), ending.end());
  return rows;
}

INSTANTIATE_TEST_SUITE_P(OutsideTheLine, FaultTest, ::testing::ValuesIn(faults()),
                         ::testing::PrintToStringParamName());

// SIGHUP or SIGTERM before the port is open, in a first step made slow on purpose: the drop
// file is a FIFO that nobody writes, which the door gives up on only after some seconds. The
// door ends by the signal at once, on every line kind, and nothing of the line was changed.
TEST(BeforeThePort, AHangUpSignalEndsTheDoorAtOnceWithTheLineUntouched) {
  for (const LineKind kind : {LineKind::pty, LineKind::socketPair}) {
    for (const int signal : {SIGHUP, SIGTERM}) {
      SCOPED_TRACE(std::string(kind == LineKind::pty ? "pty, " : "socket pair, ") +
                   ::strsignal(signal));
      TempDir dir;
      ASSERT_EQ(::mkfifo((dir.path() / "DOOR.SYS").c_str(), 0600), 0);
      Line line = makeLine(kind);
      ASSERT_TRUE(line.caller.valid() && line.door.valid());
      const int flagsBefore = ::fcntl(line.door.get(), F_GETFL);
      std::optional<termios> modesBefore;
      if (kind == LineKind::pty) modesBefore = testing_support::terminalModes(line.door.get());
      StartOptions options;
      options.cwd = dir.path().string();
      options.env = {"BRIVET_COM1=fd:" + std::to_string(line.door.get())};
      options.inheritedFds = {line.door.get()};
      RunningProgram door = testing_support::startBrivetRedirected(
          "", {"-D" + (dir.path() / "DOOR.SYS").string(), "-THi"}, options);
      std::this_thread::sleep_for(100ms);
      const auto signalled = std::chrono::steady_clock::now();
      ASSERT_EQ(::kill(door.pid(), signal), 0);
      const auto result = door.wait(10000 * wrapperSlowdown());
      EXPECT_EQ(result.signal, signal);
      EXPECT_LT(result.endedAt - signalled, kPromptly * wrapperSlowdown());
      EXPECT_EQ(::fcntl(line.door.get(), F_GETFL), flagsBefore);
      if (modesBefore) {
        EXPECT_TRUE(testing_support::sameModes(testing_support::terminalModes(line.door.get()),
                                               *modesBefore));
      }
    }
  }
}

// The process's limits, as a BBS's shell may set them: a stack too small for the door, which
// crashes it, and a file size limit that its echo into a log passes. A crash still gives the
// lent tty back; an echo past the limit is dropped as on a full disk, and the caller gets all.
TEST(ProcessLimits, NeitherLeavesTheLineChangedNorCostsTheCallerTheMessage) {
  const NoCoreFiles noCores;
  const struct {
    const char* what;
    const char* limit;
    const char* echo;
    bool mayCrash;
  } cases[] = {{"a 64 KiB stack", "ulimit -s 64", "", true},
               {"a 1 KiB file size limit", "ulimit -f 2", "> echo.log", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write(kTextFile, bulletin());
    Line line = makeLine(LineKind::pty);
    ASSERT_TRUE(line.caller.valid() && line.door.valid());
    const termios modesBefore = testing_support::terminalModes(line.door.get());
    const int flagsBefore = ::fcntl(line.door.get(), F_GETFL);
    StartOptions options;
    options.cwd = dir.path().string();
    options.env = {"BRIVET_COM1=fd:" + std::to_string(line.door.get())};
    options.inheritedFds = {line.door.get()};
    const testing_support::Command door = testing_support::brivetCommand({"-P1", "-F" + kTextFile});
    std::vector<std::string> sh = {"-c", std::string(c.limit) + "; exec \"$0\" \"$@\" " + c.echo,
                                   door.program};
    sh.insert(sh.end(), door.arguments.begin(), door.arguments.end());
    RunningProgram program("/bin/sh", sh, options);
    const auto received = testing_support::readUntilEnd(
        line.caller.get(), 30000 * wrapperSlowdown(), [&program] { return program.running(); });
    const auto result = program.wait(30000 * wrapperSlowdown());
    if (c.mayCrash && result.signal != 0) {
      EXPECT_EQ(result.signal, SIGSEGV);
    } else {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(received.bytes, framed(bulletinAsSent()));
    }
    EXPECT_EQ(::fcntl(line.door.get(), F_GETFL), flagsBefore);
    EXPECT_TRUE(
        testing_support::sameModes(testing_support::terminalModes(line.door.get()), modesBefore));
  }
}

// ulimit -t in bash and dash sets the soft CPU limit and the hard one alike, and there the kernel
// sends SIGKILL, which no program can catch. The door lowers the soft limit a second, so that
// SIGXCPU, which it handles, comes first: the lent tty is put back before the door ends by it.
// The door spends its CPU on a sparse file of NULs, which makes empty lines and costs no disk.
TEST(ProcessLimits, ACpuLimitSetSoftAndHardAlikeStillGivesTheTtyBack) {
  const NoCoreFiles noCores;
  TempDir dir;
  {
    const Fd file(::open((dir.path() / "zeros").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::ftruncate(file.get(), off_t{1} << 40), 0);
  }
  Line line = makeLine(LineKind::pty);
  ASSERT_TRUE(line.caller.valid() && line.door.valid());
  const termios modesBefore = testing_support::terminalModes(line.door.get());
  StartOptions options;
  options.cwd = dir.path().string();
  options.env = {"BRIVET_COM1=fd:" + std::to_string(line.door.get())};
  options.inheritedFds = {line.door.get()};
  const testing_support::Command door = testing_support::brivetCommand({"-P1", "-Fzeros"});
  std::vector<std::string> sh = {"-c", "ulimit -t 2; exec \"$0\" \"$@\"", door.program};
  sh.insert(sh.end(), door.arguments.begin(), door.arguments.end());
  RunningProgram program("/bin/sh", sh, options);
  // The caller reads all the while, so that the door keeps working.
  (void)testing_support::readUntilEnd(line.caller.get(), 30000 * wrapperSlowdown(),
                                      [&program] { return program.running(); });
  const auto result = program.wait(30000 * wrapperSlowdown());
  EXPECT_EQ(result.signal, SIGXCPU);
  EXPECT_TRUE(
      testing_support::sameModes(testing_support::terminalModes(line.door.get()), modesBefore));
}

// A low ulimit -n: the door's own descriptors that it can do without (private descriptions of
// the line and the console handles, the signals' pipe) give way to the text file, so at every
// limit that leaves room for the standard handles, the lent line and the file, the caller gets
// the text. A limit that leaves none (here the simulated line's out file takes the last one) is
// said as such, once, before the door's own message.
TEST(ProcessLimits, ALowOpenFileLimitStillSendsTheText) {
  // A wrapper such as valgrind needs descriptors of its own, and so do the sanitizers' runtime
  // checks.
  if (testing_support::underTestWrapper() || BRIVET_SANITIZED_BUILD) {
    GTEST_SKIP() << "the wrapper or the sanitizers need descriptors of their own";
  }
  TempDir dir;
  dir.write(kTextFile, "A short bulletin.\n");
  const auto underLimit = [&dir](int limit, const std::string& line, const StartOptions& given) {
    StartOptions options = given;
    options.cwd = dir.path().string();
    options.env = {"BRIVET_COM1=" + line};
    const testing_support::Command door = testing_support::brivetCommand({"-P1", "-F" + kTextFile});
    std::vector<std::string> sh = {
        "-c", "ulimit -n " + std::to_string(limit) + "; exec \"$0\" \"$@\"", door.program};
    sh.insert(sh.end(), door.arguments.begin(), door.arguments.end());
    return std::make_unique<RunningProgram>("/bin/sh", sh, options);
  };
  // 0, 1, 2, the lent line as descriptor 3 (as a BBS that lends one line gives it) and the file.
  for (int limit = 5; limit <= 12; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    Line line = makeLine(LineKind::pty);
    ASSERT_TRUE(line.caller.valid() && line.door.valid());
    StartOptions options;
    options.placedFds = {{line.door.get(), 3}};
    const auto program = underLimit(limit, "fd:3", options);
    line.door.reset();
    const auto received = testing_support::readUntilEnd(line.caller.get(), 10000,
                                                        [&program] { return program->running(); });
    const auto result = program->wait(10000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(received.bytes, framed("A short bulletin.\r\n"));
  }
  const auto result =
      underLimit(4, "sim:out=" + (dir.path() / "caller").string(), StartOptions{})->wait(10000);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err,
            "The limit on open files (ulimit -n 4) is too low for the door.\r\n"
            "\r\r\n\r\nERROR: An error occured while trying to open " +
                kTextFile + ".\r\r\n\r\nAbnormal program termination\r\n");
}

// Standard handles closed at start: each gets /dev/null, so nothing meant for the console reaches
// the caller, the simulated line's out file or the trace.
TEST(ClosedAtStart, ConsoleHandlesNeverBecomeTheLineOrItsFiles) {
  struct Case {
    const char* redirection;
    std::vector<std::string> arguments;
    std::string message;  ///< what the caller gets between the opening and the closing
  };
  const std::vector<Case> cases = {
      {"<&-", {"-P1", "-THello"}, "Hello"},
      {">&-", {"-P1", "-THello"}, "Hello"},
      {"2>&-", {"-P1", "-W0"}, ""},  // the note about the missing text goes to standard error only
      {"<&- >&- 2>&-", {"-P1", "-THello"}, "Hello"},
  };
  // A wrapper such as valgrind cannot start without a standard error of its own, and with
  // standard output closed its log takes that descriptor, so the door's echo would go there.
  const auto wrapperCanRun = [](const std::string& redirection) {
    return !testing_support::underTestWrapper() || redirection.find(">&-") == std::string::npos;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection);
    if (!wrapperCanRun(c.redirection)) continue;
    TempDir dir;
    StartOptions options;
    options.cwd = dir.path().string();
    options.env = {"BRIVET_COM1=sim:size=64,out=" + (dir.path() / "caller").string(),
                   "BRIVET_FOSSIL_TRACE=" + (dir.path() / "trace").string()};
    const auto result = testing_support::startBrivetRedirected(c.redirection, c.arguments, options)
                            .wait(20000 * wrapperSlowdown());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("caller"), framed(c.message));
    std::istringstream trace(dir.read("trace"));
    int calls = 0;
    for (std::string call; std::getline(trace, call); ++calls) {
      EXPECT_EQ(call.substr(2, 4), " dx=") << "not a driver call: " << call;
    }
    EXPECT_GT(calls, 0);
  }

  // On a real line, the caller gets the message once, and no local screen clear with it.
  if (!wrapperCanRun(">&-")) return;
  testing_support::Pty pty = testing_support::openPty();
  Fd door = testing_support::openTty(pty.slavePath);
  ASSERT_TRUE(pty.master.valid() && door.valid());
  StartOptions options;
  options.env = {"BRIVET_COM1=fd:" + std::to_string(door.get())};
  options.inheritedFds = {door.get()};
  RunningProgram program =
      testing_support::startBrivetRedirected(">&- 2>&-", {"-P1", "-THello"}, options);
  const auto received = testing_support::readUntilEnd(pty.master.get(), 20000 * wrapperSlowdown(),
                                                      [&program] { return program.running(); });
  EXPECT_EQ(program.wait(20000 * wrapperSlowdown()).status, 0);
  EXPECT_EQ(received.bytes, framed("Hello"));
}

/// Waits until the pipe or FIFO whose read end is readEnd holds nearly all it can: the door's
/// write to it then waits for room. False when that does not come within timeoutMs.
bool filledBy(int readEnd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int held = 0;
    if (::ioctl(readEnd, FIONREAD, &held) == 0 && held >= 60 * 1024) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// What standard error holds when the trace at path gave way to a hang-up and the run then ended
// as a lost carrier.
std::string traceGaveWay(const std::string& path) {
  std::string said = "FOSSIL stand-in: BRIVET_FOSSIL_TRACE=" + path;
  said += " took nothing before the hang-up; the calls are no longer traced.\r\n";
  said += kCarrierLost;
  return said;
}

// A diagnostic whose reader takes nothing: the trace or the simulated line's out file on a FIFO
// held open and never read, or the trace on /dev/stderr, a pipe nobody reads. Once the door waits
// for room there, SIGHUP and SIGTERM end the run as a lost carrier, promptly; the trace says once
// that it lost lines, where standard error can be seen.
TEST(BlockedDiagnostic, NeverHoldsTheDoorPastAHangUp) {
  enum class Where { traceFifo, outFifo, traceOnStderr };
  for (const Where where : {Where::traceFifo, Where::outFifo, Where::traceOnStderr}) {
    for (const int signal : {SIGHUP, SIGTERM}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(where)) + ", " + ::strsignal(signal));
      TempDir dir;
      dir.write("IN_USE.flg", "node 1\n");
      dir.write(kTextFile, bulletin());
      const std::string fifo = (dir.path() / "diagnostic").string();
      Fd reader;  // held open, never read
      Fd writer;  // the door's standard error, for the trace on /dev/stderr
      StartOptions options;
      options.cwd = dir.path().string();
      if (where == Where::traceOnStderr) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        reader.reset(ends[0]);
        writer.reset(ends[1]);
        options.errors = writer.get();
        options.env = {"BRIVET_COM1=sim:", "BRIVET_FOSSIL_TRACE=/dev/stderr"};
      } else {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        reader.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader.valid());
        options.env = {where == Where::outFifo ? "BRIVET_COM1=sim:out=" + fifo
                                               : "BRIVET_COM1=sim:"};
        if (where == Where::traceFifo) options.env.push_back("BRIVET_FOSSIL_TRACE=" + fifo);
      }
      RunningProgram door = testing_support::startBrivet({"-P1", "-F" + kTextFile}, options);
      ASSERT_TRUE(filledBy(reader.get(), 10000 * wrapperSlowdown())) << "the door never filled it";
      std::this_thread::sleep_for(100ms);
      const auto signalled = std::chrono::steady_clock::now();
      ASSERT_EQ(::kill(door.pid(), signal), 0);
      const auto result = door.wait(10000 * wrapperSlowdown());
      EXPECT_FALSE(result.timedOut) << "the door was held";
      EXPECT_EQ(result.status, 100);
      EXPECT_LT(result.endedAt - signalled, kPromptly * wrapperSlowdown());
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "IN_USE.flg"));
      if (where == Where::traceFifo) {
        EXPECT_EQ(result.err, traceGaveWay(fifo));
      } else if (where == Where::outFifo) {
        EXPECT_EQ(result.err, kCarrierLost);
      }
    }
  }
}

// The same trace, full, on a real line whose caller hangs up with no signal from the BBS: the wait
// for room in the trace watches the line too, and the run ends as a lost carrier, promptly.
TEST(BlockedDiagnostic, NeverHoldsTheDoorPastTheCallerHangingUp) {
  for (const LineKind kind : {LineKind::pty, LineKind::socketPair}) {
    SCOPED_TRACE(kind == LineKind::pty ? "pty" : "socket pair");
    TempDir dir;
    dir.write("IN_USE.flg", "node 1\n");
    dir.write(kTextFile, bulletin());
    const std::string fifo = (dir.path() / "trace").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    Line line = makeLine(kind);
    ASSERT_TRUE(line.caller.valid() && line.door.valid());
    StartOptions options;
    options.cwd = dir.path().string();
    options.env = {"BRIVET_COM1=fd:" + std::to_string(line.door.get()),
                   "BRIVET_FOSSIL_TRACE=" + fifo};
    options.inheritedFds = {line.door.get()};
    RunningProgram door = testing_support::startBrivet({"-P1", "-F" + kTextFile}, options);
    // The caller reads while the trace fills, so that the door waits on the trace, not the line.
    std::atomic<bool> stop{false};
    std::thread caller([&line, &stop] {
      char buffer[4096];
      while (!stop) {
        pollfd p{line.caller.get(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && ::read(line.caller.get(), buffer, sizeof buffer) <= 0) break;
      }
    });
    const bool filled = filledBy(reader.get(), 10000 * wrapperSlowdown());
    std::this_thread::sleep_for(100ms);
    stop = true;
    caller.join();
    // Only the door holds its end now: the caller's closing is the line's end.
    line.door.reset();
    const auto hungUp = std::chrono::steady_clock::now();
    line.caller.reset();
    const auto result = door.wait(10000 * wrapperSlowdown());
    ASSERT_TRUE(filled) << "the door never filled the trace";
    EXPECT_FALSE(result.timedOut) << "the door was held";
    EXPECT_EQ(result.status, 100);
    EXPECT_LT(result.endedAt - hungUp, kPromptly * wrapperSlowdown());
    EXPECT_EQ(result.err, traceGaveWay(fifo));
  }
}

// Behind a BBS that runs its doors on the caller's pty (a stdio BBS), the pty is the door's
// controlling terminal, given back with its signal keys on once every byte is delivered: the
// caller's Ctrl-C or Ctrl-\ during the -W wait then ends the door at once with status 0, not by
// the signal, and IN_USE.flg stays.
TEST(CallersKeys, DuringTheWaitEndTheDoorWithItsStatus) {
  const NoCoreFiles noCores;
  for (const char key : {'\x03', '\x1c'}) {
    SCOPED_TRACE(key == '\x03' ? "Ctrl-C" : "Ctrl-\\");
    TempDir dir;
    dir.write("IN_USE.flg", "node 1\n");
    testing_support::Pty pty = testing_support::openPty();
    Fd slave = testing_support::openTty(pty.slavePath);
    ASSERT_TRUE(pty.master.valid() && slave.valid());
    StartOptions options;
    options.cwd = dir.path().string();
    options.env = {"BRIVET_COM1=fd:0"};
    options.terminal = slave.get();
    RunningProgram door = testing_support::startBrivet({"-P1", "-THello", "-W10000"}, options);
    slave.reset();
    const auto screen =
        testing_support::readAtLeast(pty.master.get(), framed("Hello").size(),
                                     10000 * wrapperSlowdown(), [&door] { return door.running(); });
    ASSERT_EQ(screen.bytes, framed("Hello"));
    std::this_thread::sleep_for(200ms);  // the door is in its wait by now
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(pty.master.get(), &key, 1), 1);
    const auto result = door.wait(10000 * wrapperSlowdown());
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_LT(result.endedAt - pressed, kPromptly * wrapperSlowdown());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "IN_USE.flg"));
  }
}

// A trace FIFO that nobody reads at all does not hold the door in its opening: the trace stops
// with its one line, and the caller gets the message.
TEST(BlockedDiagnostic, ATraceFifoWithoutAReaderIsNoTrace) {
  TempDir dir;
  const std::string fifo = (dir.path() / "trace").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto result = testing_support::runBrivet(
      {"-P1", "-THi"},
      {"BRIVET_COM1=sim:out=" + (dir.path() / "caller").string(), "BRIVET_FOSSIL_TRACE=" + fifo},
      dir.path().string(), 10000 * wrapperSlowdown());
  EXPECT_FALSE(result.timedOut) << "the door was held";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "FOSSIL stand-in: BRIVET_FOSSIL_TRACE=" + fifo +
                            " cannot be opened (No such device or address); the calls are no "
                            "longer traced.\r\n");
  EXPECT_EQ(dir.read("caller"), framed("Hi"));
}

}  // namespace
