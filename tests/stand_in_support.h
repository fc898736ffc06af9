// What the stand-in driver's tests share: one call with its registers, a driver over settings
// the test makes, and what every open port answers to calls the door does not make.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "driver/stand_in.h"
#include "platform/int14_stand_in.h"
#include "test_support.h"

namespace testing_support {

// Issues one call to driver and returns the registers it left.
inline platform::Registers call(platform::FossilDriver& driver, std::uint8_t function,
                                std::uint16_t port, std::string* block = nullptr) {
  platform::Registers r;
  r.ax = static_cast<std::uint16_t>(function << 8);
  r.dx = port;
  if (block != nullptr) {
    r.cx = static_cast<std::uint16_t>(block->size());
    r.esdi = reinterpret_cast<std::uint8_t*>(block->data());
  }
  driver.call(r);
  return r;
}

class StandInTest : public testing_support::PlatformTest {
 protected:
  driver::StandInDriver driver{[this](const char* name) -> const char* {
    const auto it = settings.find(name);
    return it == settings.end() ? nullptr : it->second.c_str();
  }};
  std::map<std::string, std::string> settings;
  TempDir dir;
};

// 19h and 1Bh with no buffer answer 0; a function the door never calls leaves the registers
// as they came.
inline void expectCallsWithoutABufferOrOfOtherFunctionsDoNothing(platform::FossilDriver& driver) {
  platform::Registers r;
  for (const std::uint16_t ax : {std::uint16_t{0x1900}, std::uint16_t{0x1B00}}) {
    r.ax = ax;
    r.cx = 4;
    driver.call(r);
    EXPECT_EQ(r.ax, 0) << std::hex << ax;
  }
  r = platform::Registers{};
  r.ax = 0x0A41;  // not a call the door makes
  r.cx = 7;
  driver.call(r);
  EXPECT_EQ(r.ax, 0x0A41);
  EXPECT_EQ(r.cx, 7);
}

}  // namespace testing_support
