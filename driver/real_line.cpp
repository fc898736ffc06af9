#include "driver/real_line.h"

#include <algorithm>
#include <chrono>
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
RealLine::RealLine(const RealLineSettings& settings, std::unique_ptr<LineEndpoint> endpoint)
    : settings_(settings),
      endpoint_(std::move(endpoint)),
      ring_(settings.telnet ? std::max<std::size_t>(settings.size, 2) : settings.size) {}

RealLine::~RealLine() { abandon(); }

bool RealLine::initialise() {
  if (open_) return true;
  refusal_.clear();
  open_ = endpoint_->open(refusal_);
  return open_;
}

bool RealLine::moveOn() {
  bool moved = false;
  while (!ring_.empty()) {
    const std::size_t room = endpoint_->kernelRoom();
    if (room == 0) break;
    const std::span<const std::uint8_t> oldest = ring_.front();
    const std::size_t sent = endpoint_->send(oldest.data(), std::min(room, oldest.size()));
    if (sent == 0) break;
    ring_.pop(sent);
    moved = true;
  }
  return moved;
}

bool RealLine::carrier() {
  // Asked on every poll; looked at again only after a short while, or after a sleep, so that a
  // fast line is not slowed by a system call per send. A hang-up is still seen within that while.
  const auto now = std::chrono::steady_clock::now();
  if (!carrierKnown_ || now - carrierSeenAt_ >= kCarrierRecheck) {
    carrierPresent_ = endpoint_->carrier();
    carrierKnown_ = carrierPresent_;  // a lost carrier is never cached away
    carrierSeenAt_ = now;
  }
  return carrierPresent_;
}

void RealLine::pause(bool forRoom) {
  endpoint_->wait(forRoom, forRoom ? kRoomWaitMs : kSentWaitMs);
  carrierKnown_ = false;
  moveOn();
}

std::uint16_t RealLine::status() {
  // Only a status call that follows another one is the door waiting for the line to drain;
  // after 1Bh it is the door watching the carrier while it paces, and 1Bh does the work.
  const bool draining = std::exchange(statusPolled_, true);
  if (!open_) return lineStatusWord(false, ring_.empty(), ring_.room() > 0);
  const bool moved = draining && carrier() && moveOn();
  bool sent = ring_.empty() && endpoint_->kernelSent();
  // When nothing can move, sleep a little rather than answer at once and be asked again.
  if (draining && !moved && !sent && carrier()) {
    pause(!ring_.empty());
    sent = ring_.empty() && endpoint_->kernelSent();
  }
  return lineStatusWord(carrier(), sent, ring_.room() > 0);
}

std::uint16_t RealLine::writeBlock(const std::uint8_t* data, std::uint16_t count) {
  statusPolled_ = false;
  waiting_ = false;
  if (!open_) return 0;
  if (ring_.room() < (settings_.telnet ? 2U * count : count)) moveOn();
  std::uint16_t taken = 0;
  if (!settings_.telnet) {
    taken = static_cast<std::uint16_t>(std::min<std::size_t>(count, ring_.room()));
    ring_.append(data, taken);
  }
  for (; settings_.telnet && taken < count; ++taken) {
    const std::uint8_t byte = data[taken];
    const bool doubled = byte == kTelnetIac;
    if (ring_.room() < (doubled ? 2U : 1U)) break;
    ring_.push(byte);
    if (doubled) ring_.push(byte);
  }
  // Bytes are handed to the kernel in writes worth making: half a buffer at once, or whatever
  // is queued when the door has to wait for room or for the drain.
  if (ring_.queued() >= ring_.capacity() / 2) moveOn();
  return taken;
}

std::uint16_t RealLine::driverInfo(std::uint8_t* record, std::uint16_t capacity) {
  statusPolled_ = false;
  // The first poll after a write is answered from the buffer as it stands; one that follows it
  // is the door waiting for room: then the bytes move, and when none can, the driver sleeps.
  if (open_ && std::exchange(waiting_, true) && !moveOn() && !ring_.empty() && carrier()) {
    pause(true);
  }
  const auto size = static_cast<std::uint16_t>(ring_.capacity());
  const auto free = static_cast<std::uint16_t>(ring_.room());
  return writeDriverInfo(record, capacity, {size, size, size, free});
}

void RealLine::deinitialise() {
  if (!open_) return;
  moveOn();
  endpoint_->release();
  open_ = false;
}

void RealLine::abandon() {
  // What is queued still goes out as far as the line takes it without waiting, as a driver's
  // own buffer keeps sending after the program that filled it has gone.
  if (open_) moveOn();
  // Also after a release: a line kept open through it is let go of only now.
  endpoint_->close();
  open_ = false;
}

}  // namespace driver
