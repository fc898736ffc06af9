// Starting the door and its yardsticks as child processes, and what wait4 says of them.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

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

/// A running child, killed and reaped at the end if it is still there.
class Child {
 public:
  explicit Child(const Command& command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Readable once the process has ended; -1 once it is reaped.
  [[nodiscard]] int exitFd() const { return exited_ ? -1 : pidfd_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  void reap();
  [[nodiscard]] bool exited() const { return exited_; }
  [[nodiscard]] bool succeeded() const { return exitStatus() == 0; }
  /// The exit status, or -1 when the process ended by a signal.
  [[nodiscard]] int exitStatus() const;
  [[nodiscard]] Clock::time_point started() const { return started_; }
  [[nodiscard]] Clock::time_point ended() const { return ended_; }
  [[nodiscard]] double wallSeconds() const { return secondsOf(ended_ - started_); }
  [[nodiscard]] double cpuSeconds() const;
  /// Voluntary and involuntary context switches together.
  [[nodiscard]] double contextSwitches() const;
  [[nodiscard]] long peakKilobytes() const { return usage_.ru_maxrss; }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  rusage usage_{};
  Clock::time_point started_;
  Clock::time_point ended_;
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
