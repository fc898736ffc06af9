#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fossil_interface.h"
#include "platform/signals.h"

namespace driver {

/// One line behind one port index: a simulated line, a tty, a socket. The register decoding is
/// the driver's; a line sees only what each call means.
class LinePort {
 public:
  virtual ~LinePort() = default;
  /// 04h: true when the port is ready for use.
  virtual bool initialise() = 0;
  /// 03h: the status word (AH line status, AL modem status).
  virtual std::uint16_t status() = 0;
  /// 19h: queues what fits of [data, data + count) and returns how many bytes were taken.
  virtual std::uint16_t writeBlock(const std::uint8_t* data, std::uint16_t count) = 0;
  /// 1Bh: fills at most capacity bytes of the information record; returns how many.
  virtual std::uint16_t driverInfo(std::uint8_t* record, std::uint16_t capacity) = 0;
  /// 05h: releases the port.
  virtual void deinitialise() = 0;
  /// The process is ending, with or without 05h: puts back what the port changed on a line
  /// the door did not open, and lets go of the line, also of one kept open through 05h.
  virtual void abandon() {}
  /// Why the last 04h failed, when the line can say.
  [[nodiscard]] virtual std::string_view refusal() const { return {}; }
};

/// The 03h status word: AH line status (output empty, room for output), AL modem status
/// (carrier, which SIGHUP or SIGTERM takes away; bit 3 always set, as drivers report it).
inline std::uint16_t lineStatusWord(bool carrier, bool outputEmpty, bool outputRoom) {
  namespace abi = platform::fossil_interface;
  // The BBS hanging up, or telling the door to go, is a lost carrier.
  std::uint16_t word = abi::kStatusAlwaysSet;
  if (carrier && !platform::hangUpNoted()) word |= abi::kStatusCarrier;
  if (outputEmpty) word |= abi::kStatusOutputEmpty;
  if (outputRoom) word |= abi::kStatusOutputRoom;
  return word;
}

}  // namespace driver
