#include "platform/sim_line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/fd_io.h"
#include "platform/process.h"

namespace platform {

namespace {

constexpr std::uint16_t kModemCarrier = 0x80;
constexpr std::uint16_t kModemAlwaysSet = 0x08;
constexpr std::uint16_t kLineOutputEmpty = 0x40;
constexpr std::uint16_t kLineOutputRoom = 0x20;

// A whole decimal number in [low, high]: digits only, no sign, no blanks.
bool readNumber(std::string_view text, std::uint32_t low, std::uint32_t high,
                std::uint32_t& value) {
  if (text.empty()) return false;
  std::uint32_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (n < low || n > high) return false;
  value = n;
  return true;
}

std::string rangeProblem(std::string_view option, std::uint32_t low, std::uint32_t high) {
  return std::string(option) + " needs a whole number from " + std::to_string(low) + " to " +
         std::to_string(high);
}

}  // namespace

std::optional<SimSettings> parseSimSettings(std::string_view options, std::string& problem) {
  SimSettings settings;
  constexpr std::uint32_t kMaxCount = 0xFFFFFFFFU;
  while (!options.empty()) {
    const auto comma = options.find(',');
    const std::string_view option = options.substr(0, comma);
    options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
    if (comma != std::string_view::npos && options.empty()) {
      problem = "a comma with no option after it";
      return std::nullopt;
    }

    const auto equals = option.find('=');
    const std::string_view key = option.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? option.substr(equals + 1) : std::string_view();
    std::uint32_t n = 0;
    if (key == "size" && hasValue) {
      if (!readNumber(value, 1, 0xFFFF, n)) {
        problem = rangeProblem("size", 1, 0xFFFF);
        return std::nullopt;
      }
      settings.size = static_cast<std::uint16_t>(n);
    } else if (key == "drain" && hasValue) {
      // A line that never sends would hold the door until the caller hangs up.
      if (!readNumber(value, 1, kMaxCount, n)) {
        problem = rangeProblem("drain", 1, kMaxCount);
        return std::nullopt;
      }
      settings.drain = n;
    } else if (key == "hangup" && hasValue) {
      if (!readNumber(value, 0, kMaxCount, n)) {
        problem = rangeProblem("hangup", 0, kMaxCount);
        return std::nullopt;
      }
      settings.hangup = n;
    } else if (key == "out" && hasValue) {
      if (value.empty()) {
        problem = "out needs a path";
        return std::nullopt;
      }
      settings.outPath = value;
    } else if (key == "refuse" && !hasValue) {
      settings.refuse = true;
    } else if (key == "noinfo" && !hasValue) {
      settings.noinfo = true;
    } else {
      problem = "unknown option \"" + std::string(option) + "\"";
      return std::nullopt;
    }
  }
  return settings;
}

std::unique_ptr<SimLine> SimLine::fromSetting(const char* name, std::string_view options) {
  std::string problem;
  const std::optional<SimSettings> settings = parseSimSettings(options, problem);
  if (!settings) {
    failWithError(std::string(name) + ": " + problem + " (options are size=N, drain=N, " +
                  "hangup=N, refuse, noinfo, out=PATH).");
  }
  int fd = -1;
  if (!settings->outPath.empty()) {
    fd = openForAppend(settings->outPath.c_str());
    if (fd < 0) {
      failWithError(std::string(name) + ": cannot open " + settings->outPath + ": " +
                    std::strerror(errno) + ".");
    }
  }
  return std::make_unique<SimLine>(*settings, fd);
}

SimLine::SimLine(const SimSettings& settings, int outFd)
    : settings_(settings), outFd_(outFd), ring_(settings.size) {}

SimLine::~SimLine() {
  if (outFd_ >= 0) ::close(outFd_);
}

void SimLine::sendQueued() {
  std::size_t budget = settings_.drain ? *settings_.drain : queued_;
  while (budget > 0 && queued_ > 0) {
    // The oldest bytes run from head_ to the end of the ring, then wrap to its start.
    const std::size_t run = std::min({budget, queued_, ring_.size() - head_});
    if (outFd_ >= 0 && !writeAll(outFd_, ring_.data() + head_, run)) {
      failWithError(std::string("the simulated line cannot write its out file: ") +
                    std::strerror(errno) + ".");
    }
    head_ = (head_ + run) % ring_.size();
    queued_ -= run;
    budget -= run;
  }
}

bool SimLine::initialise() {
  sendQueued();
  return !settings_.refuse;
}

std::uint16_t SimLine::status() {
  sendQueued();
  const bool carrier = !settings_.hangup || statusCalls_ < *settings_.hangup;
  ++statusCalls_;
  std::uint16_t line = 0;
  if (queued_ == 0) line |= kLineOutputEmpty;
  if (queued_ < ring_.size()) line |= kLineOutputRoom;
  const std::uint16_t modem = kModemAlwaysSet | (carrier ? kModemCarrier : 0);
  return static_cast<std::uint16_t>(line << 8 | modem);
}

std::uint16_t SimLine::writeBlock(const std::uint8_t* data, std::uint16_t count) {
  sendQueued();
  const std::size_t taken = std::min<std::size_t>(count, ring_.size() - queued_);
  for (std::size_t i = 0; i < taken; ++i) {
    ring_[(head_ + queued_ + i) % ring_.size()] = data[i];
  }
  queued_ += taken;
  return static_cast<std::uint16_t>(taken);
}

std::uint16_t SimLine::driverInfo(std::uint8_t* record, std::uint16_t capacity) {
  sendQueued();
  if (settings_.noinfo) return 0;
  const auto size = static_cast<std::uint16_t>(ring_.size());
  const auto free = static_cast<std::uint16_t>(ring_.size() - queued_);
  return writeDriverInfo(record, capacity, {size, size, size, free});
}

void SimLine::deinitialise() { sendQueued(); }

}  // namespace platform
