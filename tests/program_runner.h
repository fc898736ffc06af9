#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int status = -1;  ///< exit status; -1 when it was killed or did not exit normally
  bool timedOut = false;
  std::string out;
  std::string err;
};

/// Runs the built brivet with arguments in directory cwd, standard input from /dev/null, with
/// this process's environment less every BRIVET_ setting, plus the "NAME=value" entries of env.
/// A run that outlasts timeoutMs is killed.
ProgramResult runBrivet(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& env, const std::string& cwd,
                        int timeoutMs = 20000);

}  // namespace testing_support
