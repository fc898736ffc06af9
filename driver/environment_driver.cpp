#include "driver/environment_driver.h"

#include <cstdlib>
#include <optional>

#include "driver/fossil_trace.h"
#include "driver/stand_in.h"
#include "platform/process.h"

namespace driver {

namespace {

class EnvironmentDriver final : public platform::FossilDriver {
 public:
  void call(platform::Registers& r) override { configured().call(r); }
  [[nodiscard]] std::string_view refusalReason() const override {
    return driver_ != nullptr ? driver_->refusalReason() : std::string_view();
  }

 private:
  platform::FossilDriver& configured() {
    if (driver_ != nullptr) return *driver_;
    standIn_.emplace([](const char* name) { return std::getenv(name); });
    // An inherited line outlives the door: it goes back to the BBS as it was found, also when
    // the run ends without releasing the port (a lost carrier, an abnormal end).
    platform::atProcessEnd([] { abandonAll(); });
    driver_ = &*standIn_;
    const char* tracePath = std::getenv("BRIVET_FOSSIL_TRACE");
    if (tracePath != nullptr && *tracePath != '\0') {
      tracing_.emplace(*standIn_, tracePath);
      driver_ = &*tracing_;
    }
    return *driver_;
  }

  static void abandonAll();

  std::optional<StandInDriver> standIn_;
  std::optional<TracingDriver> tracing_;
  platform::FossilDriver* driver_ = nullptr;
};

EnvironmentDriver theDriver;

void EnvironmentDriver::abandonAll() { theDriver.standIn_->abandonAll(); }

}  // namespace

platform::FossilDriver& environmentDriver() { return theDriver; }

}  // namespace driver
