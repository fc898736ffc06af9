#include "driver/fossil_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/line_setting.h"
#include "platform/console.h"
#include "platform/fd_io.h"
#include "platform/fossil_interface.h"

namespace driver {

namespace {

namespace abi = platform::fossil_interface;
using abi::Function;

void appendf(std::string& line, const char* format, unsigned value) {
  char piece[16];
  const int n = std::snprintf(piece, sizeof piece, format, value);
  line.append(piece, static_cast<std::size_t>(n));
}

}  // namespace

std::string traceLine(const platform::Registers& before, const platform::Registers& after) {
  const auto function = static_cast<Function>(before.ah());
  std::string line;
  appendf(line, "%02x", before.ah());
  appendf(line, " dx=%04x", before.dx);
  switch (function) {
    case Function::kInitialise:
      appendf(line, " bx=%04x", before.bx);
      break;
    case Function::kWriteBlock:
    case Function::kDriverInfo:
      appendf(line, " cx=%04x", before.cx);
      break;
    default:
      break;
  }
  if (function == Function::kWriteBlock) {
    line += " data=";
    for (std::uint16_t i = 0; before.esdi != nullptr && i < before.cx; ++i) {
      appendHex(line, before.esdi[i]);
    }
  }
  if (function == Function::kDeinitialise) return line;  // deinitialise returns nothing
  appendf(line, " -> ax=%04x", after.ax);
  if (function == Function::kDriverInfo && before.esdi != nullptr &&
      before.cx >= abi::record::kDoorSize) {
    appendf(line, " size=%u", abi::wordAt(before.esdi, abi::record::kOutputSize));
    appendf(line, " free=%u", abi::wordAt(before.esdi, abi::record::kOutputFree));
  }
  return line;
}

TracingDriver::TracingDriver(platform::FossilDriver& inner, std::string path,
                             PortDescription describe)
    : inner_(inner), path_(std::move(path)), describe_(std::move(describe)) {}

TracingDriver::~TracingDriver() {
  if (file_ != platform::kNoHandle) platform::closeFile(file_);
}

void TracingDriver::call(platform::Registers& r) {
  const platform::Registers before = r;
  inner_.call(r);
  // Opened only after the first call has reached the driver: the trace's descriptor must not
  // take the number of one the BBS lent, before the driver has looked at it.
  if (file_ == platform::kNoHandle && !stopped_) {
    file_ = platform::openForAppend(path_.c_str());
    if (file_ == platform::kNoHandle) {
      stopTracing("cannot be opened (" + std::string(std::strerror(errno)) + ")");
    }
  }
  if (stopped_) return;
  std::string line = traceLine(before, r);
  if (static_cast<Function>(before.ah()) == Function::kInitialise) {
    // Which line a port is, where nothing else shows it: /dev/ttyS0 may be the console.
    if (r.ax == abi::kInitialised && describe_) {
      line += " # ";
      line += describe_(before.dx);
    } else if (r.ax != abi::kInitialised && !inner_.refusalReason().empty()) {
      line += " # ";
      line += shownSetting(inner_.refusalReason());
    }
  }
  line += '\n';
  if (!platform::writeAll(file_, line.data(), line.size())) {
    // A reader that takes nothing gives way to a hang-up: the door ends, the trace loses lines.
    stopTracing(errno == EINTR ? std::string("took nothing before the hang-up")
                               : "cannot be written (" + std::string(std::strerror(errno)) + ")");
  }
}

void TracingDriver::stopTracing(const std::string& what) {
  // A diagnostic must never cost the caller the message: a full disk ends the trace, not the run.
  platform::writeErr("FOSSIL stand-in: BRIVET_FOSSIL_TRACE=" + shownSetting(path_) + " " + what +
                     "; the calls are no longer traced.\n");
  stopped_ = true;
  if (file_ != platform::kNoHandle) platform::closeFile(file_);
  file_ = platform::kNoHandle;
}

}  // namespace driver
