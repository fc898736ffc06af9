#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/byte_ring.h"
#include "driver/line_port.h"
#include "platform/handle.h"

namespace driver {

/// The options of a simulated line, written "sim:" and then comma-separated options.
struct SimSettings {
  std::uint16_t size = 1024;            ///< size=N: the output buffer size reported.
  std::optional<std::uint32_t> drain;   ///< drain=N: bytes sent before each call; unset: all.
  std::optional<std::uint32_t> hangup;  ///< hangup=N: carrier present for the first N 03h calls.
  bool refuse = false;                  ///< refuse: 04h fails.
  bool noinfo = false;                  ///< noinfo: 1Bh writes nothing into the record.
  std::string outPath;                  ///< out=PATH: every byte that leaves is appended here.
};

/// Reads the options after "sim:". On a malformed option returns nothing and says why in
/// problem.
std::optional<SimSettings> parseSimSettings(std::string_view options, std::string& problem);

/// A line that exists only in this process: it queues what the door writes in an output buffer
/// of the configured size and, before it answers any call, sends queued bytes on (to the out
/// file when there is one), oldest first.
class SimLine final : public LinePort {
 public:
  /// The line that setting name with the given options describes; a malformed option or an out
  /// file that cannot be opened ends the run with a message that names the setting.
  static std::unique_ptr<SimLine> fromSetting(const char* name, std::string_view options);

  /// out: where leaving bytes are appended, or kNoHandle; the line owns it.
  SimLine(const SimSettings& settings, platform::Handle out);
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;
  ~SimLine() override;

  bool initialise() override;
  std::uint16_t status() override;
  std::uint16_t writeBlock(const std::uint8_t* data, std::uint16_t count) override;
  std::uint16_t driverInfo(std::uint8_t* record, std::uint16_t capacity) override;
  void deinitialise() override;

 private:
  void sendQueued();

  SimSettings settings_;
  platform::Handle out_;
  ByteRing ring_;  // the output buffer, of the configured size
  std::uint64_t statusCalls_ = 0;
};

}  // namespace driver
