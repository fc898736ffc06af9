#include "driver/stand_in.h"

#include <string>

#include "driver/real_line.h"
#include "driver/sim_line.h"
#include "platform/fossil_interface.h"
#include "platform/signals.h"

namespace driver {

namespace {

namespace abi = platform::fossil_interface;
using abi::Function;

}  // namespace

StandInDriver::StandInDriver(SettingLookup lookup, RefusalNotice onRefusal)
    : lookup_(std::move(lookup)), onRefusal_(std::move(onRefusal)) {}

LinePort* StandInDriver::portFor(std::uint16_t index) const {
  return index < kStandInPorts ? ports_[index].get() : nullptr;
}

void StandInDriver::configure(std::uint16_t index) {
  configured_[index] = true;
  const std::string name = "BRIVET_COM" + std::to_string(index + 1);
  const char* value = lookup_(name.c_str());
  const std::string serialPort = serialPortSetting(index);
  ports_[index] = makeLinePort(name.c_str(), value != nullptr ? value : serialPort.c_str());
}

void StandInDriver::call(platform::Registers& r) {
  // A port's line is set up by its first 04h, which is the door's first call on it: until then
  // there is no line behind it. With none, or no buffer to read or fill, a call answers zero.
  LinePort* const port = portFor(r.dx);
  switch (static_cast<Function>(r.ah())) {
    case Function::kInitialise:
      initialise(r.dx, r);
      break;
    case Function::kRequestStatus:
      r.ax = port != nullptr ? port->status() : 0;
      break;
    case Function::kWriteBlock:
      r.ax = port != nullptr && r.esdi != nullptr ? port->writeBlock(r.esdi, r.cx) : 0;
      break;
    case Function::kDriverInfo:
      r.ax = port != nullptr && r.esdi != nullptr ? port->driverInfo(r.esdi, r.cx) : 0;
      break;
    case Function::kDeinitialise:
      deinitialise(port, r.dx);
      break;
    default:
      break;  // not a call the door makes; registers are left as they came
  }
}

void StandInDriver::initialise(std::uint16_t index, platform::Registers& r) {
  if (index < kStandInPorts && !configured_[index]) configure(index);
  LinePort* const port = portFor(index);
  // Before the line is touched: stopped with a tty made raw, the door would leave it so.
  platform::ignoreStopSignals();
  const bool ready = port != nullptr && port->initialise();
  r.ax = ready ? abi::kInitialised : 0;
  if (ready) {
    open_[index] = true;
    // The caller is on the line from here to the end of the run, the -W wait included.
    platform::watchHangUps();
    return;
  }
  refusal_ = port != nullptr ? port->refusal() : std::string_view("no such kind of line");
  if (onRefusal_) onRefusal_(index);
}

void StandInDriver::deinitialise(LinePort* port, std::uint16_t index) {
  if (port == nullptr) return;
  port->deinitialise();
  open_[index] = false;
}

void StandInDriver::abandonAll() {
  for (std::size_t i = 0; i < kStandInPorts; ++i) {
    if (ports_[i] != nullptr) ports_[i]->abandon();
    open_[i] = false;
  }
}

std::unique_ptr<LinePort> makeLinePort(const char* name, std::string_view value) {
  const auto colon = value.find(':');
  const std::string_view kind = value.substr(0, colon);
  const std::string_view options =
      colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  if (kind == "sim") return SimLine::fromSetting(name, options);
  return RealLine::fromSetting(name, value);
}

}  // namespace driver
