#include "driver/real_line.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "driver/driver_info.h"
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
    // Any number the system's handles hold, as far as a setting's numbers go.
    constexpr auto kHighest = static_cast<std::uint32_t>(std::min<std::uintmax_t>(
        std::numeric_limits<platform::Handle>::max(), std::numeric_limits<std::uint32_t>::max()));
    std::uint32_t fd = 0;
    if (!readSettingNumber(value.substr(3), 0, kHighest, fd)) {
      problem = "fd: needs a descriptor number";
      return false;
    }
    settings.kind = RealLineSettings::Kind::descriptor;
    settings.descriptor = static_cast<platform::Handle>(fd);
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
  if (value.starts_with("unix:")) {
    if (value.size() == 5) {
      problem = "unix: needs the path of the BBS's socket";
      return false;
    }
    settings.kind = RealLineSettings::Kind::unixSocket;
    settings.device = value.substr(5);
    return true;
  }
  settings.kind = RealLineSettings::Kind::device;
  settings.device = value;
  return true;
}

}  // namespace

std::optional<RealLineSettings> parseRealLineSetting(std::string_view value, std::string& problem) {
  problem.clear();
  if (!namesLineDevice(value) && !value.starts_with("fd:") && !value.starts_with("tcp:") &&
      !value.starts_with("unix:")) {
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
        std::string(name) + ": " + shownSetting(problem) +
        " (a device path, fd:N, tcp:HOST:PORT or unix:PATH, then options size=N, telnet, "
        "clocal).");
  }
  return std::make_unique<RealLine>(*settings, makeLineEndpoint(*settings));
}

// With telnet, a doubled 0xFF must fit in an empty buffer, or it could never be taken.
RealLine::RealLine(const RealLineSettings& settings, std::unique_ptr<LineEndpoint> endpoint,
                   LineClock clock)
    : settings_(settings),
      endpoint_(std::move(endpoint)),
      ring_(settings.telnet ? std::max<std::size_t>(settings.size, 2) : settings.size),
      clock_(clock) {}

RealLine::~RealLine() { abandon(); }

bool RealLine::initialise() {
  last_ = LastCall::other;
  if (open_) return true;
  refusal_.clear();
  open_ = endpoint_->open(refusal_);
  kernelFull_ = false;
  kernelSeenSent_ = false;
  carrierStale_ = true;
  // Nothing went before: the first block goes at once.
  lastSentAt_ = clock_() - kGatherTime;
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
    // Asking again now would only be refused: the rest waits for the kernel to make room.
    kernelFull_ = sent < offered || offered == 0;
    if (kernelFull_) break;
  }
  return moved;
}

void RealLine::sendIfDue(LineTime now) {
  if (ring_.empty() || now - oldestAt_ < kGatherTime) return;
  sendQueued();
  // Bytes the kernel had no room for get another try after the same while.
  oldestAt_ = now;
}

void RealLine::sendQueuedWaiting() {
  const std::size_t sent = endpoint_->sendWaiting(ring_.oldest(ring_.queued()));
  ring_.pop(sent);
  // However long it slept first: a pty paced by its caller costs no look at the carrier per
  // wake-up.
  sawSend(sent);
  kernelFull_ = false;
  sendQueued();
}

void RealLine::sendQueuedOrWait() {
  // The kernel refused part of the last offer a moment ago (the door offers, looks and waits in
  // a few microseconds): another offer would only be refused. The sleep's write takes what
  // room there is and sleeps for the rest.
  if (kernelFull_ || !sendQueued()) sendQueuedWaiting();
}

