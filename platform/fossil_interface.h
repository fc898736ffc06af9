#pragma once

#include <cstdint>

// The numbers of the FOSSIL driver interface, for both sides of interrupt 14h: the door's calls
// and the driver that answers them.
namespace platform::fossil_interface {

/// The function numbers, as AH carries them.
enum class Function : std::uint8_t {
  kRequestStatus = 0x03,
  kInitialise = 0x04,
  kDeinitialise = 0x05,
  kWriteBlock = 0x19,
  kDriverInfo = 0x1B,
};

/// The order of the door's calls, which the stand-in driver reads the door's intent from. The
/// caller link makes them so, and the driver's real line answers them so; a test pins both:
/// - a send: 19h with the block, then 1Bh (is there room?) and 03h (is the caller there?);
/// - a wait for room: 1Bh and 03h again, until the room is there: 1Bh after 03h means the door
///   is waiting, and the driver may sleep until the line takes bytes;
/// - a watch while the door waits for something else (a text source that stalls): 03h alone,
///   so 03h after 03h;
/// - the drain: 03h after 03h until the output-empty bit is set, then 05h.
/// So 1Bh after 19h is a first look at the room a block left, 03h after 1Bh a carrier watch
/// while pacing, and 03h after 03h either a drain or a watch: the driver may sleep in either.

/// AX after an 04h that initialised the port; any other value is a refusal.
inline constexpr std::uint16_t kInitialised = 0x1954;

/// The 03h status word: AH is the line status, AL the modem status.
inline constexpr std::uint16_t kStatusCarrier = 0x0080;     ///< AL bit 7: carrier detect
inline constexpr std::uint16_t kStatusAlwaysSet = 0x0008;   ///< AL bit 3: drivers always set it
inline constexpr std::uint16_t kStatusOutputRoom = 0x2000;  ///< AH bit 5: room in the output buffer
inline constexpr std::uint16_t kStatusOutputEmpty = 0x4000;  ///< AH bit 6: output buffer empty

/// The driver information record (1Bh), little-endian 16-bit fields at these byte offsets.
namespace record {
inline constexpr std::uint16_t kStructSize = 0;
inline constexpr std::uint16_t kInterfaceRevision = 2;  // 8 bits
inline constexpr std::uint16_t kDriverRevision = 3;     // 8 bits
inline constexpr std::uint16_t kIdentPointer = 4;       // 32 bits, a far pointer
inline constexpr std::uint16_t kInputSize = 8;
inline constexpr std::uint16_t kInputFree = 10;
inline constexpr std::uint16_t kOutputSize = 12;
inline constexpr std::uint16_t kOutputFree = 14;
inline constexpr std::uint16_t kScreenWidth = 16;   // 8 bits
inline constexpr std::uint16_t kScreenHeight = 17;  // 8 bits
inline constexpr std::uint16_t kBaudCode = 18;      // 8 bits
/// The whole record as the driver holds it.
inline constexpr std::uint16_t kFullSize = 19;
/// What the door asks for: everything up to and with the output buffer's free count.
inline constexpr std::uint16_t kDoorSize = 16;
}  // namespace record

/// The 16-bit field at offset of a record.
inline std::uint16_t wordAt(const std::uint8_t* record, std::uint16_t offset) {
  return static_cast<std::uint16_t>(record[offset] | record[offset + 1] << 8);
}

}  // namespace platform::fossil_interface
