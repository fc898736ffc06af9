#include "platform/fossil_trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fd_io.h"
#include "platform/process.h"
#include "platform/stand_in.h"

namespace platform {

namespace {

constexpr std::size_t kSizeOffset = 12;
constexpr std::size_t kFreeOffset = 14;
constexpr std::uint16_t kRecordFields = 16;

std::uint16_t wordAt(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void appendf(std::string& line, const char* format, unsigned value) {
  char piece[16];
  const int n = std::snprintf(piece, sizeof piece, format, value);
  line.append(piece, static_cast<std::size_t>(n));
}

}  // namespace

std::string traceLine(const Registers& before, const Registers& after) {
  const unsigned function = before.ah();
  std::string line;
  appendf(line, "%02x", function);
  appendf(line, " dx=%04x", before.dx);
  switch (function) {
    case 0x04:
      appendf(line, " bx=%04x", before.bx);
      break;
    case 0x19:
    case 0x1B:
      appendf(line, " cx=%04x", before.cx);
      break;
    default:
      break;
  }
  if (function == 0x19) {
    line += " data=";
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint16_t i = 0; before.esdi != nullptr && i < before.cx; ++i) {
      line += kHex[before.esdi[i] >> 4];
      line += kHex[before.esdi[i] & 0x0F];
    }
  }
  if (function == 0x05) return line;  // deinitialise returns nothing
  appendf(line, " -> ax=%04x", after.ax);
  if (function == 0x1B && before.esdi != nullptr && before.cx >= kRecordFields) {
    appendf(line, " size=%u", wordAt(before.esdi + kSizeOffset));
    appendf(line, " free=%u", wordAt(before.esdi + kFreeOffset));
  }
  return line;
}

TracingDriver::TracingDriver(FossilDriver& inner, std::string path)
    : inner_(inner), path_(std::move(path)) {}

TracingDriver::~TracingDriver() {
  if (fd_ >= 0) ::close(fd_);
}

void TracingDriver::call(Registers& r) {
  if (fd_ < 0) {
    fd_ = openForAppend(path_.c_str());
    if (fd_ < 0) {
      failWithError("BRIVET_FOSSIL_TRACE: cannot open " + path_ + ": " + std::strerror(errno) +
                    ".");
    }
  }
  const Registers before = r;
  inner_.call(r);
  std::string line = traceLine(before, r);
  if (before.ah() == 0x04 && r.ax != 0x1954 && !inner_.refusalReason().empty()) {
    line += " # ";
    line += inner_.refusalReason();
  }
  line += '\n';
  if (!writeAll(fd_, line.data(), line.size())) {
    failWithError("BRIVET_FOSSIL_TRACE: cannot write " + path_ + ": " + std::strerror(errno) + ".");
  }
}

}  // namespace platform
