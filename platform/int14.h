#pragma once

#include <cstdint>

namespace platform {

/// The registers of one software interrupt 14h call, as the FOSSIL driver reads and writes them.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint8_t* esdi = nullptr;  ///< ES:DI, the caller's buffer for block calls.

  [[nodiscard]] std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  [[nodiscard]] std::uint8_t al() const { return static_cast<std::uint8_t>(ax & 0xFF); }
};

/// Makes sure a FOSSIL driver answers interrupt 14h: where the system has no resident one, the
/// stand-in, configured from the environment. Called once, before the first int14().
void loadFossilDriver();

/// Issues interrupt 14h. With no FOSSIL driver behind it, AX = 0.
void int14(Registers& r);

}  // namespace platform
