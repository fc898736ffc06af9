#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/int14_stand_in.h"

namespace testing_support {

/// A FOSSIL driver for tests: a model output buffer whose behaviour each test sets, and a
/// record of every call.
class ScriptedDriver final : public platform::FossilDriver {
 public:
  struct Call {
    std::uint8_t function;
    std::uint16_t dx;
    std::uint16_t cx;
    std::string data;  // the bytes offered to 19h
    std::uint16_t ax;  // the result
    std::uint16_t bx = 0;
  };

  void call(platform::Registers& r) override;

  /// The functions called, in hex, separated by blanks: "04 19 1b 03".
  [[nodiscard]] std::string functions() const;
  /// The largest count offered to one 19h call.
  [[nodiscard]] std::size_t largestBlock() const;

  // What the driver does.
  std::uint16_t initResult = 0x1954;
  std::uint16_t size = 1024;  ///< output buffer size, reported and enforced
  bool reportsInfo = true;    ///< false: 1Bh leaves the record as it was
  /// Free counts that successive 1Bh calls report in place of the model's, until used up.
  std::vector<std::uint16_t> freeScript;
  std::size_t takeLimit = SIZE_MAX;     ///< most bytes one 19h takes
  std::size_t drainPerCall = SIZE_MAX;  ///< queued bytes that leave before each call
  long carrierPolls = -1;               ///< 03h calls answered with carrier; -1: all of them

  // What it saw.
  std::vector<Call> calls;
  std::string taken;  ///< the bytes 19h took, in order
  std::size_t queued = 0;

 private:
  std::size_t scriptPosition_ = 0;
  long statusCalls_ = 0;
};

}  // namespace testing_support
