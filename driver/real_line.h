#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/byte_ring.h"
#include "driver/gather_timer.h"
#include "driver/line_endpoint.h"
#include "driver/line_lock.h"
#include "driver/line_setting.h"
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

/// Reads a real line's setting: a device path, fd:N or tcp:HOST:PORT, each optionally followed
/// by comma-separated options. Nothing, with problem set, when it is malformed; also nothing,
/// with problem empty, when value names no real line at all.
std::optional<RealLineSettings> parseRealLineSetting(std::string_view value, std::string& problem);

/// Makes the operating system's endpoint for settings.
std::unique_ptr<LineEndpoint> makeLineEndpoint(const RealLineSettings& settings);

/// Makes the timer that moves gathered bytes on; tests pass one they fire themselves.
using GatherTimerMaker = std::unique_ptr<GatherTimer> (*)(std::function<void()> flush);

/// The stand-in driver over a real line: it queues what the door writes in a buffer of its own
/// and moves it on to the kernel as the line takes it. The door never sleeps in a call that
/// can make progress; when one can make none, the driver sleeps on the line's events.
///
/// The door's calls come in a fixed order, and the driver reads the door's intent from it:
/// - 19h queues a block. It never sleeps. The block goes to the kernel at once when nothing
///   was gathered; else it joins what is gathered, which leaves in one write once half the
///   buffer is queued counting a block like it (the door would wait for room from there), or
///   at the latest GatherTimer::kGatherTime later. After a sleep for room, too, bytes were
///   sent a moment ago, and the next blocks gather.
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
           GatherTimerMaker makeTimer = makeGatherThread);
  ~RealLine() override;
  RealLine(const RealLine&) = delete;
  RealLine& operator=(const RealLine&) = delete;

  bool initialise() override;
  std::uint16_t status() override;
  std::uint16_t writeBlock(const std::uint8_t* data, std::uint16_t count) override;
  std::uint16_t driverInfo(std::uint8_t* record, std::uint16_t capacity) override;
  /// The pacing calls as the driver makes them, inline in its dispatch: each leaves its answer
  /// where the caller says, so that a common path makes no call and the whole way is a tail call.
  [[gnu::always_inline]] inline void status(std::uint16_t& word);
  [[gnu::always_inline]] inline void writeBlock(const std::uint8_t* data, std::uint16_t count,
                                                std::uint16_t& taken);
  [[gnu::always_inline]] inline void driverInfo(std::uint8_t* record, std::uint16_t capacity,
                                                std::uint16_t& written);
  void deinitialise() override;
  void abandon() override;
  [[nodiscard]] std::string_view refusal() const override { return refusal_; }

  /// The GatherTimer's work: hands what is gathered to the kernel, unless the door is in a
  /// call, which then moves the bytes itself.
  void flushGathered();

 private:
  /// The door's last call, from which the next one's meaning follows.
  enum class LastCall { other, write, driverInfo, status };
  /// Holds the lock for one of the door's calls.
  class Call;

  // Each of the door's pacing calls has a common path that takes the lock only if it is free,
  // answers from what the driver knows and makes no call; everything else goes the whole way,
  // with the lock already taken (held) or not.
  [[gnu::noinline]] void statusInFull(bool held, std::uint16_t& word);
  [[gnu::noinline]] void writeBlockInFull(bool held, const std::uint8_t* data, std::uint16_t count,
                                          std::uint16_t& taken);
  [[gnu::noinline]] void driverInfoInFull(bool held, std::uint8_t* record, std::uint16_t capacity,
                                          std::uint16_t& written);
  /// Ends a common path's call, its answer given: lets go of the lock.
  void leaveCall() {
    std::uint32_t was = 0;
    if (!lock_.release(was)) [[unlikely]]
      leaveMarkedCall(was);
  }
  /// leaveCall() when the lock was slept on or a flush turned away meanwhile.
  [[gnu::noinline]] void leaveMarkedCall(std::uint32_t was);
  /// True when keepQueuedMoving() has a flush to arrange.
  [[nodiscard]] bool flushDue() const {
    // The flag first: while a flush is arranged, as on the common paths, the buffer's count is
    // then read once, after it, rather than again for the answer.
    return !flushArranged_.load(std::memory_order_relaxed) && !ring_.empty();
  }

  /// Hands queued bytes to the kernel without sleeping; true when any went.
  bool sendQueued();
  /// Sleeps until the line has taken some of the queued bytes (or hangs up, or a signal
  /// arrives), then hands over what else it takes.
  void sendQueuedWaiting();
  /// The door waits for room: the queued bytes move on, and when none can, the driver sleeps.
  void sendQueuedOrWait();
  /// What a send of which the kernel took sent bytes says of the carrier.
  void sawSend(std::size_t sent);
  /// Whether the caller is there: asked of the line only after something happened to it.
  bool carrier();
  /// True when the buffer is empty and the kernel has sent all it was given; in a drain the
  /// kernel is asked, elsewhere the answer may be what the driver already knows.
  bool allSent(bool drain);
  /// True while a block may go at once rather than gather: the first few after the port opens,
  /// before the timer's thread runs.
  [[nodiscard]] bool mayGoAtOnce() const { return idleSends_ < kIdleSends && !timer_->running(); }
  /// After every call: queued bytes get a flush at the latest kGatherTime from now. Costs a
  /// few loads while one is arranged.
  void keepQueuedMoving() {
    if (open_ && flushDue()) arrangeFlush();
  }
  [[gnu::noinline]] void arrangeFlush();
  /// Opens or closes the port, and with it the common paths' limits that follow from that.
  void setOpen(bool open);
  /// Arranges a flush again after one found the door in a call; outside the lock.
  void arrangeTurnedAwayFlush();

  RealLineSettings settings_;
  std::unique_ptr<LineEndpoint> endpoint_;
  ByteRing ring_;
  std::unique_ptr<GatherTimer> timer_;
  // The door's thread and the timer's both reach the buffer and the endpoint.
  LineLock lock_;
  // A flush is arranged: set as the door arms the timer, cleared as the flush starts or is
  // taken back. A call ends without asking the timer while it is.
  std::atomic<bool> flushArranged_{false};
  bool open_ = false;
  // A block joins what is gathered on the common path while the queue stays under this: half
  // the buffer while the port is open, and 0 (never) while it is closed or with telnet, whose
  // doubling is the full path's.
  std::size_t joinLimit_ = 0;
  LastCall last_ = LastCall::other;
  // The kernel took less than it was offered at the last try: what is queued waits for room,
  // not for more to gather, and the door's next wait sleeps without offering it again.
  bool kernelFull_ = false;
  // The kernel was seen holding nothing, and nothing was sent since.
  bool kernelSeenSent_ = false;
  // The carrier as last asked, and whether anything (a send, a sleep) happened since; always
  // stale while the port is closed.
  bool carrierPresent_ = false;
  bool carrierStale_ = true;
  // Blocks sent at once after the port opened while gathering would have needed the timer's
  // thread; a few lines' worth of them at most.
  static constexpr int kIdleSends = 8;
  int idleSends_ = 0;
  std::string refusal_;
  // The record the door reads after every block, as writeDriverInfo() fills it, but for the
  // output buffer's free count: the only field that changes.
  std::array<std::uint8_t, driver_info::rec::kDoorSize> doorRecord_{};
};

