#include "script_runner.h"

namespace testing_support {

namespace {

std::vector<std::string> scriptArguments(const ScriptLaunch& launch) {
  std::vector<std::string> arguments{launch.script};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  return arguments;
}

StartOptions scriptOptions(const ScriptLaunch& launch) {
  StartOptions options;
  options.env = launch.env;
  options.cwd = launch.cwd;
  options.placedFds = launch.inherited;
  options.terminal = launch.terminal;
  return options;
}

}  // namespace

RunningScript::RunningScript(const ScriptLaunch& launch)
    : program_("/bin/sh", scriptArguments(launch), scriptOptions(launch)) {}

ScriptResult RunningScript::finish(int timeoutMs) { return program_.wait(timeoutMs); }

}  // namespace testing_support
