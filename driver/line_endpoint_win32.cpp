#include <memory>

#include "driver/real_line.h"
#include "driver/stand_in.h"

namespace driver {

namespace {

// Real lines are not yet carried on Windows: every one is refused with the reason.
class UnavailableEndpoint final : public LineEndpoint {
 public:
  explicit UnavailableEndpoint(std::string name) : name_(std::move(name)) {}
  bool open(std::string& why) override {
    why = name_ + ": no real lines on Windows in this build; use sim:";
    return false;
  }
  std::size_t send(const RingPieces& /*bytes*/) override { return 0; }
  std::size_t sendWaiting(const RingPieces& /*bytes*/) override { return 0; }
  std::size_t kernelRoom() override { return 0; }
  bool kernelSent() override { return true; }
  void waitForSent() override {}
  bool carrier() override { return false; }
  void close() override {}

 private:
  std::string name_;
};

}  // namespace

bool namesLineDevice(std::string_view value) {
  // COMn, or the device namespace's \\.\COMn, which also reaches ports above COM9.
  value = value.substr(0, value.find(','));
  if (value.starts_with("\\\\.\\")) value.remove_prefix(4);
  if (value.size() < 4) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if ((value[i] | 0x20) != "com"[i]) return false;
  }
  for (const char c : value.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string serialPortSetting(std::uint16_t index) { return "COM" + std::to_string(index + 1U); }

std::unique_ptr<LineEndpoint> makeLineEndpoint(const RealLineSettings& settings) {
  return std::make_unique<UnavailableEndpoint>(settings.device);
}

}  // namespace driver
