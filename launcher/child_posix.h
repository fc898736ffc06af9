// Starting a child process and reaping it: the one way the tests, the benchmark and brivet-try
// start another program.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launcher {

using Clock = std::chrono::steady_clock;

/// How the child is grouped: as this process is; the leader of a process group of its own, so
/// that a signal to the group reaches whatever it starts and a terminal's signals miss it; or
/// the leader of a session of its own, with no controlling terminal until it is given one.
enum class Group { inherited, own, session };

/// What a child starts with.
struct Spawn {
  /// The program and its arguments; a program named without a folder is looked up in PATH.
  std::vector<std::string> argv;
  /// Its whole environment; none: this process's.
  std::optional<std::vector<std::string>> environment;
  /// Its working folder; empty: this process's.
  std::string cwd;
  /// Descriptors it gets (all above 2): {descriptor here, its number there}. Every other
  /// descriptor above 2 is closed in it, whether close-on-exec here or not.
  std::vector<std::pair<int, int>> passed;
  /// Its standard input, output and error; -1 for /dev/null.
  std::array<int, 3> standard{-1, -1, -1};
  /// A terminal (a pty's slave) that becomes its standard input, output and error and its
  /// controlling terminal, in a session of its own; -1: none.
  int terminal = -1;
  Group group = Group::inherited;
};

/// How a child ended.
struct Exit {
  int status = -1;  ///< its exit status; -1 when it did not exit normally
  int signal = 0;   ///< the signal that ended it, when one did
  rusage usage{};   ///< all that wait4 reported of its resource use
  Clock::time_point at;
  bool killed = false;  ///< Relay::untilEnd ended it, at its deadline or when interrupted
};

/// A started child. It starts with every signal at its default action and none blocked, as a
/// BBS starts its door, whatever this process ignores or blocks: exec keeps what is ignored and
/// the mask, and a shell that started this process in the background ignores SIGINT and
/// SIGQUIT. One still unreaped when this is destroyed is killed and reaped.
class Child {
 public:
  explicit Child(const Spawn& spawn);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  /// False when it could not be started: error() then says why ("fork: ...", or the exec's
  /// "No such file or directory").
  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] Clock::time_point startedAt() const { return startedAt_; }

  /// A process descriptor, readable once the child has ended, for a poll beside other
  /// descriptors; -1 once it is reaped, or where the system has none.
  [[nodiscard]] int exitFd() const { return pidFd_; }
  /// True until the child has ended (it is not reaped by this).
  [[nodiscard]] bool running() const;

  /// Sends signal to the child, or to its whole process group (Group::own, a session, a
  /// terminal); the group also once the child is reaped, for what it left running.
  void signal(int signal, bool wholeGroup = false) const;

  /// Waits until the child ends or deadline passes, and reaps it; none when it is still
  /// running at the deadline. Once reaped, every call returns the same Exit.
  std::optional<Exit> reap(Clock::time_point deadline);
  /// Waits as long as it takes.
  Exit reap() { return *reap(Clock::time_point::max()); }

 private:
  void awaitEnd(Clock::time_point deadline) const;

  pid_t pid_ = -1;
  int pidFd_ = -1;
  bool leadsGroup_ = false;
  std::optional<Exit> exit_;
  std::string error_;
  Clock::time_point startedAt_;
};

/// words as a line the shell runs them from, each quoted where the shell would split or expand
/// it.
std::string shellLine(const std::vector<std::string>& words);

/// The full path of program in a PATH folder; empty when there is none.
std::string findOnPath(const std::string& program);

}  // namespace launcher
