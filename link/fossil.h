#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/fossil_interface.h"
#include "platform/int14.h"

// The FOSSIL driver calls the caller link makes. Each passes the port in DX and returns AX.
// The three made for every line sent are inline, so that each costs little more than the
// interrupt itself; the two made once a run are not.
namespace fossil {

inline constexpr std::uint16_t kInitialised = platform::fossil_interface::kInitialised;

/// A port as the calls carry it in DX. Kept where the one-store image of AX..DX has DX, so
/// that each call made for a line adds only its own AX and CX to it.
class Port {
 public:
  constexpr Port() = default;
  explicit constexpr Port(std::int16_t index)
      : dxImage_{std::uint64_t{static_cast<std::uint16_t>(index)} << kDxShift} {}
  /// The index, with its sign.
  [[nodiscard]] constexpr std::int16_t index() const {
    return static_cast<std::int16_t>(dxImage_ >> kDxShift);
  }
  /// AX..DX as a little-endian image: DX in the top word, the rest zero.
  [[nodiscard]] constexpr std::uint64_t dxImage() const {
    // As the constructor leaves it. Said, so that the compiler knows AX from the function
    // alone and int14() picks the driver's entry as it compiles, at no cost.
    if ((dxImage_ & ~kDxMask) != 0) __builtin_unreachable();
    return dxImage_;
  }

 private:
  static constexpr int kDxShift = 48;
  static constexpr std::uint64_t kDxMask = std::uint64_t{0xFFFF} << kDxShift;
  std::uint64_t dxImage_ = 0;
};

/// The registers of a call of function on port with CX and ES:DI as given, everything else zero.
inline platform::Registers request(platform::fossil_interface::Function function, Port port,
                                   std::uint16_t cx = 0, std::uint8_t* esdi = nullptr) {
  const auto ax = static_cast<std::uint16_t>(static_cast<std::uint8_t>(function) << 8);
  if constexpr (std::endian::native == std::endian::little) {
    // AX..DX in one store of their image, BX zero: a few of these calls go with every line
    // sent, and field by field costs about twice the instructions.
    struct Image {
      std::uint64_t axToDx;
      std::uint8_t* esdi;
    };
    static_assert(offsetof(platform::Registers, bx) == 2 &&
                  offsetof(platform::Registers, cx) == 4 &&
                  offsetof(platform::Registers, dx) == 6 &&
                  offsetof(platform::Registers, esdi) == sizeof(std::uint64_t));
    return std::bit_cast<platform::Registers>(
        Image{std::uint64_t{ax} | std::uint64_t{cx} << 32 | port.dxImage(), esdi});
  } else {
    platform::Registers r;
    r.ax = ax;
    r.cx = cx;
    r.dx = static_cast<std::uint16_t>(port.index());
    r.esdi = esdi;
    return r;
  }
}

/// 04h: initialises the port, with no break-flag address (BX = 0). kInitialised on success.
std::uint16_t initialise(Port port);

/// 03h: AH is the line status (bit 6: output buffer empty), AL the modem status (bit 7: carrier).
inline std::uint16_t requestStatus(Port port) {
  platform::Registers r = request(platform::fossil_interface::Function::kRequestStatus, port);
  platform::int14(r);
  return r.ax;
}

/// 19h: queues what fits of count bytes without waiting; returns how many were taken.
inline std::uint16_t writeBlock(Port port, const char* data, std::uint16_t count) {
  // The driver only reads the block; the register set has one pointer type for both directions.
  platform::Registers r = request(platform::fossil_interface::Function::kWriteBlock, port, count,
                                  reinterpret_cast<std::uint8_t*>(const_cast<char*>(data)));
  platform::int14(r);
  return r.ax;
}

/// 1Bh: copies at most size bytes of the driver information record; returns how many.
inline std::uint16_t driverInfo(Port port, std::uint8_t* record, std::uint16_t size) {
  platform::Registers r =
      request(platform::fossil_interface::Function::kDriverInfo, port, size, record);
  platform::int14(r);
  return r.ax;
}

/// 05h: releases the port.
void deinitialise(Port port);

}  // namespace fossil
