#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/int14.h"

namespace driver {

/// The highest number of ports the stand-in driver serves (indexes 0..127).
inline constexpr std::uint16_t kStandInPorts = 128;

/// What a stand-in reports of its buffers in the driver information record.
struct BufferReport {
  std::uint16_t inputSize = 0;
  std::uint16_t inputFree = 0;
  std::uint16_t outputSize = 0;
  std::uint16_t outputFree = 0;
};

/// Writes the driver information record for report into record, at most capacity bytes of it,
/// and returns how many were written.
std::uint16_t writeDriverInfo(std::uint8_t* record, std::uint16_t capacity,
                              const BufferReport& report);

/// One line behind one port index: a simulated line, a tty, a socket. The register decoding is
/// the driver's; a line sees only what each call means.
class LinePort {
 public:
  virtual ~LinePort() = default;
  /// 04h: true when the port is ready for use.
  virtual bool initialise() = 0;
  /// 03h: the status word (AH line status, AL modem status).
  virtual std::uint16_t status() = 0;
  /// 19h: queues what fits of [data, data + count) and returns how many bytes were taken.
  virtual std::uint16_t writeBlock(const std::uint8_t* data, std::uint16_t count) = 0;
  /// 1Bh: fills at most capacity bytes of the information record; returns how many.
  virtual std::uint16_t driverInfo(std::uint8_t* record, std::uint16_t capacity) = 0;
  /// 05h: releases the port.
  virtual void deinitialise() = 0;
  /// The process is ending, with or without 05h: puts back what the port changed on a line
  /// the door did not open, and lets go of the line, also of one kept open through 05h.
  virtual void abandon() {}
  /// Why the last 04h failed, when the line can say.
  [[nodiscard]] virtual std::string_view refusal() const { return {}; }
};

/// Looks up a driver setting by name; nullptr when it is unset.
using SettingLookup = std::function<const char*(const char* name)>;

/// The stand-in FOSSIL driver: port index n stands for the line that setting BRIVET_COM<n+1>
/// names, set up at the first call on that port; with no setting, the serial port /dev/ttyS<n>,
/// as Linux names the PC's ports. A setting that names no kind of line this driver has refuses
/// initialisation and answers every other call with zero. While a port is open, SIGHUP and
/// SIGTERM make its carrier count as lost.
class StandInDriver final : public platform::FossilDriver {
 public:
  explicit StandInDriver(SettingLookup lookup);
  void call(platform::Registers& r) override;
  [[nodiscard]] std::string_view refusalReason() const override { return refusal_; }
  /// Lets go of every port as the process ends: those still open and those a release kept
  /// open. SIGHUP and SIGTERM are watched meanwhile, so that either cuts a last wait short.
  void abandonAll();

 private:
  LinePort* portFor(std::uint16_t index);
  /// Sets up the line behind index, once. Kept out of portFor(), which every call goes through:
  /// the names it builds would make each call pay for their set-up.
  [[gnu::noinline]] void configure(std::uint16_t index);

  SettingLookup lookup_;
  std::array<std::unique_ptr<LinePort>, kStandInPorts> ports_;
  std::array<bool, kStandInPorts> configured_{};
  std::array<bool, kStandInPorts> open_{};
  std::string refusal_;
};

/// Makes the line that setting value names; nullptr when it names no kind of line this driver
/// has. A malformed setting of a known kind ends the run with a message naming the setting.
std::unique_ptr<LinePort> makeLinePort(const char* name, std::string_view value);

}  // namespace driver
