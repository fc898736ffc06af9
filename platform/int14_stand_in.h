#pragma once

#include <string_view>

#include "platform/int14.h"

namespace platform {

/// What answers interrupt 14h where no resident FOSSIL driver can: a stand-in in the process,
/// which int14() hands each call to.
class FossilDriver {
 public:
  virtual ~FossilDriver() = default;
  /// Carries out the call that r.ah() names and leaves its results in r.
  virtual void call(Registers& r) = 0;
  /// Why the last refused 04h was refused, when the driver can say; empty otherwise.
  [[nodiscard]] virtual std::string_view refusalReason() const { return {}; }
};

/// Loads driver: int14() hands every call to it from now on; nullptr unloads it, and int14()
/// answers as an interrupt with no driver behind it.
void bindFossilDriver(FossilDriver* driver);

}  // namespace platform
