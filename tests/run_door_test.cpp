#include "app/run_door.h"

#include <string>
#include <vector>

#include "scripted_driver.h"
#include "test_support.h"

namespace {

using testing_support::framed;
using testing_support::kClosing;
using testing_support::kOpening;
using testing_support::kTitle;

class RunDoorTest : public testing_support::PlatformTest {
 protected:
  RunDoorTest() { platform::bindFossilDriver(&driver); }

  RunOptions options(const char* port, const char* text, const char* wait = "") {
    RunOptions o;
    EXPECT_TRUE(o.portText.assign(port));
    EXPECT_TRUE(o.messageText.assign(text));
    EXPECT_TRUE(o.waitText.assign(wait));
    return o;
  }

  testing_support::ScriptedDriver driver;
};

TEST_F(RunDoorTest, SendsTheFramedMessageToTheCaller) {
  EXPECT_EQ(runDoor(options("2", "Hello\nthere")), 0);
  const std::string sent = framed("Hello\nthere");
  EXPECT_EQ(driver.taken, sent);
  EXPECT_EQ(driver.calls.front().function, 0x04);
  EXPECT_EQ(driver.calls.front().dx, 1);
  EXPECT_EQ(driver.calls.back().function, 0x05);
  EXPECT_EQ(console.err, "");
  EXPECT_EQ(out(), testing_support::withConsoleLineEnds(sent));
}

TEST_F(RunDoorTest, LocalRunNeverCallsTheDriver) {
  for (const char* port : {"", "0", "COM2"}) {
    EXPECT_EQ(runDoor(options(port, "Hi")), 0);
  }
  EXPECT_TRUE(driver.calls.empty());
}

TEST_F(RunDoorTest, MissingTextIsNotedAndTheRunGoesOn) {
  EXPECT_EQ(runDoor(options("1", "")), 0);
  EXPECT_EQ(console.err, "You didn't specify any text to be output.");
  EXPECT_EQ(driver.taken, kOpening + kTitle + kClosing);
}

TEST_F(RunDoorTest, WaitComesAfterTheReleaseModulo65536) {
  // Notes, for each delay, whether the port had been released when it began.
  bool releasedFirst = false;
  process.onDelay = [&] {
    releasedFirst = !driver.calls.empty() && driver.calls.back().function == 0x05;
  };
  const std::vector<std::pair<const char*, std::vector<std::uint16_t>>> cases = {
      {"", {}}, {"1000", {1000}}, {"70000", {4464}}, {"0", {0}}, {"soon", {0}}, {"-1", {65535}},
  };
  for (const auto& [wait, delays] : cases) {
    process.delays.clear();
    releasedFirst = false;
    EXPECT_EQ(runDoor(options("1", "x", wait)), 0);
    EXPECT_EQ(process.delays, delays) << wait;
    EXPECT_EQ(releasedFirst, !delays.empty()) << wait;
  }
}

TEST_F(RunDoorTest, AHangUpDuringTheWaitIsACallerLost) {
  process.hangUpInDelay = true;
  EXPECT_EQ(endStatus([&] { runDoor(options("1", "x", "1000")); }), 100);
  EXPECT_EQ(driver.taken, framed("x"));  // all of it sent and released first
  EXPECT_EQ(driver.calls.back().function, 0x05);
  EXPECT_EQ(process.removed, std::vector<std::string>{"./IN_USE.flg"});
  EXPECT_EQ(console.err, "\r\r\nExiting to BBS... carrier was lost.");
}

TEST_F(RunDoorTest, NoWaitWhenTheCarrierIsLost) {
  driver.drainPerCall = 0;
  driver.carrierPolls = 5;
  EXPECT_EQ(endStatus([&] { runDoor(options("1", "x", "1000")); }), 100);
  EXPECT_TRUE(process.delays.empty());
  EXPECT_EQ(process.removed, std::vector<std::string>{"./IN_USE.flg"});
}

}  // namespace
