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
namespace rec = abi::record;
using abi::Function;

// The stand-ins fill the whole record.
constexpr std::uint16_t kRecordSize = rec::kFullSize;
constexpr std::uint8_t kRevisionLevel = 5;
constexpr std::uint8_t kDriverRevision = 0;
constexpr std::uint8_t kScreenWidth = 80;
constexpr std::uint8_t kScreenHeight = 25;

void putWord(std::array<std::uint8_t, kRecordSize>& record, std::size_t at, std::uint16_t value) {
  record[at] = static_cast<std::uint8_t>(value & 0xFF);
  record[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::uint16_t writeDriverInfo(std::uint8_t* record, std::uint16_t capacity,
                              const BufferReport& report) {
  std::array<std::uint8_t, kRecordSize> full{};
  putWord(full, rec::kStructSize, kRecordSize);
  full[rec::kSpecRevision] = kRevisionLevel;
  full[rec::kDriverRevision] = kDriverRevision;
  // The far pointer to an identification text, which a stand-in cannot give, stays zero.
  putWord(full, rec::kInputSize, report.inputSize);
  putWord(full, rec::kInputFree, report.inputFree);
  putWord(full, rec::kOutputSize, report.outputSize);
  putWord(full, rec::kOutputFree, report.outputFree);
  full[rec::kScreenWidth] = kScreenWidth;
  full[rec::kScreenHeight] = kScreenHeight;
  full[rec::kBaudCode] = 0;  // unknown
  const std::uint16_t count = capacity < kRecordSize ? capacity : kRecordSize;
  std::memcpy(record, full.data(), count);
  return count;
}

StandInDriver::StandInDriver(SettingLookup lookup) : lookup_(std::move(lookup)) {}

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
}

void StandInDriver::call(platform::Registers& r) {
  const std::uint16_t index = r.dx;
  LinePort* port = portFor(index);
  switch (static_cast<Function>(r.ah())) {
    case Function::kInitialise: {
      const bool ready = port != nullptr && port->initialise();
      r.ax = ready ? abi::kInitialised : 0;
      if (ready) {
        open_[index] = true;
        watchLineSignals();
      } else {
        refusal_ = port != nullptr ? port->refusal() : std::string_view("no such kind of line");
      }
      break;
    }
    case Function::kRequestStatus:
      r.ax = port != nullptr ? port->status() : 0;
      // The BBS hanging up, or telling the door to go, is a lost carrier.
      if (lineSignalled()) r.ax &= static_cast<std::uint16_t>(~abi::kStatusCarrier);
      break;
    case Function::kWriteBlock:
      r.ax = port != nullptr && r.esdi != nullptr ? port->writeBlock(r.esdi, r.cx) : 0;
      break;
    case Function::kDriverInfo:
      r.ax = port != nullptr && r.esdi != nullptr ? port->driverInfo(r.esdi, r.cx) : 0;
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