void RealLine::sawSend(std::size_t sent) {
  if (sent > 0) {
    kernelSeenSent_ = false;
    lastSentAt_ = clock_();
  }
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
  // write, which the next block or wait brings about. A lost carrier stays lost.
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

std::uint16_t RealLine::status() {
  const LastCall before = std::exchange(last_, LastCall::status);
  if (!open_) return lineStatusWord(false, ring_.empty(), ring_.room() > 0);
  // Status after status: the door drains, or waits for something other than the line (a text
  // source that stalls) and watches the carrier meanwhile. No send may come to show a hang-up,
  // so the line itself is asked.
  const bool drain = before == LastCall::status;
  if (drain) carrierStale_ = true;
  if (drain && carrier()) {
    // The status bit is the door's only way to know all has left. A call that moved bytes
    // answers at once; one that could move none sleeps first.
    if (!ring_.empty()) {
      sendQueuedOrWait();
    } else if (!allSent(true)) {
      endpoint_->waitForSent();
      carrierStale_ = true;
      kernelSeenSent_ = endpoint_->kernelSent();
    }
  }
  // The output counts as empty only while the caller is there: a caller lost during the drain
  // received nothing of what the kernel dropped.
  const bool sent = allSent(drain);
  const bool present = carrier();
  return lineStatusWord(present, sent && present, ring_.room() > 0);
}

std::uint16_t RealLine::queue(const std::uint8_t* data, std::uint16_t count) {
  if (!settings_.telnet) {
    const auto accepted = static_cast<std::uint16_t>(std::min<std::size_t>(count, ring_.room()));
    ring_.append(data, accepted);
    return accepted;
  }
  std::uint16_t accepted = 0;
  for (; accepted < count; ++accepted) {
    const std::uint8_t byte = data[accepted];
    const bool doubled = byte == kTelnetIac;
    if (ring_.room() < (doubled ? 2U : 1U)) break;
    ring_.push(byte);
    if (doubled) ring_.push(byte);
  }
  return accepted;
}

std::uint16_t RealLine::writeBlock(const std::uint8_t* data, std::uint16_t count) {
  last_ = LastCall::write;
  if (!open_) return 0;
  const LineTime now = clock_();
  sendIfDue(now);
  if (ring_.room() < (settings_.telnet ? 2U * count : count)) sendQueued();
  // Nothing queued and nothing sent a moment ago: the caller gets this block at once. While
  // earlier bytes are on their way, blocks gather into writes worth making.
  const bool wasEmpty = ring_.empty();
  const bool sendAtOnce = wasEmpty && !kernelFull_ && now - lastSentAt_ >= kGatherTime;
  const std::uint16_t accepted = queue(data, count);
  if (wasEmpty) oldestAt_ = now;
  // Half the buffer queued, counting a block like this one: the door, which keeps room for a
  // block and half the buffer, would wait for room now, and the bytes go instead.
  if (sendAtOnce || (!kernelFull_ && ring_.queued() + count >= ring_.capacity() / 2)) {
    sendQueued();
  }
  return accepted;
}

std::uint16_t RealLine::driverInfo(std::uint8_t* record, std::uint16_t capacity) {
  const LastCall before = std::exchange(last_, LastCall::driverInfo);
  // After anything but a write the door is waiting for room: the bytes move, and when the
  // kernel takes none, the driver sleeps until it does.
  if (open_ && before != LastCall::write && !ring_.empty() && carrier()) sendQueuedOrWait();
  const auto size = static_cast<std::uint16_t>(ring_.capacity());
  const auto free = static_cast<std::uint16_t>(ring_.room());
  return writeDriverInfo(record, capacity, {size, size, size, free});
}

void RealLine::deinitialise() {
  last_ = LastCall::other;
  if (!open_) return;
  sendQueued();
  endpoint_->release();
  open_ = false;
  carrierStale_ = true;
}

void RealLine::abandon() {
  last_ = LastCall::other;
  // What is queued still goes out as far as the line takes it without waiting, as a driver's
  // own buffer keeps sending after the program that filled it has gone.
  if (open_) sendQueued();
  // Also after a release: a line kept open through it is let go of only now.
  endpoint_->close();
  open_ = false;
  carrierStale_ = true;
}

}  // namespace driver
