// How the driver waits: the door over the stand-in's real line sleeps rather than spins. (That a
// lent line's file flags are never touched, not even for a moment, is among the lent-line tests.)

#include <gtest/gtest.h>

#include <string>

#include "driver/real_line.h"
#include "link/com_link.h"
#include "platform/fossil_interface.h"
#include "test_support.h"

namespace {

using namespace testing_support;

/// A slow line: its kernel takes a few bytes only after the driver has slept for them. A
/// driver that polled instead of sleeping would find no room, however often it asked.
class SlowEndpoint final : public driver::LineEndpoint {
 public:
  bool open(std::string& /*why*/) override { return true; }
  std::size_t send(const driver::RingPieces& bytes) override {
    ++systemCalls;
    const std::size_t n = std::min(bytes.size(), room);
    room -= n;
    delivered += n;
    inKernel += n;
    return n;
  }
  std::size_t sendWaiting(const driver::RingPieces& bytes) override {
    sleep();
    return send(bytes);
  }
  std::size_t kernelRoom() override { return SIZE_MAX; }
  bool kernelSent() override {
    ++systemCalls;
    return inKernel == 0;
  }
  void waitForSent() override { sleep(); }
  bool carrier() override {
    ++systemCalls;
    return true;
  }
  void close() override {}

  void sleep() {
    ++sleeps;
    room += kPerSleep;
    inKernel -= std::min(inKernel, kPerSleep);
  }

  static constexpr std::size_t kPerSleep = 48;
  std::size_t room = 0;
  std::size_t inKernel = 0;
  std::size_t delivered = 0;
  int sleeps = 0;
  int systemCalls = 0;
};

/// Decodes the door's calls for one real line, counting them.
class OneLineDriver final : public platform::FossilDriver {
 public:
  explicit OneLineDriver(driver::RealLine& line) : line_(line) {}
  void call(platform::Registers& r) override {
    using platform::fossil_interface::Function;
    ++calls;
    switch (static_cast<Function>(r.ah())) {
      case Function::kInitialise:
        r.ax = line_.initialise() ? platform::fossil_interface::kInitialised : 0;
        break;
      case Function::kRequestStatus:
        r.ax = line_.status();
        break;
      case Function::kWriteBlock:
        r.ax = line_.writeBlock(r.esdi, r.cx);
        break;
      case Function::kDriverInfo:
        r.ax = line_.driverInfo(r.esdi, r.cx);
        break;
      case Function::kDeinitialise:
        line_.deinitialise();
        break;
      default:
        break;
    }
  }
  int calls = 0;

 private:
  driver::RealLine& line_;
};

class ComLinkOverRealLine : public PlatformTest {};

TEST_F(ComLinkOverRealLine, EveryWaitSleepsInTheLineWithFewCallsAroundIt) {
  driver::RealLineSettings settings;
  settings.size = 256;
  auto owned = std::make_unique<SlowEndpoint>();
  SlowEndpoint& endpoint = *owned;
  driver::RealLine line(settings, std::move(owned));
  OneLineDriver fossil(line);
  platform::bindFossilDriver(&fossil);

  ComLink link;
  link.openPort(0);
  const std::string text = "A line of text such as a screen has, some sixty bytes long.\r\n";
  constexpr int kLines = 40;
  for (int i = 0; i < kLines; ++i) link.sendText(text.c_str());
  link.closePort();
  platform::bindFossilDriver(nullptr);

  EXPECT_EQ(endpoint.delivered, kLines * text.size());
  // The caller's line took it all in steps of kPerSleep bytes, each after a sleep: about one
  // sleep per step, not more (each sleep is a step of room) ...
  const auto steps = static_cast<int>(endpoint.delivered / SlowEndpoint::kPerSleep);
  EXPECT_GE(endpoint.sleeps, steps);
  EXPECT_LE(endpoint.sleeps, steps + 4);
  // ... and between sleeps the door makes a handful of driver calls (its sends, a look at the
  // room and the carrier), and the driver a handful of system calls; a driver that answered
  // "no room" without sleeping would make thousands.
  EXPECT_LE(fossil.calls, 3 * endpoint.sleeps + 3 * kLines + 8);
  EXPECT_LE(endpoint.systemCalls, 4 * endpoint.sleeps + kLines + 8);
}

}  // namespace
