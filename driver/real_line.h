#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/byte_ring.h"
#include "driver/line_endpoint.h"
#include "driver/stand_in.h"

namespace driver {

/// What a real line's setting names, and its options.
struct RealLineSettings {
  enum class Kind { device, descriptor, tcp };
  Kind kind = Kind::device;
  std::string device;   ///< a tty's path
  int descriptor = -1;  ///< fd:N, a descriptor the door inherited
  std::string host;     ///< tcp:HOST:PORT
  std::string port;
  /// size=N: the driver's output buffer. Large enough that a fast line gets its bytes in writes
  /// of kilobytes and a socket keeps enough in flight for a caller far away; small enough that
  /// the door still paces against it. Memory is no concern here, as it was for DOS drivers.
  std::uint16_t size = 16384;
  bool telnet = false;  ///< telnet: each 0xFF data byte goes out doubled
  bool clocal = false;  ///< clocal: no modem control, the carrier counts as present
};

/// Reads a real line's setting: a device path, fd:N or tcp:HOST:PORT, each optionally followed
/// by comma-separated options. Nothing, with problem set, when it is malformed; also nothing,
/// with problem empty, when value names no real line at all.
std::optional<RealLineSettings> parseRealLineSetting(std::string_view value, std::string& problem);

/// Makes the operating system's endpoint for settings.
std::unique_ptr<LineEndpoint> makeLineEndpoint(const RealLineSettings& settings);

/// The stand-in driver over a real line: it queues what the door writes in a buffer of its own
/// and moves it on to the kernel as fast as the line takes it, never blocking the door. When a
/// call can make no progress it sleeps a short while in the endpoint before it answers, so a
/// door polling a slow line sleeps instead of spinning.
class RealLine final : public LinePort {
 public:
  /// The line that setting name with value describes; nullptr when value names no real line;
  /// a malformed setting ends the run with a message that names the setting.
  static std::unique_ptr<RealLine> fromSetting(const char* name, std::string_view value);

  RealLine(const RealLineSettings& settings, std::unique_ptr<LineEndpoint> endpoint);
  ~RealLine() override;
  RealLine(const RealLine&) = delete;
  RealLine& operator=(const RealLine&) = delete;

  bool initialise() override;
  std::uint16_t status() override;
  std::uint16_t writeBlock(const std::uint8_t* data, std::uint16_t count) override;
  std::uint16_t driverInfo(std::uint8_t* record, std::uint16_t capacity) override;
  void deinitialise() override;
  void abandon() override;
  [[nodiscard]] std::string_view refusal() const override { return refusal_; }

  /// How long a call that can make no progress sleeps at most: waiting for room, and waiting
  /// for the kernel to finish sending.
  static constexpr int kRoomWaitMs = 50;
  static constexpr int kSentWaitMs = 5;
  /// How long a carrier seen present is taken as present without asking the line again.
  static constexpr std::chrono::milliseconds kCarrierRecheck{2};

 private:
  /// Moves queued bytes on to the kernel; true when any moved.
  bool moveOn();
  /// Whether the caller is there, asked of the line at most every kCarrierRecheck.
  bool carrier();
  /// Sleeps in the endpoint until the line may take more (forRoom) or has sent more, then moves
  /// bytes on.
  void pause(bool forRoom);

  RealLineSettings settings_;
  std::unique_ptr<LineEndpoint> endpoint_;
  ByteRing ring_;
  bool open_ = false;
  bool statusPolled_ = false;  // the last call was 03h
  bool waiting_ = false;       // 1Bh has been asked since the last write
  bool carrierKnown_ = false;
  bool carrierPresent_ = false;
  std::chrono::steady_clock::time_point carrierSeenAt_;
  std::string refusal_;
};

}  // namespace driver
