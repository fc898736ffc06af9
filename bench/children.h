// Starting the door and its yardsticks as child processes, and what wait4 says of them: thin
// code over the launcher the tests use.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "support.h"

namespace bench {

struct Command {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // added to this process's environment less its BRIVET_ entries
  std::string cwd;
  std::string out = "/dev/null";
  std::string err = "/dev/null";
  int lend = -1;   // a descriptor the child gets as descriptor 3, as a BBS lends a socket
  int outFd = -1;  // when set, the child's standard output instead of out
};

/// The descriptor number a lent descriptor has in the child.
constexpr int kLentDescriptor = 3;

/// A running child, started by the harness's launcher; killed and reaped at the end if it is
/// still there. A program named without a folder is looked up in PATH.
class Child {
 public:
  explicit Child(const Command& command);
  ~Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Readable once the process has ended; -1 once it is reaped.
  [[nodiscard]] int exitFd() const { return program_.exitFd(); }
  [[nodiscard]] pid_t pid() const { return program_.pid(); }
  void reap();
  [[nodiscard]] bool exited() const { return exited_; }
  [[nodiscard]] bool succeeded() const { return exitStatus() == 0; }
  /// The exit status, or -1 when the process ended by a signal.
  [[nodiscard]] int exitStatus() const { return result_.status; }
  [[nodiscard]] Clock::time_point started() const { return program_.startedAt(); }
  [[nodiscard]] Clock::time_point ended() const { return result_.endedAt; }
  [[nodiscard]] double wallSeconds() const { return secondsOf(ended() - started()); }
  [[nodiscard]] double cpuSeconds() const;
  /// Voluntary and involuntary context switches together.
  [[nodiscard]] double contextSwitches() const;
  [[nodiscard]] long peakKilobytes() const { return result_.usage.ru_maxrss; }

 private:
  // The files opened for its standard output and error, held only until it has its copies.
  class Outputs {
   public:
    explicit Outputs(const Command& command);
    ~Outputs() { close(); }
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;
    [[nodiscard]] int out() const { return out_; }
    [[nodiscard]] int err() const { return err_; }
    void close();

   private:
    int out_ = -1;
    int err_ = -1;
  };

  Outputs outputs_;
  testing_support::RunningProgram program_;
  testing_support::ProgramResult result_;
  bool exited_ = false;
};

/// Runs command to its end and says whether it exited with status 0.
bool runToEnd(const Command& command);

/// command under `strace -f -c`, its summary written to summary.
Command underStrace(const Command& command, const fs::path& summary);
/// Whether strace is installed and may trace here (a container may forbid ptrace).
bool straceWorks(const fs::path& scratch);
/// The total number of calls in an `strace -c` summary.
double straceCalls(const fs::path& summary);

}  // namespace bench
