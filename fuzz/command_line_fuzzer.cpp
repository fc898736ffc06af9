// The command-line parser on arbitrary arguments. Each NUL byte ends one argument, and bytes
// after the last NUL make one more, so any argument list, empty arguments included, can be
// written; argv[0] is the program path, as the shell gives it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "app/command_line.h"
#include "app/run_options.h"
#include "fuzz/fuzz_support.h"

namespace {

template <std::size_t Capacity>
void requireFits(const FixedText<Capacity>& field) {
  fuzz_support::require(std::strlen(field.c_str()) <= Capacity, "a stored value overran its field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each argument gets its own allocation of exactly its size, so that reading past its end is
  // caught by ASan rather than running into the next argument.
  std::vector<std::unique_ptr<char[]>> arguments;
  std::vector<const char*> argv{"brivet"};
  const auto addArgument = [&](const std::uint8_t* first, const std::uint8_t* last) {
    const auto length = static_cast<std::size_t>(last - first);
    arguments.push_back(std::make_unique<char[]>(length + 1));
    std::memcpy(arguments.back().get(), first, length);
    argv.push_back(arguments.back().get());
  };
  const std::uint8_t* const end = data + size;
  const std::uint8_t* start = data;
  for (const std::uint8_t* p = data; p != end; ++p) {
    if (*p == '\0') {
      addArgument(start, p);
      start = p + 1;
    }
  }
  if (start != end) addArgument(start, end);
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  RunOptions options;
  // The parser either returns or ends the run with status 1 (usage or a bad argument).
  const fuzz_support::Outcome outcome =
      fuzz_support::runDoorCode([&] { parseCommandLine(argc, argv.data(), options); }, {1});
  if (!outcome.ended) {
    fuzz_support::require(argc >= 3, "fewer than two arguments were accepted");
    requireFits(options.dropFilePath);
    requireFits(options.portText);
    requireFits(options.textFilePath);
    requireFits(options.messageText);
    requireFits(options.waitText);
  }
  return 0;
}
