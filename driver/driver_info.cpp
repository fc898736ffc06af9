#include "driver/driver_info.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/fossil_interface.h"

namespace driver {

namespace {

namespace rec = platform::fossil_interface::record;

void putWord(std::uint8_t* record, std::uint16_t at, std::uint16_t value) {
  record[at] = static_cast<std::uint8_t>(value & 0xFF);
  record[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::uint16_t writeDriverInfo(std::uint8_t* record, std::uint16_t capacity,
                              const BufferReport& report) {
  std::array<std::uint8_t, rec::kFullSize> full{};
  putWord(full.data(), rec::kStructSize, rec::kFullSize);
  full[rec::kInterfaceRevision] = 5;  // the revision level of the interface
  full[rec::kDriverRevision] = 0;     // this driver's own revision
  putWord(full.data(), rec::kInputSize, report.inputSize);
  putWord(full.data(), rec::kInputFree, report.inputFree);
  putWord(full.data(), rec::kOutputSize, report.outputSize);
  putWord(full.data(), rec::kOutputFree, report.outputFree);
  full[rec::kScreenWidth] = 80;
  full[rec::kScreenHeight] = 25;
  full[rec::kBaudCode] = 0;  // unknown
  const std::uint16_t count = std::min(capacity, rec::kFullSize);
  std::memcpy(record, full.data(), count);
  return count;
}

}  // namespace driver
