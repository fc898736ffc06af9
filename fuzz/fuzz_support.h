#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/process.h"

namespace fuzz_support {

/// Stops the fuzzer with a message when condition is false. Not assert(): the fuzz build may
/// define NDEBUG, and a broken promise must stop it either way.
void require(bool condition, std::string_view what);

/// How a run through the door's code came out.
struct Outcome {
  bool ended = false;  ///< the code ended the run (as the program would have exited)
  int status = 0;      ///< the status it ended with
};

/// Runs body with a console that discards everything and a process whose endings come back as
/// an Outcome instead of ending the fuzzer: an error that ends the run is an expected result of
/// bad input. Stops the fuzzer when the status is none of the program's (0, 1, 3, 100) or not
/// in allowed; an empty allowed list allows no ending at all.
template <typename Body>
Outcome runDoorCode(Body&& body, std::initializer_list<int> allowed);

/// A directory made once per process under the temporary directory, removed at normal exit,
/// for the inputs the readers need as files.
class Scratch {
 public:
  /// The directory, made on first use.
  static Scratch& get();

  /// The path of the file name in the directory.
  [[nodiscard]] std::string pathOf(std::string_view name) const;
  /// Replaces the content of the file name in the directory with bytes.
  void write(const char* name, const std::uint8_t* bytes, std::size_t size) const;
  /// The lowest file descriptor not in use: a reader that leaked its file moves it up.
  [[nodiscard]] int lowestFreeDescriptor() const;

  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  Scratch();
  ~Scratch();

  std::string directory_;
  int directoryFd_ = -1;
};

// Implementation details below.

/// What the fake process throws where the program would have ended.
struct Ended {
  int status;
};

class EndingProcess final : public platform::Process {
 public:
  [[noreturn]] void exit(int status) override { throw Ended{status}; }
  [[noreturn]] void terminateAbnormally() override { throw Ended{3}; }
  // Nothing waits or deletes during fuzzing.
  bool delay(std::uint16_t /*milliseconds*/) override { return true; }
  void removeFile(const char* /*path*/) override {}
};

class DiscardingConsole final : public platform::ConsoleDevice {
 public:
  void write(platform::Stream /*stream*/, std::string_view /*bytes*/) override {}
  bool outputIsTerminal() override { return false; }
};

void checkStatus(int status, std::initializer_list<int> allowed);

template <typename Body>
Outcome runDoorCode(Body&& body, std::initializer_list<int> allowed) {
  static DiscardingConsole console;
  static EndingProcess process;
  // Rebound every time, so every input starts with empty console buffers.
  platform::bindConsole(&console);
  platform::bindProcess(&process);
  Outcome outcome;
  try {
    body();
  } catch (const Ended& ended) {
    outcome = {true, ended.status};
  }
  if (outcome.ended) checkStatus(outcome.status, allowed);
  return outcome;
}

}  // namespace fuzz_support
