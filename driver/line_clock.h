#pragma once

#include <chrono>

namespace driver {

/// Time on a monotonic clock, from an arbitrary start.
using LineTime = std::chrono::milliseconds;

/// A clock the driver reads in its calls; tests give one they set themselves.
using LineClock = LineTime (*)();

/// The monotonic clock at the resolution of the system's tick (a few milliseconds): enough to
/// tell when gathered bytes have waited long, and cheap enough to read in every call.
LineTime coarseNow();

}  // namespace driver
