#include "link/com_link.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scripted_driver.h"
#include "test_support.h"

// The link's queries and state, which only its own waits use in the door.
class ComLinkTestPeer {
 public:
  explicit ComLinkTestPeer(ComLink& link) : link_(link) {}
  [[nodiscard]] bool localMode() const { return link_.localMode(); }

 private:
  ComLink& link_;
};

namespace {

using testing_support::ScriptedDriver;

class ComLinkTest : public testing_support::PlatformTest {
 protected:
  ComLinkTest() { platform::bindFossilDriver(&driver); }

  // Opens port index 0 and forgets the 04h call, so each test sees only its own calls.
  void open() {
    link.openPort(0);
    driver.calls.clear();
  }

  ScriptedDriver driver;
  ComLink link;
  ComLinkTestPeer peer{link};
};

TEST_F(ComLinkTest, LocalModeOnlyEchoes) {
  link.enterLocalMode();
  link.sendText("Hi\r\n");
  link.sendText("");
  link.closePort();
  EXPECT_EQ(out(), "Hi\r\r\n");
  EXPECT_TRUE(driver.calls.empty());
}

TEST_F(ComLinkTest, LocalModeWithItsScreenGoneIsNoSuccess) {
  link.enterLocalMode();
  link.sendText("Hi\r\n");
  console.lost = true;
  EXPECT_EQ(endStatus([&] { link.closePort(); }), 1);
  EXPECT_EQ(console.err,
            "\r\r\nERROR: Standard output was closed; the message was not shown.\r\r\n\r\n");
}

TEST_F(ComLinkTest, OpenPortPassesTheIndexAndNoBreakFlag) {
  link.openPort(1);
  ASSERT_EQ(driver.functions(), "04");
  EXPECT_EQ(driver.calls[0].dx, 1);
  EXPECT_EQ(driver.calls[0].bx, 0);  // no break-key flag
  EXPECT_FALSE(peer.localMode());
}

TEST_F(ComLinkTest, RefusedInitialisationNamesThePort) {
  driver.initResult = 0x0000;
  EXPECT_EQ(endStatus([&] { link.openPort(1); }), 1);
  EXPECT_EQ(console.err, "ERROR: Unable to initialize COM2 via FOSSIL driver.\r\n\r\n");
}

TEST_F(ComLinkTest, IndexesThatWidenNegativeAreRefusedWithoutADriverCall) {
  for (const auto& c :
       {std::pair<PortIndex, std::string>{128, "COM129"}, {200, "COM201"}, {254, "COM255"}}) {
    console.err.clear();
    EXPECT_EQ(endStatus([&] { link.openPort(c.first); }), 1);
    EXPECT_EQ(console.err,
              "ERROR: Unable to initialize " + c.second + " via FOSSIL driver.\r\n\r\n");
  }
  EXPECT_TRUE(driver.calls.empty());
}

TEST_F(ComLinkTest, EchoComesBeforeTheDriverSeesTheText) {
  open();
  driver.carrierPolls = 0;
  EXPECT_EQ(endStatus([&] { link.sendText("hello\n"); }), 100);
  EXPECT_EQ(console.interleaved, "[out]hello\r\n[err]\r\r\nExiting to BBS... carrier was lost.");
  EXPECT_EQ(driver.taken, "hello\n");
}

// Each send offers its text in one block, then waits until the driver reports room for the
// text and half its buffer (0 before the first report), polling the carrier on every look.
TEST_F(ComLinkTest, EachSendWaitsForItsLengthAndHalfTheBufferBesides) {
  struct Case {
    const char* name;
    std::uint16_t size;
    bool sizeKnown;  // an earlier send has read the driver's record
    std::vector<std::uint16_t> freeScript;
    std::string text;
    std::string functions;
  };
  const Case cases[] = {
      {"the first send waits for its own length",
       1024,
       false,
       {0, 4, 5},
       "hello",
       "19 1b 03 1b 03 1b 03"},
      {"a later send waits for half the buffer besides",
       1024,
       true,
       {0, 513, 514},
       "\r\n",
       "19 1b 03 1b 03 1b 03"},
      {"empty text is still offered and waited for", 1024, true, {511, 512}, "", "19 1b 03 1b 03"},
      // 16 + 16384 free is the first report that satisfies the wait.
      {"a size of 32768 is read unsigned",
       32768,
       true,
       {16399, 16400},
       "0123456789abcdef",
       "19 1b 03 1b 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver line;
    line.size = c.size;
    platform::bindFossilDriver(&line);
    ComLink fresh;
    fresh.openPort(0);
    if (c.sizeKnown) fresh.sendText("x");
    const std::string echoed = out();
    line.calls.clear();
    line.freeScript = c.freeScript;
    fresh.sendText(c.text.c_str());
    EXPECT_EQ(line.functions(), c.functions);
    EXPECT_EQ(line.calls[0].cx, c.text.size());
    EXPECT_EQ(line.calls[0].data, c.text);
    EXPECT_EQ(out().substr(echoed.size()), testing_support::withConsoleLineEnds(c.text));
  }
}

// Whatever the driver reports or takes, every byte reaches it once and in order, in blocks it
// can hold, and the send ends.
TEST_F(ComLinkTest, EveryByteGoesOutOnceInOrder) {
  std::string text;
  for (int i = 0; i < 998; ++i) text += static_cast<char>('!' + i % 90);

  struct Case {
    const char* name;
    std::uint16_t size;
    bool reportsInfo;
    std::size_t takeLimit;
    std::size_t drainPerCall;
    std::size_t largestBlock;  // after the first, unsized block
  };
  const Case cases[] = {
      {"small buffer", 64, true, SIZE_MAX, SIZE_MAX, 32},
      {"tiny buffer", 1, true, SIZE_MAX, 1, 1},
      {"odd buffer", 7, true, SIZE_MAX, 2, 3},
      {"buffer of 32768", 32768, true, SIZE_MAX, SIZE_MAX, 998},
      {"buffer of 40000", 40000, true, SIZE_MAX, SIZE_MAX, 998},
      {"buffer of 65535", 65535, true, SIZE_MAX, 5, 998},
      {"driver takes 3 at a time", 1024, true, 3, SIZE_MAX, 512},
      {"slow line", 256, true, SIZE_MAX, 10, 128},
      {"no information record", 64, false, SIZE_MAX, 16, 998},
      {"no record, takes 5", 1024, false, 5, 1, 998},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver line;
    line.size = c.size;
    line.reportsInfo = c.reportsInfo;
    line.takeLimit = c.takeLimit;
    line.drainPerCall = c.drainPerCall;
    platform::bindFossilDriver(&line);
    ComLink fresh;
    fresh.openPort(0);
    fresh.sendText("\r\n");
    fresh.sendText(text.c_str());
    // Four bytes, one more than the driver that takes three takes from a short text at once.
    fresh.sendText("end!");
    fresh.closePort();
    EXPECT_EQ(line.taken, "\r\n" + text + "end!");
    EXPECT_LE(line.largestBlock(), std::max<std::size_t>(c.largestBlock, 2));
    EXPECT_EQ(line.calls.back().function, 0x05);
  }
}

TEST_F(ComLinkTest, CarrierLostDuringASendEndsTheRun) {
  open();
  driver.freeScript = {0, 0, 0};
  driver.carrierPolls = 2;
  EXPECT_EQ(endStatus([&] { link.sendText("hello"); }), 100);
  EXPECT_EQ(driver.functions(), "19 1b 03 1b 03 1b 03");
  EXPECT_EQ(process.removed, std::vector<std::string>{"./IN_USE.flg"});
  EXPECT_EQ(console.err, "\r\r\nExiting to BBS... carrier was lost.");
}

TEST_F(ComLinkTest, CarrierLostWhileDrainingEndsTheRunWithoutRelease) {
  open();
  driver.drainPerCall = 0;
  link.sendText("hello");
  driver.calls.clear();
  driver.carrierPolls = 3;  // two 03h so far; the second drain poll's check finds it gone
  EXPECT_EQ(endStatus([&] { link.closePort(); }), 100);
  EXPECT_EQ(driver.functions(), "03 03 03 03");
  EXPECT_EQ(process.removed, std::vector<std::string>{"./IN_USE.flg"});
}

TEST_F(ComLinkTest, ClosePortDrainsThenReleases) {
  open();
  driver.drainPerCall = 0;
  link.sendText("hello");
  driver.calls.clear();
  driver.drainPerCall = 2;  // 5 queued: empty before the third call
  link.closePort();
  EXPECT_EQ(driver.functions(), "03 03 03 05");
  EXPECT_TRUE(process.removed.empty());
}

// The order of the calls is what the stand-in driver reads the door's intent from (see
// platform/fossil_interface.h): a change here is a change to the driver's contract.
TEST_F(ComLinkTest, CallsComeInTheOrderTheDriverReadsItsIntentFrom) {
  open();
  driver.drainPerCall = 0;
  const struct {
    const char* what;
    std::function<void()> action;
    std::vector<std::uint16_t> freeScript;
    const char* functions;
  } steps[] = {
      {"a send with room at once", [&] { link.sendText("hi"); }, {}, "19 1b 03"},
      // 2 + 512 free is the room this send needs.
      {"a send that waits for room", [&] { link.sendText("hi"); }, {0, 514}, "19 1b 03 1b 03"},
      {"a watch while the door waits elsewhere", [&] { link.keepWatch(); }, {}, "03"},
      {"the drain and the release",
       [&] {
         driver.drainPerCall = 2;  // 4 queued: empty at the third look
         link.closePort();
       },
       {},
       "03 03 03 05"},
  };
  for (const auto& step : steps) {
    driver.calls.clear();
    driver.freeScript = step.freeScript;
    step.action();
    EXPECT_EQ(driver.functions(), step.functions) << step.what;
  }
}

}  // namespace
