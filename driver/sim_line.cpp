#include "driver/sim_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/driver_info.h"
#include "driver/line_setting.h"
#include "platform/fd_io.h"
#include "platform/process.h"

namespace driver {

std::optional<SimSettings> parseSimSettings(std::string_view options, std::string& problem) {
  SimSettings settings;
  constexpr std::uint32_t kMaxCount = 0xFFFFFFFFU;
  while (!options.empty()) {
    LineOption option;
    if (!nextLineOption(options, option, problem)) return std::nullopt;
    const auto& [key, value, hasValue] = option;
    std::uint32_t n = 0;
    if (key == "size" && hasValue) {
      if (!readBufferSize(value, settings.size, problem)) return std::nullopt;
    } else if (key == "drain" && hasValue) {
      // A line that never sends would hold the door until the caller hangs up.
      if (!readSettingNumber(value, 1, kMaxCount, n)) {
        problem = rangeProblem("drain", 1, kMaxCount);
        return std::nullopt;
      }
      settings.drain = n;
    } else if (key == "hangup" && hasValue) {
      if (!readSettingNumber(value, 0, kMaxCount, n)) {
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
      problem = unknownOptionProblem(option);
      return std::nullopt;
    }
  }
  return settings;
}

std::unique_ptr<SimLine> SimLine::fromSetting(const char* name, std::string_view options) {
  std::string problem;
  const std::optional<SimSettings> settings = parseSimSettings(options, problem);
  if (!settings) {
    platform::failWithError(std::string(name) + ": " + shownSetting(problem) +
                            " (options are size=N, drain=N, " +
                            "hangup=N, refuse, noinfo, out=PATH).");
  }
  platform::Handle out = platform::kNoHandle;
  if (!settings->outPath.empty()) {
    out = platform::openForAppend(settings->outPath.c_str());
    if (out == platform::kNoHandle) {
      platform::failWithError(std::string(name) + ": cannot open " +
                              shownSetting(settings->outPath) + ": " + std::strerror(errno) + ".");
    }
  }
  return std::make_unique<SimLine>(*settings, out);
}

SimLine::SimLine(const SimSettings& settings, platform::Handle out)
    : settings_(settings), out_(out), ring_(settings.size) {}

SimLine::~SimLine() {
  if (out_ != platform::kNoHandle) platform::closeFile(out_);
}

void SimLine::sendQueued() {
  std::size_t budget = settings_.drain ? *settings_.drain : ring_.queued();
  while (budget > 0 && !ring_.empty()) {
    const std::span<const std::uint8_t> oldest = ring_.front();
    const std::size_t run = std::min(budget, oldest.size());
    if (out_ != platform::kNoHandle && !platform::writeAll(out_, oldest.data(), run)) {
      // An out file that took nothing before a hang-up loses what was on its way, as a line
      // does; the next status call reports the carrier lost.
      if (errno == EINTR) {
        ring_.pop(ring_.queued());
        return;
      }
      platform::failWithError(std::string("the simulated line cannot write its out file: ") +
                              std::strerror(errno) + ".");
    }
    ring_.pop(run);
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
  return lineStatusWord(carrier, ring_.empty(), ring_.room() > 0);
}

std::uint16_t SimLine::writeBlock(const std::uint8_t* data, std::uint16_t count) {
  sendQueued();
  const std::size_t taken = std::min<std::size_t>(count, ring_.room());
  ring_.append(data, taken);
  return static_cast<std::uint16_t>(taken);
}

std::uint16_t SimLine::driverInfo(std::uint8_t* record, std::uint16_t capacity) {
  sendQueued();
  if (settings_.noinfo) return 0;
  const auto size = static_cast<std::uint16_t>(ring_.capacity());
  const auto free = static_cast<std::uint16_t>(ring_.room());
  return writeDriverInfo(record, capacity, {size, size, size, free});
}

void SimLine::deinitialise() { sendQueued(); }

}  // namespace driver
