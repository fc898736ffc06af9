#pragma once

#include <cstdint>
#include <string_view>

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

/// What answers interrupt 14h: a FOSSIL driver. Here it is always a stand-in, which the entry
/// binds.
class FossilDriver {
 public:
  virtual ~FossilDriver() = default;
  /// Carries out the call that r.ah() names and leaves its results in r.
  virtual void call(Registers& r) = 0;
  /// Why the last refused 04h was refused, when the driver can say; empty otherwise.
  [[nodiscard]] virtual std::string_view refusalReason() const { return {}; }
};

/// Issues interrupt 14h: hands the registers to the bound driver. With none bound, AX = 0, as an
/// interrupt with no FOSSIL driver behind it answers.
void int14(Registers& r);

/// Loads driver: int14() hands every call to it from now on; nullptr unloads it.
void bindFossilDriver(FossilDriver* driver);

}  // namespace platform
