#pragma once

#include <cstdint>

namespace driver {

/// What a stand-in reports of its buffers in the driver information record.
struct BufferReport {
  std::uint16_t inputSize = 0;
  std::uint16_t inputFree = 0;
  std::uint16_t outputSize = 0;
  std::uint16_t outputFree = 0;
};

/// Writes the driver information record (1Bh) for report into record, at most capacity bytes of
/// it, and returns how many were written. The stand-ins fill the whole record: their revision
/// level, an 80 by 25 screen, an unknown speed, and no identification text, which a stand-in
/// has no far pointer for.
std::uint16_t writeDriverInfo(std::uint8_t* record, std::uint16_t capacity,
                              const BufferReport& report);

}  // namespace driver
