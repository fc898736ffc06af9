#include "platform/stand_in.h"

#include <algorithm>
#include <string>

#include "platform/line_setting.h"
#include "platform/line_signals.h"
#include "platform/real_line.h"
#include "platform/sim_line.h"

namespace platform {

namespace {

constexpr std::uint16_t kInitialised = 0x1954;

// Field offsets of the driver information record; the stand-ins fill the whole 19 bytes.
constexpr std::uint16_t kRecordSize = 19;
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
  putWord(full, 0, kRecordSize);
  full[2] = kRevisionLevel;
  full[3] = kDriverRevision;
  // Offsets 4..7: far pointer to an identification text, which a stand-in cannot give; zero.
  putWord(full, 8, report.inputSize);
  putWord(full, 10, report.inputFree);
  putWord(full, 12, report.outputSize);
  putWord(full, 14, report.outputFree);
  full[16] = kScreenWidth;
  full[17] = kScreenHeight;
  full[18] = 0;  // baud rate code: unknown
  const std::uint16_t count = capacity < kRecordSize ? capacity : kRecordSize;
  for (std::uint16_t i = 0; i < count; ++i) record[i] = full[i];
  return count;
}

StandInDriver::StandInDriver(SettingLookup lookup) : lookup_(std::move(lookup)) {}

LinePort* StandInDriver::portFor(std::uint16_t index) {
  if (index >= kStandInPorts) return nullptr;
  if (!configured_[index]) {
    configured_[index] = true;
    const std::string name = "BRIVET_COM" + std::to_string(index + 1);
    const char* value = lookup_(name.c_str());
    const std::string serialPort = "/dev/ttyS" + std::to_string(index);
    ports_[index] = makeLinePort(name.c_str(), value != nullptr ? value : serialPort.c_str());
  }
  return ports_[index].get();
}

void StandInDriver::call(Registers& r) {
  const std::uint16_t index = r.dx;
  LinePort* port = portFor(index);
  switch (r.ah()) {
    case 0x04: {
      const bool ready = port != nullptr && port->initialise();
      r.ax = ready ? kInitialised : 0;
      if (ready) {
        open_[index] = true;
        watchLineSignals();
      } else {
        refusal_ = port != nullptr ? port->refusal() : std::string_view("no such kind of line");
      }
      break;
    }
    case 0x03:
      r.ax = port != nullptr ? port->status() : 0;
      // The BBS hanging up, or telling the door to go, is a lost carrier.
      if (lineSignalled()) r.ax &= static_cast<std::uint16_t>(~kModemCarrier);
      break;
    case 0x19:
      r.ax = port != nullptr && r.esdi != nullptr ? port->writeBlock(r.esdi, r.cx) : 0;
      break;
    case 0x1B:
      r.ax = port != nullptr && r.esdi != nullptr ? port->driverInfo(r.esdi, r.cx) : 0;
      break;
    case 0x05:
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
  for (std::size_t i = 0; i < kStandInPorts; ++i) {
    if (open_[i] && ports_[i] != nullptr) ports_[i]->abandon();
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

}  // namespace platform
