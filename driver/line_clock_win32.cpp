#include <windows.h>

#include "driver/line_clock.h"

namespace driver {

// The system's tick count: monotonic, at the resolution of its timer (about 16 ms by default),
// and a plain memory read.
LineTime coarseNow() { return LineTime(static_cast<LineTime::rep>(GetTickCount64())); }

}  // namespace driver
