#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/byte_ring.h"
#include "driver/line_clock.h"
#include "driver/line_endpoint.h"
#include "driver/line_port.h"
#include "platform/handle.h"

namespace driver {

/// What a real line's setting names, and its options.
struct RealLineSettings {
  enum class Kind { device, descriptor, tcp, unixSocket };
  Kind kind = Kind::device;
  std::string device;                                 ///< a tty's path, or unix:PATH's
  platform::Handle descriptor = platform::kNoHandle;  ///< fd:N, a handle the door inherited
  std::string host;                                   ///< tcp:HOST:PORT
  std::string port;
  /// size=N: the driver's output buffer, by default the most its 16-bit counts can report. A
  /// fast line (a socket, a pty, which is what BBS software lends) then gets its bytes in writes
  /// of 32 KiB, each of which wakes the caller's side once, and a socket keeps enough in flight
  /// for a caller far away; the only door that reads these counts, this one, compares them
  /// unsigned. Memory is no concern here, as it was for DOS drivers; a slow serial line may want
  /// less, so that the local screen stays nearer the caller.
  std::uint16_t size = 65535;
  bool telnet = false;  ///< telnet: each 0xFF data byte goes out doubled
  bool clocal = false;  ///< clocal: no modem control, the carrier counts as present
};

/// True when value (up to its options) names a serial port or tty by the system's own name: a
/// path on Linux ("/dev/ttyS0"), COMn or \\.\COMn on Windows.
bool namesLineDevice(std::string_view value);

/// Reads a real line's setting: a device path, fd:N, tcp:HOST:PORT or unix:PATH, each optionally
/// followed by comma-separated options. Nothing, with problem set, when it is malformed; also
/// nothing, with problem empty, when value names no real line at all.
std::optional<RealLineSettings> parseRealLineSetting(std::string_view value, std::string& problem);

/// Makes the operating system's endpoint for settings.
std::unique_ptr<LineEndpoint> makeLineEndpoint(const RealLineSettings& settings);

/// How long gathered bytes may wait for a call to send them: long enough that a door sending
/// lines as fast as it can fills half a buffer first (a kilobyte takes it well under a
/// millisecond), short enough that the caller sees a slowly made text line by line.
inline constexpr std::chrono::milliseconds kGatherTime{20};

/// The stand-in driver over a real line: it queues what the door writes in a buffer of its own
/// and moves it on to the kernel as the line takes it. The door never sleeps in a call that
/// can make progress; when one can make none, the driver sleeps on the line's events.
///
/// It reads the door's intent from the order of its calls (platform/fossil_interface.h):
/// - 19h queues a block. It never sleeps. The block goes to the kernel at once when nothing is
///   queued and nothing left in the last kGatherTime; else it joins what is gathered, which
///   leaves in one write once half the buffer is queued counting a block like it (the door
///   would wait for room from there), or before the block once its oldest byte has waited
///   kGatherTime. The calls that come after a block come within moments of it, and every
///   other place the door waits is a wait for room, a drain or a watch, each of which sends
///   what is gathered: so no byte waits much longer than kGatherTime, whatever the door does.
/// - 1Bh after 19h is the door's first look at the room its block left: answered as the
///   buffer stands.
/// - 03h after 1Bh is the door watching the carrier while it paces: answered from what the
///   driver knows, without asking the line unless something happened since it last did. Its
///   output-empty bit, which only a drain goes by, is what the driver knows too.
/// - 1Bh after 03h (or after anything but 19h) is the door waiting for room: the queued bytes
///   move on and, when none can, the driver sleeps until the line takes some, hangs up or a
///   signal arrives. When the kernel refused part of the last offer, the driver sleeps without
///   offering the bytes again, and the sleep's one write takes them: a tty's sleeps until the
///   line has taken them all, as a blocking write does.
/// - 03h after 03h is the drain, or the door watching the carrier while it waits for something
///   else (a text source that stalls): the line is asked about the carrier, the bytes move on
///   and, when none can, or the kernel still holds some, the driver sleeps until more may leave
///   or have left.
/// - 05h releases the line after the last bytes had their chance.
class RealLine final : public LinePort {
 public:
  /// The line that setting name with value describes; nullptr when value names no real line;
  /// a malformed setting ends the run with a message that names the setting.
  static std::unique_ptr<RealLine> fromSetting(const char* name, std::string_view value);

  RealLine(const RealLineSettings& settings, std::unique_ptr<LineEndpoint> endpoint,
           LineClock clock = &coarseNow);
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

 private:
  /// The door's last call, from which the next one's meaning follows.
  enum class LastCall { other, write, driverInfo, status };

  /// Hands queued bytes to the kernel without sleeping; true when any went.
  bool sendQueued();
  /// Sends what is gathered once its oldest byte has waited kGatherTime by now.
  void sendIfDue(LineTime now);
  /// Sleeps until the line has taken some of the queued bytes (or hangs up, or a signal
  /// arrives), then hands over what else it takes.
  void sendQueuedWaiting();
  /// The door waits for room: the queued bytes move on, and when none can, the driver sleeps.
  void sendQueuedOrWait();
  /// What a send of which the kernel took sent bytes says of the carrier and of the time.
  void sawSend(std::size_t sent);
  /// Whether the caller is there: asked of the line only after something happened to it.
  bool carrier();
  /// True when the buffer is empty and the kernel has sent all it was given; in a drain the
  /// kernel is asked, elsewhere the answer may be what the driver already knows.
  bool allSent(bool drain);
  /// Queues what fits of the block, doubling each 0xFF on a telnet line; returns how many of
  /// the block's bytes were taken.
  std::uint16_t queue(const std::uint8_t* data, std::uint16_t count);

  RealLineSettings settings_;
  std::unique_ptr<LineEndpoint> endpoint_;
  ByteRing ring_;
  LineClock clock_;
  bool open_ = false;
  LastCall last_ = LastCall::other;
  // When the oldest queued byte was queued (or last offered in vain), and when the kernel last
  // took bytes.
  LineTime oldestAt_{};
  LineTime lastSentAt_{};
  // The kernel took less than it was offered at the last try: what is queued waits for room,
  // not for more to gather, and the door's next wait sleeps without offering it again.
  bool kernelFull_ = false;
  // The kernel was seen holding nothing, and nothing was sent since.
  bool kernelSeenSent_ = false;
  // The carrier as last asked, and whether anything (a send, a sleep) happened since; always
  // stale while the port is closed.
  bool carrierPresent_ = false;
  bool carrierStale_ = true;
  std::string refusal_;
};

}  // namespace driver
