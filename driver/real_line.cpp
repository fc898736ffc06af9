#include "driver/real_line.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "driver/line_setting.h"
#include "platform/process.h"

namespace driver {

namespace {

constexpr std::uint8_t kTelnetIac = 0xFF;

// The path, descriptor or address before the options, which start at the first comma.
std::string_view takeTarget(std::string_view& value) {
  const auto comma = value.find(',');
  const std::string_view target = value.substr(0, comma);
  value = comma == std::string_view::npos ? std::string_view() : value.substr(comma);
  return target;
}

bool readTarget(std::string_view value, RealLineSettings& settings, std::string& problem) {
  if (value.starts_with("fd:")) {
    std::uint32_t fd = 0;
    if (!readSettingNumber(value.substr(3), 0, std::numeric_limits<int>::max(), fd)) {
      problem = "fd: needs a descriptor number";
      return false;
    }
    settings.kind = RealLineSettings::Kind::descriptor;
    settings.descriptor = static_cast<int>(fd);
    return true;
  }
  if (value.starts_with("tcp:")) {
    const std::string_view address = value.substr(4);
    const auto colon = address.rfind(':');
    std::string_view host = address.substr(0, colon == std::string_view::npos ? 0 : colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);  // an IPv6 address in brackets
    }
    std::uint32_t port = 0;
    if (colon == std::string_view::npos || host.empty() ||
        !readSettingNumber(address.substr(colon + 1), 1, 0xFFFF, port)) {
      problem = "tcp: needs HOST:PORT with a port from 1 to 65535";
      return false;
    }
    settings.kind = RealLineSettings::Kind::tcp;
    settings.host = host;
    settings.port = std::to_string(port);
    return true;
  }
  settings.kind = RealLineSettings::Kind::device;
  settings.device = value;
  return true;
}

}  // namespace

std::optional<RealLineSettings> parseRealLineSetting(std::string_view value, std::string& problem) {
  problem.clear();
  if (!value.starts_with('/') && !value.starts_with("fd:") && !value.starts_with("tcp:")) {
    return std::nullopt;
  }
  RealLineSettings settings;
  if (!readTarget(takeTarget(value), settings, problem)) return std::nullopt;
  if (!value.empty()) {
    value.remove_prefix(1);  // the comma before the options
    if (value.empty()) {
      problem = "a comma with no option after it";
      return std::nullopt;
    }
  }
  while (!value.empty()) {
    LineOption option;
    if (!nextLineOption(value, option, problem)) return std::nullopt;
    if (option.key == "size" && option.hasValue) {
      if (!readBufferSize(option.value, settings.size, problem)) return std::nullopt;
    } else if (option.key == "telnet" && !option.hasValue) {
      settings.telnet = true;
    } else if (option.key == "clocal" && !option.hasValue) {
      settings.clocal = true;
    } else {
      problem = unknownOptionProblem(option);
      return std::nullopt;
    }
  }
  return settings;
}

std::unique_ptr<RealLine> RealLine::fromSetting(const char* name, std::string_view value) {
  std::string problem;
  const std::optional<RealLineSettings> settings = parseRealLineSetting(value, problem);
  if (!settings) {
    if (problem.empty()) return nullptr;
    platform::failWithError(
        std::string(name) + ": " + problem +
        " (a device path, fd:N or tcp:HOST:PORT, then options size=N, telnet, clocal).");
  }
  return std::make_unique<RealLine>(*settings, makeLineEndpoint(*settings));
}

// With telnet, a doubled 0xFF must fit in an empty buffer, or it could never be taken.
RealLine::RealLine(const RealLineSettings& settings, std::unique_ptr<LineEndpoint> endpoint,
                   GatherTimerMaker makeTimer)
    : settings_(settings),
      endpoint_(std::move(endpoint)),
      ring_(settings.telnet ? std::max<std::size_t>(settings.size, 2) : settings.size),
      timer_(makeTimer([this] { flushGathered(); })) {
  const auto size = static_cast<std::uint16_t>(ring_.capacity());
  writeDriverInfo(doorRecord_.data(), driver_info::rec::kDoorSize, {size, size, size, size});
}

RealLine::~RealLine() { abandon(); }

