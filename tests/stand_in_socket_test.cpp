// The stand-in driver over a connected socket, as a BBS lends one: POSIX's socketpair.
#include <sys/socket.h>

#include <string>

#include "caller_side.h"
#include "stand_in_support.h"

namespace {

using testing_support::call;
using testing_support::expectCallsWithoutABufferOrOfOtherFunctionsDoNothing;
using testing_support::StandInTest;

// A real line's pacing calls in the door's order, the registers each needs, and what is not one
// of them answered as on any port.
TEST_F(StandInTest, RealLineAnswersThePacingCallsInTheDoorsOrder) {
  auto [door, caller] = testing_support::socketPair(SOCK_STREAM);
  ASSERT_TRUE(door.valid());
  settings["BRIVET_COM1"] = "fd:" + std::to_string(door.get()) + ",size=64";
  ASSERT_EQ(call(driver, 0x04, 0).ax, 0x1954);

  std::string sent;
  std::string record(16, '\xEE');
  for (int i = 0; i < 40; ++i) {
    std::string block = "line " + std::to_string(i) + "\r\n";
    sent += block;
    const std::uint16_t taken = call(driver, 0x19, 0, &block).ax;
    ASSERT_LE(taken, block.size());
    sent.resize(sent.size() - (block.size() - taken));
    ASSERT_EQ(call(driver, 0x1B, 0, &record).ax, 16);
    EXPECT_EQ(platform::fossil_interface::wordAt(
                  reinterpret_cast<const std::uint8_t*>(record.data()), 12),
              64);
    EXPECT_EQ(call(driver, 0x03, 0).ax & 0x88, 0x88) << i;  // carrier, and bit 3
  }
  std::string shortRecord(4, '\xEE');
  EXPECT_EQ(call(driver, 0x1B, 0, &shortRecord).ax, 4);
  EXPECT_EQ(shortRecord, std::string("\x13\x00\x05\x00", 4));

  expectCallsWithoutABufferOrOfOtherFunctionsDoNothing(driver);

  // The drain: status after status moves the rest on, until the caller has it all.
  std::string got;
  for (int i = 0; i < 100 && got.size() < sent.size(); ++i) {
    call(driver, 0x03, 0);
    got += testing_support::readFor(caller.get(), 10).bytes;
  }
  EXPECT_EQ(got, sent);
  EXPECT_NE(call(driver, 0x03, 0).ax & 0x4000, 0);
  call(driver, 0x05, 0);
}

}  // namespace
