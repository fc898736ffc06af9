#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fossil_interface.h"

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
  /// call() for the three functions made for every line sent, 03h, 19h and 1Bh, as int14()
  /// enters them: straight, as a driver's own table of functions would, so that a driver that
  /// answers them on a short path need not decode AH first. Each is call() unless overridden;
  /// defined out of line, so that no caller guesses that default and tests for it.
  virtual void requestStatus(Registers& r);
  virtual void writeBlock(Registers& r);
  virtual void driverInfo(Registers& r);
  /// Why the last refused 04h was refused, when the driver can say; empty otherwise.
  [[nodiscard]] virtual std::string_view refusalReason() const { return {}; }
};

namespace detail {
/// The driver int14() hands calls to, never null: while none is loaded, one that answers every
/// call with AX = 0, as an interrupt with no FOSSIL driver behind it does. Set only through
/// bindFossilDriver().
extern FossilDriver* boundDriver;
}  // namespace detail

/// Issues interrupt 14h: hands the registers to the bound driver. Inline, as every call the door
/// makes passes here: a handful of them for each line it sends. Where the caller built AH from a
/// constant, the choice of entry is made as it compiles.
inline void int14(Registers& r) {
  using fossil_interface::Function;
  switch (static_cast<Function>(r.ah())) {
    case Function::kRequestStatus:
      detail::boundDriver->requestStatus(r);
      return;
    case Function::kWriteBlock:
      detail::boundDriver->writeBlock(r);
      return;
    case Function::kDriverInfo:
      detail::boundDriver->driverInfo(r);
      return;
    default:
      detail::boundDriver->call(r);
      return;
  }
}

/// Loads driver: int14() hands every call to it from now on. With none (nullptr), int14() answers
/// AX = 0, as an interrupt with no FOSSIL driver behind it does.
void bindFossilDriver(FossilDriver* driver);

/// The driver int14() hands calls to now; nullptr with none.
FossilDriver* boundFossilDriver();

}  // namespace platform
