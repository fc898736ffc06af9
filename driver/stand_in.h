#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "driver/line_port.h"
#include "platform/int14_stand_in.h"

namespace driver {

/// The highest number of ports the stand-in driver serves (indexes 0..127).
inline constexpr std::uint16_t kStandInPorts = 128;

/// Looks up a driver setting by name; nullptr when it is unset.
using SettingLookup = std::function<const char*(const char* name)>;

/// Told the port index of an 04h that was refused; refusalReason() says why, when it can.
using RefusalNotice = std::function<void(std::uint16_t index)>;

/// The stand-in FOSSIL driver: port index n stands for the line that setting BRIVET_COM<n+1>
/// names, set up at the first 04h on that port; with no setting, the serial port /dev/ttyS<n>,
/// as Linux names the PC's ports. A setting that names no kind of line this driver has refuses
/// initialisation and answers every other call with zero. From the first port opened on, SIGHUP
/// and SIGTERM make the carrier count as lost.
class StandInDriver final : public platform::FossilDriver {
 public:
  explicit StandInDriver(SettingLookup lookup, RefusalNotice onRefusal = {});
  void call(platform::Registers& r) override;
  [[nodiscard]] std::string_view refusalReason() const override { return refusal_; }
  /// Lets go of every port as the process ends: those still open and those a release kept
  /// open.
  void abandonAll();

 private:
  /// The line behind index; nullptr when there is none, or none yet.
  [[nodiscard]] LinePort* portFor(std::uint16_t index) const;
  /// Sets up the line behind index from its setting, once.
  void configure(std::uint16_t index);
  void initialise(std::uint16_t index, platform::Registers& r);
  void deinitialise(LinePort* port, std::uint16_t index);

  SettingLookup lookup_;
  RefusalNotice onRefusal_;
  std::array<std::unique_ptr<LinePort>, kStandInPorts> ports_;
  std::array<bool, kStandInPorts> configured_{};
  std::array<bool, kStandInPorts> open_{};
  std::string refusal_;
};

/// The setting of a port whose BRIVET_COM<n> is unset: the PC's serial port as the system names
/// it, /dev/ttyS<index> on Linux and COM<index + 1> on Windows.
std::string serialPortSetting(std::uint16_t index);

/// Makes the line that setting value names; nullptr when it names no kind of line this driver
/// has. A malformed setting of a known kind ends the run with a message naming the setting.
std::unique_ptr<LinePort> makeLinePort(const char* name, std::string_view value);

}  // namespace driver
