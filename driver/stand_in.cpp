#include "driver/stand_in.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/line_setting.h"
#include "driver/line_signals.h"
#include "driver/real_line.h"
#include "driver/sim_line.h"
#include "platform/fossil_interface.h"

namespace driver {

namespace {

namespace abi = platform::fossil_interface;
using abi::Function;

// One function for each pacing call, on any line.
template <class Port>
[[gnu::noinline]] void answerStatus(Port& port, platform::Registers& r) {
  r.ax = port.status();
}

template <class Port>
[[gnu::noinline]] void answerWriteBlock(Port& port, platform::Registers& r) {
  r.ax = port.writeBlock(r.esdi, r.cx);
}

template <class Port>
[[gnu::noinline]] void answerDriverInfo(Port& port, platform::Registers& r) {
  r.ax = port.driverInfo(r.esdi, r.cx);
}

// A real line's, inline in the dispatch with the line's common paths: those that answer from
// what the driver knows make no call, and since the line leaves its answer in the registers
// itself, the whole way is a tail call.

[[gnu::always_inline]] inline void answerStatus(RealLine& line, platform::Registers& r) {
  line.status(r.ax);
}

[[gnu::always_inline]] inline void answerWriteBlock(RealLine& line, platform::Registers& r) {
  line.writeBlock(r.esdi, r.cx, r.ax);
}

[[gnu::always_inline]] inline void answerDriverInfo(RealLine& line, platform::Registers& r) {
  line.driverInfo(r.esdi, r.cx, r.ax);
}

}  // namespace

template <class Port>
bool StandInDriver::callPacing(Port& port, platform::Registers& r) {
  switch (static_cast<Function>(r.ah())) {
    case Function::kRequestStatus:
      answerStatus(port, r);
      return true;
    case Function::kWriteBlock:
      if (r.esdi == nullptr) [[unlikely]]
        return false;
      answerWriteBlock(port, r);
      return true;
    case Function::kDriverInfo:
      if (r.esdi == nullptr) [[unlikely]]
        return false;
      answerDriverInfo(port, r);
      return true;
    default:
      return false;
  }
}

std::uint16_t driver_info::writeShort(std::uint8_t* record, std::uint16_t capacity,
                                      const BufferReport& report) {
  std::array<std::uint8_t, kRecordSize> full = kFixedFields;
  putCounts(full.data(), report);
  std::memcpy(record, full.data(), capacity);
  return capacity;
}

StandInDriver::StandInDriver(SettingLookup lookup, RefusalNotice onRefusal)
    : lookup_(std::move(lookup)), onRefusal_(std::move(onRefusal)) {}

LinePort* StandInDriver::portFor(std::uint16_t index) {
  if (index >= kStandInPorts) return nullptr;
  if (!configured_[index]) configure(index);
  return ports_[index].get();
}

void StandInDriver::configure(std::uint16_t index) {
  configured_[index] = true;
  const std::string name = "BRIVET_COM" + std::to_string(index + 1);
  const char* value = lookup_(name.c_str());
  const std::string serialPort = "/dev/ttyS" + std::to_string(index);
  ports_[index] = makeLinePort(name.c_str(), value != nullptr ? value : serialPort.c_str());
  realLines_[index] = dynamic_cast<RealLine*>(ports_[index].get());
}

void StandInDriver::call(platform::Registers& r) {
  // The three calls made for every line sent on a real line behind a port that is set up are
  // answered here, by the line's common paths, with one switch and no frame: the dispatch and
  // the answer are one function. A simulated line's take one step more, and everything else, a
  // port's first call included, the long way.
  if (r.dx >= kStandInPorts) [[unlikely]] {
    callAnyPort(r);
    return;
  }
  RealLine* const line = realLines_[r.dx];
  if (line != nullptr) [[likely]] {
    if (callPacing(*line, r)) [[likely]]
      return;
  } else if (LinePort* const port = ports_[r.dx].get(); port != nullptr) {
    callSetUpPort(*port, r);
    return;
  }
  callAnyPort(r);
}

void StandInDriver::requestStatus(platform::Registers& r) {
  if (RealLine* const line = realLineFor(r); line != nullptr) [[likely]] {
    answerStatus(*line, r);
    return;
  }
  call(r);
}

void StandInDriver::writeBlock(platform::Registers& r) {
  if (RealLine* const line = realLineFor(r); line != nullptr && r.esdi != nullptr) [[likely]] {
    answerWriteBlock(*line, r);
    return;
  }
  call(r);
}

void StandInDriver::driverInfo(platform::Registers& r) {
  if (RealLine* const line = realLineFor(r); line != nullptr && r.esdi != nullptr) [[likely]] {
    answerDriverInfo(*line, r);
    return;
  }
  call(r);
}

void StandInDriver::callSetUpPort(LinePort& port, platform::Registers& r) {
  if (!callPacing(port, r)) callAnyPort(r);
}

void StandInDriver::callAnyPort(platform::Registers& r) {
  const std::uint16_t index = r.dx;
  LinePort* port = portFor(index);
  // A port's first pacing call, once set up, is answered as every later one is.
  if (port != nullptr && callPacing(*port, r)) return;
  switch (static_cast<Function>(r.ah())) {
    case Function::kInitialise: {
      const bool ready = port != nullptr && port->initialise();
      r.ax = ready ? abi::kInitialised : 0;
      if (ready) {
        open_[index] = true;
        watchLineSignals();
      } else {
        refusal_ = port != nullptr ? port->refusal() : std::string_view("no such kind of line");
        if (onRefusal_) onRefusal_(index);
      }
      break;
    }
    case Function::kRequestStatus:
    case Function::kWriteBlock:
    case Function::kDriverInfo:
      r.ax = 0;  // no line behind the port, or no buffer to read or fill
      break;
    case Function::kDeinitialise:
      if (port != nullptr) port->deinitialise();
      if (index < kStandInPorts && open_[index]) {
        open_[index] = false;
        if (std::find(open_.begin(), open_.end(), true) == open_.end()) unwatchLineSignals();
      }
      break;
    default:
      break;  // not a call the door makes; registers are left as they came
  }
}

void StandInDriver::abandonAll() {
  // Once watched, a signal that arrived earlier (the one that ended the run, say) still counts.
  watchLineSignals();
  for (std::size_t i = 0; i < kStandInPorts; ++i) {
    if (ports_[i] != nullptr) ports_[i]->abandon();
    open_[i] = false;
  }
  unwatchLineSignals();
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