class RealLine::Call {
 public:
  /// Takes the lock, or with held keeps the one the caller took.
  explicit Call(RealLine& line, bool held = false) : line_(line) {
    if (!held) line_.lock_.lock();
  }
  ~Call() {
    if (line_.lock_.unlock()) line_.arrangeTurnedAwayFlush();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  RealLine& line_;
};

bool RealLine::initialise() {
  const Call call(*this);
  last_ = LastCall::other;
  if (open_) return true;
  refusal_.clear();
  setOpen(endpoint_->open(refusal_));
  kernelFull_ = false;
  kernelSeenSent_ = false;
  carrierStale_ = true;
  idleSends_ = 0;
  return open_;
}

bool RealLine::sendQueued() {
  bool moved = false;
  while (!ring_.empty()) {
    const RingPieces oldest = ring_.oldest(endpoint_->kernelRoom());
    const std::size_t offered = oldest.size();
    const std::size_t sent = offered > 0 ? endpoint_->send(oldest) : 0;
    sawSend(sent);
    ring_.pop(sent);
    moved = moved || sent > 0;
    kernelSeenSent_ = kernelSeenSent_ && sent == 0;
    // Asking again now would only be refused: the rest waits for the kernel to make room.
    kernelFull_ = sent < offered || offered == 0;
    if (kernelFull_) break;
  }
  return moved;
}

void RealLine::sendQueuedWaiting() {
  // Asleep in the line, the door moves its bytes itself: a flush meanwhile would only wake a
  // thread to find the door in a call. The call's end arranges the next one.
  flushArranged_.store(false, std::memory_order_relaxed);
  timer_->cancel();
  const std::size_t sent = endpoint_->sendWaiting(ring_.oldest(ring_.queued()));
  ring_.pop(sent);
  // However long it slept first: a pty paced by its caller costs no look at the carrier per
  // wake-up.
  sawSend(sent);
  kernelSeenSent_ = kernelSeenSent_ && sent == 0;
  kernelFull_ = false;
  sendQueued();
  // Bytes went just now, as after a block sent at once: the next blocks gather into one offer
  // of what room the line has left, rather than a small block taking it alone.
  if (sent > 0 && ring_.empty()) timer_->markSent();
}

void RealLine::sendQueuedOrWait() {
  // The kernel refused part of the last offer a moment ago (the door offers, looks and waits in
  // a few microseconds): another offer would only be refused. The sleep's write takes what
  // room there is and sleeps for the rest.
  if (kernelFull_ || !sendQueued()) sendQueuedWaiting();
}

void RealLine::sawSend(std::size_t sent) {
  // A line that shows its end only by refusing a send was there for one it took; after any
  // other send the line is asked. A lost carrier stays lost, since such a line then takes none.
  if (sent > 0 && endpoint_->sendShowsCarrier()) {
    carrierPresent_ = true;
    carrierStale_ = false;
  } else {
    carrierStale_ = true;
  }
}

bool RealLine::carrier() {
  // The line is asked only when a send or a sleep may have shown it gone: a fast line is not
  // slowed by a system call per status call, and a hang-up is seen at the latest with the next
  // write, which the gather timer makes happen within kGatherTime. A lost carrier stays lost.
  if (carrierStale_ && open_) {
    carrierPresent_ = endpoint_->carrier();
    carrierStale_ = false;
  }
  return carrierPresent_;
}

bool RealLine::allSent(bool drain) {
  if (!ring_.empty()) return false;
  // Asked of the kernel at most once after each send, since what it has sent stays sent; and
  // only where the answer decides something, in a drain. Elsewhere a status call costs no
  // system call.
  if (!kernelSeenSent_ && drain) kernelSeenSent_ = endpoint_->kernelSent();
  return kernelSeenSent_;
}

void RealLine::arrangeFlush() {
  flushArranged_.store(true, std::memory_order_relaxed);
  timer_->arm();
}

void RealLine::setOpen(bool open) {
  open_ = open;
  joinLimit_ = open && !settings_.telnet ? ring_.capacity() / 2 : 0;
  if (!open) carrierStale_ = true;
}

void RealLine::arrangeTurnedAwayFlush() {
  // Only the door's thread changes open_, and this is that thread. An empty buffer costs the
  // flush one look.
  if (open_) arrangeFlush();
}

void RealLine::flushGathered() {
  // Cleared before the lock is tried: a call that ends after the try finds the flush turned
  // away and arranges it again, one that ended before it sees no flush arranged.
  flushArranged_.store(false, std::memory_order_relaxed);
  // The door in a call moves its bytes itself, or is asleep in the line until they move.
  if (!lock_.tryLock()) return;
  if (open_ && !ring_.empty()) {
    // Once bytes went, the next ones are gathered again; bytes the kernel had no room for get
    // another try after the same while.
    sendQueued();
    arrangeFlush();
  }
  // No one else tries the lock: the flush is never turned away from its own.
  (void)lock_.unlock();
}

void RealLine::leaveMarkedCall(std::uint32_t was) {
  if (lock_.settle(was)) arrangeTurnedAwayFlush();
}

std::uint16_t RealLine::status() {
  std::uint16_t word = 0;
  status(word);
  return word;
}

std::uint16_t RealLine::writeBlock(const std::uint8_t* data, std::uint16_t count) {
  std::uint16_t taken = 0;
  writeBlock(data, count, taken);
  return taken;
}

std::uint16_t RealLine::driverInfo(std::uint8_t* record, std::uint16_t capacity) {
  std::uint16_t written = 0;
  driverInfo(record, capacity, written);
  return written;
}

void RealLine::statusInFull(bool held, std::uint16_t& word) {
  const Call call(*this, held);
  const LastCall before = std::exchange(last_, LastCall::status);
  if (!open_) {
    word = lineStatusWord(false, ring_.empty(), ring_.room() > 0);
    return;
  }
  // Status after status: the door drains, or waits for something other than the line (a text
  // source that stalls) and watches the carrier meanwhile. No send may come to show a hang-up,
  // so the line itself is asked.
  if (before == LastCall::status) carrierStale_ = true;
  if (before == LastCall::status && carrier()) {
    // The drain: the status bit is the door's only way to know all has left. A call that moved
    // bytes answers at once; one that could move none sleeps first. The door moves the bytes
    // itself from here, so the timer's thread may end meanwhile rather than at the release;
    // bytes still queued when the call ends (the door waits elsewhere) get a flush again.
    flushArranged_.store(false, std::memory_order_relaxed);
    timer_->windDown();
    if (!ring_.empty()) {
      sendQueuedOrWait();
    } else if (!allSent(true)) {
      endpoint_->waitForSent();
      carrierStale_ = true;
      kernelSeenSent_ = endpoint_->kernelSent();
    }
  }
  const bool present = carrier();
  keepQueuedMoving();
  word = lineStatusWord(present, allSent(before == LastCall::status), ring_.room() > 0);
}

void RealLine::writeBlockInFull(bool held, const std::uint8_t* data, std::uint16_t count,
                                std::uint16_t& taken) {
  const Call call(*this, held);
  last_ = LastCall::write;
  if (!open_) {
    taken = 0;
    return;
  }
  if (ring_.room() < (settings_.telnet ? 2U * count : count)) sendQueued();
  // Nothing gathered and nothing sent a moment ago: the caller gets this block at once. While
  // earlier bytes are on their way, blocks gather into writes worth making. The first few
  // blocks after the port opens also go at once, before anything was gathered, whether or not
  // the peer has taken the earlier ones yet: a door that sends a few lines and ends never pays
  // for the timer's thread, and one that sends more gathers from then on.
  const bool toIdleLine = mayGoAtOnce();
  const bool sendAtOnce = ring_.empty() && !kernelFull_ && (!timer_->armed() || toIdleLine);
  if (sendAtOnce && timer_->armed()) ++idleSends_;
  std::uint16_t accepted = 0;
  if (!settings_.telnet) {
    accepted = static_cast<std::uint16_t>(std::min<std::size_t>(count, ring_.room()));
    ring_.append(data, accepted);
  }
  for (; settings_.telnet && accepted < count; ++accepted) {
    const std::uint8_t byte = data[accepted];
    const bool doubled = byte == kTelnetIac;
    if (ring_.room() < (doubled ? 2U : 1U)) break;
    ring_.push(byte);
    if (doubled) ring_.push(byte);
  }
  // Half the buffer queued, counting a block like this one: the door, which keeps room for a
  // block and half the buffer, would wait for room now, and the bytes go instead.
  if (sendAtOnce || (!kernelFull_ && ring_.queued() + count >= ring_.capacity() / 2)) {
    sendQueued();
    // Marks the bytes as on their way, so that the next blocks gather; what the kernel did not
    // take gets its flush below.
    if (sendAtOnce) timer_->markSent();
  }
  keepQueuedMoving();
  taken = accepted;
}

void RealLine::driverInfoInFull(bool held, std::uint8_t* record, std::uint16_t capacity,
                                std::uint16_t& written) {
  const Call call(*this, held);
  const LastCall before = std::exchange(last_, LastCall::driverInfo);
  // After anything but a write the door is waiting for room: the bytes move, and when the
  // kernel takes none, the driver sleeps until it does.
  if (open_ && before != LastCall::write && !ring_.empty() && carrier()) sendQueuedOrWait();
  keepQueuedMoving();
  const auto size = static_cast<std::uint16_t>(ring_.capacity());
  const auto free = static_cast<std::uint16_t>(ring_.room());
  written = writeDriverInfo(record, capacity, {size, size, size, free});
}

void RealLine::deinitialise() {
  // Stopped first: a flush under way needs the lock. None is arranged from here on.
  timer_->stop();
  flushArranged_.store(false, std::memory_order_relaxed);
  const Call call(*this);
  last_ = LastCall::other;
  if (!open_) return;
  sendQueued();
  endpoint_->release();
  setOpen(false);
}

void RealLine::abandon() {
  timer_->stop();
  flushArranged_.store(false, std::memory_order_relaxed);
  const Call call(*this);
  last_ = LastCall::other;
  // What is queued still goes out as far as the line takes it without waiting, as a driver's
  // own buffer keeps sending after the program that filled it has gone.
  if (open_) sendQueued();
  // Also after a release: a line kept open through it is let go of only now.
  endpoint_->close();
  setOpen(false);
}

}  // namespace driver
