#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "program_runner.h"

namespace testing_support {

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

}  // namespace testing_support