// The pacing calls' common paths are inline, so that the driver's dispatch costs no further call.

inline void RealLine::status(std::uint16_t& word) {
  if (!lock_.takeIfFree()) [[unlikely]]
    return statusInFull(false, word);
  // The door watching the carrier while it paces: all of it is known, and nothing is due. A
  // closed port's carrier is never known.
  if (last_ == LastCall::status || carrierStale_ || flushDue()) [[unlikely]]
    return statusInFull(true, word);
  last_ = LastCall::status;
  word = lineStatusWord(carrierPresent_, ring_.empty() && kernelSeenSent_, ring_.room() > 0);
  leaveCall();
}

inline void RealLine::writeBlock(const std::uint8_t* data, std::uint16_t count,
                                 std::uint16_t& taken) {
  if (!lock_.takeIfFree()) [[unlikely]]
    return writeBlockInFull(false, data, count, taken);
  // The block joins what is gathered, a flush is arranged, and with a block like it the buffer
  // is still under half full (a limit that a closed port or a telnet line never meets). A block
  // longer than a line, or one that reaches the buffer's end, is copied the whole way.
  if (ring_.empty() || ring_.queued() + std::size_t{2} * count >= joinLimit_ ||
      !flushArranged_.load(std::memory_order_relaxed)) [[unlikely]] {
    return writeBlockInFull(true, data, count, taken);
  }
  last_ = LastCall::write;
  ring_.append(data, count);
  taken = count;
  leaveCall();
}

inline void RealLine::driverInfo(std::uint8_t* record, std::uint16_t capacity,
                                 std::uint16_t& written) {
  if (!lock_.takeIfFree()) [[unlikely]]
    return driverInfoInFull(false, record, capacity, written);
  // The door's look at the room its block left, or at a buffer with nothing to move: answered
  // as the buffer stands, which is also all a closed port has to say.
  if (capacity != driver_info::rec::kDoorSize || (last_ != LastCall::write && !ring_.empty()) ||
      flushDue()) [[unlikely]] {
    return driverInfoInFull(true, record, capacity, written);
  }
  last_ = LastCall::driverInfo;
  std::memcpy(record, doorRecord_.data(), doorRecord_.size());
  driver_info::putWord(record, driver_info::rec::kOutputFree,
                       static_cast<std::uint16_t>(ring_.room()));
  written = driver_info::rec::kDoorSize;
  leaveCall();
}

}  // namespace driver
