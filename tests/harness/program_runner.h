// The tests' and the delivery benchmark's view of the project's launcher: programs started with
// their output collected, and the built door under the test wrapper or the emulator.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/child_posix.h"

namespace testing_support {

struct ProgramResult {
  int status = -1;  ///< exit status; -1 when it was killed or did not exit normally
  int signal = 0;   ///< the signal that ended it, when one did
  bool timedOut = false;
  std::string out;
  std::string err;
  /// User plus system time the program used.
  std::chrono::microseconds cpuTime{0};
  /// All that wait4 reported of its resource use (context switches, peak memory...).
  rusage usage{};
  /// When it was started, and when its end was seen (within about a millisecond).
  std::chrono::steady_clock::time_point startedAt;
  std::chrono::steady_clock::time_point endedAt;

  [[nodiscard]] std::chrono::steady_clock::duration wallTime() const { return endedAt - startedAt; }
};

struct StartOptions {
  /// Changes to this process's environment, which loses every BRIVET setting (BRIVET_ and
  /// BRIVET itself): "NAME=value" sets NAME, replacing any value it had; a bare "NAME" removes it.
  std::vector<std::string> env;
  /// The working directory; empty keeps this process's.
  std::string cwd;
  /// Descriptors the program inherits under the same numbers (all above 2). Every other
  /// descriptor but the standard three is closed in it, whether close-on-exec or not.
  std::vector<int> inheritedFds;
  /// Starts it in a session of its own, with no controlling terminal.
  bool newSession = false;
  /// Descriptors the program inherits under other numbers (all above 2): {descriptor here, its
  /// number there}.
  std::vector<std::pair<int, int>> placedFds{};
  /// A terminal (a pty's slave) that becomes the program's standard input, output and error and
  /// its controlling terminal, in a session of its own; nothing is collected then. -1: none.
  int terminal = -1;
  /// Descriptors (above 2) that become the program's standard output and error instead of a
  /// pipe whose bytes the result collects; -1 collects. Ignored with a terminal. A program
  /// whose output nobody needs is best given /dev/null: collecting costs a thread here.
  int output = -1;
  int errors = -1;
};

/// How the tests and the benchmark start another program: a launcher::Child started by full
/// path, with standard input from /dev/null and its standard output and error collected while it
/// runs (or given to it, as StartOptions says). One that is still running when this is
/// destroyed is killed.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const StartOptions& options);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  /// False when the program could not be started; wait() then reports status -1.
  [[nodiscard]] bool started() const { return child_ && child_->started(); }
  [[nodiscard]] pid_t pid() const { return child_ ? child_->pid() : -1; }

  /// When it was started.
  [[nodiscard]] std::chrono::steady_clock::time_point startedAt() const {
    return result_.startedAt;
  }

  /// True until the program has ended (it is not reaped by this).
  [[nodiscard]] bool running() const;

  /// A process descriptor, readable once the program has ended, for a poll beside other
  /// descriptors; -1 once it is reaped, or where the system has none.
  [[nodiscard]] int exitFd() const { return child_ ? child_->exitFd() : -1; }

  /// Waits for the end, killing the program when it outlasts timeoutMs (a negative one waits
  /// as long as it takes), and returns what it did. Only the first call waits; later ones
  /// return the same result.
  ProgramResult wait(int timeoutMs = 20000);

 private:
  void collectOutput(int outFd, int errFd, int stopFd);

  std::optional<launcher::Child> child_;
  bool reaped_ = false;
  int stopPipe_[2] = {-1, -1};  // tells the collector, if any, the program has been reaped
  std::thread collector_;
  ProgramResult result_;
};

