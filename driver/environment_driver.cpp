#include "driver/environment_driver.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "driver/fossil_trace.h"
#include "driver/line_setting.h"
#include "driver/stand_in.h"
#include "platform/console.h"
#include "platform/process.h"

namespace driver {

namespace {

// The driver as loaded: the stand-in, and the trace around it when one is asked for.
class EnvironmentDriver {
 public:
  platform::FossilDriver& configured() { return driver_ != nullptr ? *driver_ : configure(); }

 private:
  platform::FossilDriver& configure() {
    standIn_.emplace([](const char* name) { return std::getenv(name); },
                     [this](std::uint16_t index) { sayWhyRefused(index); });
    // An inherited line outlives the door: it goes back to the BBS as it was found, also when
    // the run ends without releasing the port (a lost carrier, an abnormal end).
    platform::atProcessEnd([] { abandonAll(); });
    driver_ = &*standIn_;
    const char* tracePath = std::getenv("BRIVET_FOSSIL_TRACE");
    if (tracePath != nullptr && *tracePath != '\0') {
      tracing_.emplace(*standIn_, tracePath, settingOf);
      driver_ = &*tracing_;
    }
    return *driver_;
  }

  // A real driver says at load time what it could not set up; this one says it when the door
  // asks, on the line before the door's own message, so the sysop sees which setting to fix. A
  // refusal the setting asked for (sim:refuse) has no reason and needs no line.
  void sayWhyRefused(std::uint16_t index) const {
    const std::string_view reason = standIn_->refusalReason();
    if (reason.empty()) return;
    platform::writeErr("FOSSIL stand-in: COM" + std::to_string(index + 1U) + " (" +
                       settingOf(index) + ") refused: " + shownSetting(reason) + "\n");
  }

  // The port's setting as given, or the serial port it stands for when there is none.
  static std::string settingOf(std::uint16_t index) {
    const std::string name = "BRIVET_COM" + std::to_string(index + 1U);
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? name + "=" + shownSetting(value)
                            : name + " not set: " + serialPortSetting(index);
  }

  static void abandonAll();

  std::optional<StandInDriver> standIn_;
  std::optional<TracingDriver> tracing_;
  platform::FossilDriver* driver_ = nullptr;
};

EnvironmentDriver theDriver;

void EnvironmentDriver::abandonAll() { theDriver.standIn_->abandonAll(); }

}  // namespace

platform::FossilDriver& environmentDriver() { return theDriver.configured(); }

}  // namespace driver

namespace platform {

// No resident driver answers here: the stand-in, as the environment sets it up, does.
void loadFossilDriver() { bindFossilDriver(&driver::environmentDriver()); }

}  // namespace platform
