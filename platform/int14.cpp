#include "platform/int14.h"

#include <cstdlib>
#include <optional>

#include "platform/fossil_trace.h"
#include "platform/process.h"
#include "platform/stand_in.h"

namespace platform {

namespace {

FossilDriver* bound = nullptr;

// The driver's settings are read at its first call, so a local run never looks at them.
FossilDriver& configuredDriver() {
  static StandInDriver standIn([](const char* name) { return std::getenv(name); });
  // An inherited line outlives the door: it goes back to the BBS as it was found, also when
  // the run ends without releasing the port (a lost carrier, an abnormal end).
  static const bool releasing = (atProcessEnd([] { standIn.abandonAll(); }), true);
  (void)releasing;
  static std::optional<TracingDriver> tracing;
  static FossilDriver* driver = [] {
    const char* tracePath = std::getenv("BRIVET_FOSSIL_TRACE");
    if (tracePath == nullptr || *tracePath == '\0') return static_cast<FossilDriver*>(&standIn);
    tracing.emplace(standIn, tracePath);
    return static_cast<FossilDriver*>(&*tracing);
  }();
  return *driver;
}

}  // namespace

void int14(Registers& r) { (bound != nullptr ? *bound : configuredDriver()).call(r); }

void bindFossilDriver(FossilDriver* driver) { bound = driver; }

}  // namespace platform
