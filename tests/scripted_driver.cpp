#include "scripted_driver.h"

#include <algorithm>
#include <cstdio>

namespace testing_support {

void ScriptedDriver::call(platform::Registers& r) {
  queued -= std::min(queued, drainPerCall);
  Call record{r.ah(), r.dx, r.cx, {}, 0, r.bx};
  switch (r.ah()) {
    case 0x04:
      r.ax = initResult;
      break;
    case 0x03: {
      const bool carrier = carrierPolls < 0 || statusCalls_ < carrierPolls;
      ++statusCalls_;
      const unsigned line = (queued == 0 ? 0x40U : 0U) | (queued < size ? 0x20U : 0U);
      r.ax = static_cast<std::uint16_t>(line << 8 | 0x08U | (carrier ? 0x80U : 0U));
      break;
    }
    case 0x19: {
      record.data.assign(reinterpret_cast<const char*>(r.esdi), r.cx);
      const std::size_t room = size > queued ? size - queued : 0;
      const std::size_t n = std::min({static_cast<std::size_t>(r.cx), takeLimit, room});
      taken.append(record.data, 0, n);
      queued += n;
      r.ax = static_cast<std::uint16_t>(n);
      break;
    }
    case 0x1B: {
      if (!reportsInfo) {
        r.ax = 0;
        break;
      }
      std::uint16_t free = static_cast<std::uint16_t>(size > queued ? size - queued : 0);
      if (scriptPosition_ < freeScript.size()) free = freeScript[scriptPosition_++];
      std::fill(r.esdi, r.esdi + std::min<std::uint16_t>(r.cx, 12), std::uint8_t{0});
      if (r.cx >= 16) {
        r.esdi[12] = static_cast<std::uint8_t>(size & 0xFF);
        r.esdi[13] = static_cast<std::uint8_t>(size >> 8);
        r.esdi[14] = static_cast<std::uint8_t>(free & 0xFF);
        r.esdi[15] = static_cast<std::uint8_t>(free >> 8);
      }
      r.ax = std::min<std::uint16_t>(r.cx, 16);
      break;
    }
    default:
      break;
  }
  record.ax = r.ax;
  calls.push_back(std::move(record));
}

std::string ScriptedDriver::functions() const {
  std::string list;
  for (const Call& c : calls) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", c.function);
    if (!list.empty()) list += ' ';
    list += hex;
  }
  return list;
}

std::size_t ScriptedDriver::largestBlock() const {
  std::size_t largest = 0;
  for (const Call& c : calls) {
    if (c.function == 0x19) largest = std::max<std::size_t>(largest, c.cx);
  }
  return largest;
}

}  // namespace testing_support