/// How a wrapper script is started: what the BBS hands it.
struct ScriptLaunch {
  std::string script;  ///< run with /bin/sh
  std::vector<std::string> arguments;
  /// Changes to this process's environment less every BRIVET setting: "NAME=value" replaces
  /// NAME, a bare "NAME" removes it (as StartOptions::env).
  std::vector<std::string> env;
  std::string cwd;
  /// A pty's slave that becomes the script's standard input, output and error and its
  /// controlling terminal, in a session of its own; with -1, standard input is /dev/null and
  /// output and error are collected.
  int terminal = -1;
  /// Descriptors left open in the script, the only ones besides the standard three:
  /// {descriptor here, its number there}.
  std::vector<std::pair<int, int>> inherited;
};

/// What a script (and the door it became) did.
using ScriptResult = ProgramResult;

/// A started script, and the door it becomes: a RunningProgram of /bin/sh.
class RunningScript {
 public:
  explicit RunningScript(const ScriptLaunch& launch);
  /// Kills and reaps a script still running.
  ~RunningScript() = default;
  RunningScript(const RunningScript&) = delete;
  RunningScript& operator=(const RunningScript&) = delete;

  [[nodiscard]] pid_t pid() const { return program_.pid(); }
  /// True once the process has ended; never blocks.
  bool ended() { return !program_.running(); }
  /// Collects standard output and error until the process ends; kills it after timeoutMs.
  ScriptResult finish(int timeoutMs = 10000);

 private:
  RunningProgram program_;
};

using launcher::findOnPath;

/// What a program built for the target runs under here: in a cross build the target's
/// emulator with its arguments ("qemu-arm -L /usr/arm-linux-gnueabihf"), the first a full path;
/// empty in a native build.
const std::vector<std::string>& emulator();

/// The words of BRIVET_TEST_WRAPPER, split at blanks ("valgrind --error-exitcode=1 -q", say),
/// the first looked up in PATH. Empty when unset.
const std::vector<std::string>& testWrapper();

/// The test wrapper's words, then the emulator's: what every test runs brivet under.
const std::vector<std::string>& doorWrapper();

/// True when brivet runs under a wrapper or an emulator, which makes it far slower: tests that
/// time it then allow for that.
inline bool underTestWrapper() { return !doorWrapper().empty(); }

struct Command {
  std::string program;
  std::vector<std::string> arguments;
};

/// What starts program, built for the target, with arguments: under the emulator in a cross
/// build. For the project's programs other than the door (brivet-try), which the test wrapper
/// leaves alone.
Command targetCommand(const std::string& program, const std::vector<std::string>& arguments);

/// What starts the built brivet with arguments, under the test wrapper when there is one: for a
/// RunningProgram built in place.
Command brivetCommand(const std::vector<std::string>& arguments);

/// Starts the built brivet with arguments, under the test wrapper when there is one.
RunningProgram startBrivet(const std::vector<std::string>& arguments, const StartOptions& options);

/// startBrivet through sh, so that the door's standard handles can be redirected first
/// (redirection is sh's, ">&- 2>&-" say); exec keeps the process the same, so that signals reach
/// the door itself.
RunningProgram startBrivetRedirected(const std::string& redirection,
                                     const std::vector<std::string>& arguments,
                                     const StartOptions& options);

/// For a test that must name a wrapped program as one (BRIVET=, or a name in PATH): program
/// itself when wrapper (words as testWrapper's) is empty; otherwise scriptPath, written as an
/// executable shell script, its folder made, that runs program under wrapper with the script's
/// own arguments.
std::string programUnder(const std::vector<std::string>& wrapper, const std::string& program,
                         const std::string& scriptPath);

/// programUnder for the built brivet under doorWrapper().
std::string brivetUnderWrapper(const std::string& scriptPath);

/// Runs the built brivet with arguments in directory cwd, standard input from /dev/null, with
/// this process's environment less every BRIVET_ setting, plus the "NAME=value" entries of env.
/// A run that outlasts timeoutMs is killed.
ProgramResult runBrivet(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& env, const std::string& cwd,
                        int timeoutMs = 20000);

}  // namespace testing_support
