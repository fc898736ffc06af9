// The drop-file reader on arbitrary file content. The first byte picks the file's name, and so
// the type read (even: DOOR.SYS, odd: DORINFO1.DEF); the rest is the file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dropfile/kov_prog_type.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzz_support::require;
  static const char* const kNames[] = {"DOOR.SYS", "DORINFO1.DEF"};
  auto& scratch = fuzz_support::Scratch::get();
  static const std::string kPaths[] = {scratch.pathOf(kNames[0]), scratch.pathOf(kNames[1])};
  // A longer path is refused before the file is read: every input would test nothing.
  require(kPaths[1].size() <= KovProgType::kPathCapacity,
          "the temporary directory's path is too long for a drop-file path; set TMPDIR");

  const std::size_t type = size > 0 ? data[0] & 1U : 0;
  const std::uint8_t* const content = size > 0 ? data + 1 : data;
  scratch.write(kNames[type], content, size > 0 ? size - 1 : 0);

  // Compared within the one input: libFuzzer itself may open descriptors between inputs.
  const int freeDescriptor = scratch.lowestFreeDescriptor();
  PortIndex port = kLocalPort;
  // The reader gives a port or ends the run with status 1 (an unusable drop file).
  const fuzz_support::Outcome outcome = fuzz_support::runDoorCode(
      [&] {
        const KovProgType dropFile(kPaths[type].c_str());
        port = dropFile.port;
      },
      {1});
  if (!outcome.ended) require(port == kLocalPort || port <= 7, "the port is not COM0 to COM8");
  require(scratch.lowestFreeDescriptor() == freeDescriptor, "the drop file was left open");
  return 0;
}
