#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

/// How a wrapper script is started: what the BBS hands it.
struct ScriptLaunch {
  std::string script;  ///< run with /bin/sh
  std::vector<std::string> arguments;
  /// Added to this process's environment less every BRIVET setting: "NAME=value" replaces NAME,
  /// a bare "NAME" removes it.
  std::vector<std::string> env;
  std::string cwd;
  /// A pty's slave that becomes the script's standard input, output and error and its
  /// controlling terminal, in a session of its own; with -1, standard input is /dev/null and
  /// output and error are collected.
  int terminal = -1;
  /// Descriptors left open in the script: {descriptor here, its number there}.
  std::vector<std::pair<int, int>> inherited;
};

struct ScriptResult {
  int status = -1;  ///< exit status; -1 when it did not exit normally
  int signal = 0;   ///< the signal that ended it, if one did
  bool timedOut = false;
  std::string out;
  std::string err;
};

/// A started script, and the door it becomes.
class RunningScript {
 public:
  explicit RunningScript(const ScriptLaunch& launch);
  /// Kills and reaps a script still running.
  ~RunningScript();
  RunningScript(const RunningScript&) = delete;
  RunningScript& operator=(const RunningScript&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  /// True once the process has ended; never blocks.
  bool ended();
  /// Collects standard output and error until the process ends; kills it after timeoutMs.
  ScriptResult finish(int timeoutMs = 10000);

 private:
  void noteEnd(int waitStatus);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool ended_ = false;
  ScriptResult result_;
};

}  // namespace testing_support
