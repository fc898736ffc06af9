#include "app/run_door.h"

#include <string>
#include <vector>

#include "scripted_driver.h"
#include "test_support.h"

namespace {

constexpr const char* kOpening = "\x1B[2J\f\x1B[0;36m\b\b\b\b\b\b\b\b\b\b\b\b\b";
constexpr const char* kTitle = "Brivet v1.2 by the Brivet developers (2026-12-22)\r\n\n";
constexpr const char* kClosing = "\x1B[0;37m\b\b\b\b\b\b\b\b\r\n\n";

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
  const std::string sent = std::string(kOpening) + kTitle + "Hello\nthere" + kClosing;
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
  EXPECT_EQ(driver.taken, std::string(kOpening) + kTitle + kClosing);
}

// Notes, for each delay, whether the port had been released when it began.
class WatchingProcess final : public platform::Process {
 public:
  explicit WatchingProcess(const testing_support::ScriptedDriver& driver) : driver_(driver) {}
  [[noreturn]] void exit(int status) override {
    throw testing_support::ProcessEnded{status, false};
  }
  [[noreturn]] void terminateAbnormally() override { throw testing_support::ProcessEnded{3, true}; }
  void delay(std::uint16_t milliseconds) override {
    delays.push_back(milliseconds);
    releasedFirst = !driver_.calls.empty() && driver_.calls.back().function == 0x05;
  }
  void removeFile(const char* /*path*/) override {}

  std::vector<std::uint16_t> delays;
  bool releasedFirst = false;

 private:
  const testing_support::ScriptedDriver& driver_;
};

TEST_F(RunDoorTest, WaitComesAfterTheReleaseModulo65536) {
  WatchingProcess watching(driver);
  platform::bindProcess(&watching);
  const std::vector<std::pair<const char*, std::vector<std::uint16_t>>> cases = {
      {"", {}}, {"1000", {1000}}, {"70000", {4464}}, {"0", {0}}, {"soon", {0}}, {"-1", {65535}},
  };
  for (const auto& [wait, delays] : cases) {
    watching.delays.clear();
    watching.releasedFirst = false;
    EXPECT_EQ(runDoor(options("1", "x", wait)), 0);
    EXPECT_EQ(watching.delays, delays) << wait;
    EXPECT_EQ(watching.releasedFirst, !delays.empty()) << wait;
  }
}

TEST_F(RunDoorTest, NoWaitWhenTheCarrierIsLost) {
  driver.drainPerCall = 0;
  driver.carrierPolls = 5;
  EXPECT_EQ(endStatus([&] { runDoor(options("1", "x", "1000")); }), 100);
  EXPECT_TRUE(process.delays.empty());
  EXPECT_EQ(process.removed, std::vector<std::string>{"./IN_USE.flg"});
}

}  // namespace
