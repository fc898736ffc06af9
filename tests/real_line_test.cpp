// The driver over a real line, against a recording endpoint: what it queues, what it hands the
// kernel, when it sleeps and what it reports.

#include "driver/real_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/stand_in.h"
#include "test_support.h"

namespace {

using driver::RealLine;
using driver::RealLineSettings;

enum class Wait { room, sent };

/// A line whose kernel takes what the test allows, and which records every wait.
class FakeEndpoint final : public driver::LineEndpoint {
 public:
  bool open(std::string& why) override {
    if (!refuse.empty()) why = refuse;
    opened = refuse.empty();
    return opened;
  }
  std::size_t send(const driver::RingPieces& bytes) override {
    return take(bytes, std::numeric_limits<std::size_t>::max());
  }
  std::size_t sendWaiting(const driver::RingPieces& bytes) override {
    waits.push_back(Wait::room);
    if (hangUpInSleep) present = false;
    accepts += freedBySleep;
    return take(bytes, kernelRoom());
  }
  /// What a send of at most limit bytes gives the kernel; a write's two pieces count as one.
  std::size_t take(const driver::RingPieces& bytes, std::size_t limit) {
    if (onSend) onSend();
    if (showsCarrier && !present) return 0;
    std::string offered(reinterpret_cast<const char*>(bytes.first.data()), bytes.first.size());
    offered.append(reinterpret_cast<const char*>(bytes.second.data()), bytes.second.size());
    const std::size_t n = std::min({offered.size(), accepts, limit});
    sent.append(offered, 0, n);
    if (n > 0) writes.push_back(offered.substr(0, n));
    accepts -= n;
    queued += n;
    return n;
  }
  std::size_t kernelRoom() override {
    return share == 0 ? std::numeric_limits<std::size_t>::max() : share - std::min(share, queued);
  }
  bool kernelSent() override { return queued == 0; }
  bool carrier() override { return present; }
  [[nodiscard]] bool sendShowsCarrier() const override { return showsCarrier; }
  void waitForSent() override { waits.push_back(Wait::sent); }
  void close() override { opened = false; }

  std::string refuse;
  std::size_t accepts = std::numeric_limits<std::size_t>::max();  // what the kernel takes now
  std::size_t share = 0;                                          // 0: no share kept
  std::size_t queued = 0;                                         // in the kernel, unsent
  bool present = true;
  bool opened = false;
  bool showsCarrier = false;     // a pty: a hang-up makes every send fail
  std::size_t freedBySleep = 0;  // what the kernel takes once the driver has slept for room
  bool hangUpInSleep = false;    // the caller hangs up while the driver sleeps for room
  std::string sent;
  std::vector<std::string> writes;  // each send the kernel took bytes from
  std::vector<Wait> waits;
  std::function<void()> onSend;  // runs as the kernel is offered bytes
};

// The lines' clock, which only the test moves on.
driver::LineTime testNow{};

struct Line {
  explicit Line(const RealLineSettings& settings = {}) {
    testNow = driver::LineTime(1000);
    auto owned = std::make_unique<FakeEndpoint>();
    endpoint = owned.get();
    line = std::make_unique<RealLine>(settings, std::move(owned), [] { return testNow; });
  }
  std::uint16_t write(const std::string& bytes) {
    return line->writeBlock(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<std::uint16_t>(bytes.size()));
  }
  std::uint16_t freeReported() {
    std::uint8_t record[19] = {};
    line->driverInfo(record, sizeof record);
    return static_cast<std::uint16_t>(record[14] | record[15] << 8);
  }
  /// The line's clock moves on.
  static void pass(std::chrono::milliseconds time) { testNow += time; }
  FakeEndpoint* endpoint;
  std::unique_ptr<RealLine> line;
};

TEST(RealLineSetting, ReadsEveryKindAndOption) {
  std::string problem;
  // A serial port by the system's own name: /dev/ttyS2 on Linux, COM3 on Windows.
  const std::string port = driver::serialPortSetting(2);
  auto s = driver::parseRealLineSetting(port, problem);
  ASSERT_TRUE(s) << problem;
  EXPECT_EQ(s->kind, RealLineSettings::Kind::device);
  EXPECT_EQ(s->device, port);
  EXPECT_EQ(s->size, 65535);
  EXPECT_FALSE(s->telnet || s->clocal);

  s = driver::parseRealLineSetting("fd:7,size=256,telnet,clocal", problem);
  ASSERT_TRUE(s) << problem;
  EXPECT_EQ(s->kind, RealLineSettings::Kind::descriptor);
  EXPECT_EQ(s->descriptor, 7);
  EXPECT_EQ(s->size, 256);
  EXPECT_TRUE(s->telnet && s->clocal);

  s = driver::parseRealLineSetting("tcp:[::1]:2323,telnet", problem);
  ASSERT_TRUE(s) << problem;
  EXPECT_EQ(s->kind, RealLineSettings::Kind::tcp);
  EXPECT_EQ(s->host, "::1");
  EXPECT_EQ(s->port, "2323");

  s = driver::parseRealLineSetting("unix:/run/bbs/node 1.sock,telnet", problem);
  ASSERT_TRUE(s) << problem;
  EXPECT_EQ(s->kind, RealLineSettings::Kind::unixSocket);
  EXPECT_EQ(s->device, "/run/bbs/node 1.sock");
  EXPECT_TRUE(s->telnet);

  // Not a real line at all: the driver has no such kind, and nothing is wrong with it as such.
  EXPECT_FALSE(driver::parseRealLineSetting("modem:/dev/ttyS1", problem));
  EXPECT_EQ(problem, "");
}

TEST(RealLineSetting, RefusesMalformedSettings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fd:", "fd: needs a descriptor number"},
      {"fd:-1", "fd: needs a descriptor number"},
      {"fd:3x", "fd: needs a descriptor number"},
      {"tcp:localhost", "tcp: needs HOST:PORT with a port from 1 to 65535"},
      {"tcp::23", "tcp: needs HOST:PORT with a port from 1 to 65535"},
      {"tcp:host:0", "tcp: needs HOST:PORT with a port from 1 to 65535"},
      {"tcp:host:65536", "tcp: needs HOST:PORT with a port from 1 to 65535"},
      {"unix:", "unix: needs the path of the BBS's socket"},
      {",", "a comma with no option after it"},
      {",size=0", "size needs a whole number from 1 to 65535"},
      {",telnet=1", "unknown option \"telnet=1\""},
      {",fast", "unknown option \"fast\""},
  };
  for (auto [value, expected] : cases) {
    // The options after the system's first serial port.
    if (value.starts_with(',')) value.insert(0, driver::serialPortSetting(0));
    std::string problem;
    EXPECT_FALSE(driver::parseRealLineSetting(value, problem)) << value;
    EXPECT_EQ(problem, expected) << value;
  }
}

TEST(RealLine, RefusalKeepsTheEndpointsReason) {
  Line l;
  l.endpoint->refuse = "/dev/ttyS9: No such file or directory";
  EXPECT_FALSE(l.line->initialise());
  EXPECT_EQ(l.line->refusal(), "/dev/ttyS9: No such file or directory");
  EXPECT_EQ(l.write("lost"), 0);
}

TEST(RealLine, QueuesWhatTheKernelCannotTakeAndSendsItInOrder) {
  RealLineSettings settings;
  settings.size = 8;
  Line l(settings);
  ASSERT_TRUE(l.line->initialise());
  l.endpoint->accepts = 3;
  EXPECT_EQ(l.write("abcdefghijkl"), 8);  // what fits: 3 to the kernel, 5 queued
  EXPECT_EQ(l.endpoint->sent, "abc");
  EXPECT_EQ(l.freeReported(), 3);
  EXPECT_EQ(l.line->status() & 0x4000, 0);  // not empty
  l.endpoint->accepts = 5;
  EXPECT_EQ(l.write("ijklm"), 5);  // the oldest go first, making room
  EXPECT_EQ(l.freeReported(), 3);
  l.endpoint->accepts = 100;
  EXPECT_EQ(l.freeReported(), 8);
  EXPECT_EQ(l.endpoint->sent, "abcdefghijklm");
  l.endpoint->queued = 0;  // and the kernel has sent it all, which the drain asks
  l.line->status();
  EXPECT_NE(l.line->status() & 0x4000, 0);  // empty
}

TEST(RealLine, BytesWrappedRoundTheBufferLeaveInOneWrite) {
  // Whether they leave in a sleep for room or before a block that comes once they have waited
  // long.
  for (const bool inSleep : {true, false}) {
    SCOPED_TRACE(inSleep ? "a sleep for room" : "a late block");
    RealLineSettings settings;
    settings.size = 8;
    Line l(settings);
    ASSERT_TRUE(l.line->initialise());
    l.endpoint->accepts = 3;
    EXPECT_EQ(l.write("abcdefgh"), 8);  // three to the kernel, five queued from the middle
    EXPECT_EQ(l.write("ijk"), 3);       // and these wrap round to the buffer's start
    l.endpoint->accepts = 100;
    if (inSleep) {
      l.line->status();
      l.freeReported();
      EXPECT_EQ(l.endpoint->waits.size(), 1U);
    } else {
      l.pass(driver::kGatherTime);
      l.write("");  // an empty line's block, say
      EXPECT_TRUE(l.endpoint->waits.empty());
    }
    EXPECT_EQ(l.endpoint->writes, (std::vector<std::string>{"abc", "defghijk"}));
  }
}

TEST(RealLine, SleepsOnlyWhenACallCanMakeNoProgress) {
  RealLineSettings settings;
  settings.size = 16;
  Line l(settings);
  ASSERT_TRUE(l.line->initialise());
  l.endpoint->accepts = 0;
  l.write("0123456789");
  EXPECT_TRUE(l.endpoint->waits.empty());  // a write never sleeps

  l.freeReported();  // the first poll after a write is answered as the buffer stands
  l.line->status();  // the carrier, watched between polls
  EXPECT_TRUE(l.endpoint->waits.empty());
  l.freeReported();  // the door is waiting for room, and nothing can move: sleep
  ASSERT_EQ(l.endpoint->waits.size(), 1U);
  EXPECT_EQ(l.endpoint->waits[0], Wait::room);
  l.line->status();
  EXPECT_EQ(l.endpoint->waits.size(), 1U);

  // The kernel refused the last offer a moment ago: the next wait sleeps without offering the
  // bytes first, and the sleep's write takes what room there is.
  l.endpoint->accepts = 4;
  l.freeReported();
  ASSERT_EQ(l.endpoint->waits.size(), 2U);
  EXPECT_EQ(l.endpoint->sent, "0123");

  // Progress since: a call once the bytes have waited long found room for the rest, and a wait
  // with bytes gathered meanwhile is answered at once.
  l.endpoint->accepts = 100;
  l.pass(driver::kGatherTime);
  l.write("ab");
  EXPECT_EQ(l.endpoint->sent, "0123456789");
  l.freeReported();
  l.line->status();
  l.freeReported();
  EXPECT_EQ(l.endpoint->sent, "0123456789ab");
  EXPECT_EQ(l.endpoint->waits.size(), 2U);

  // Draining: status after status. The first moves the rest on; then the kernel still holds
  // some, and the next one sleeps for it.
  l.write("cd");
  l.line->status();
  l.line->status();
  EXPECT_EQ(l.endpoint->waits.size(), 2U);
  EXPECT_EQ(l.endpoint->sent, "0123456789abcd");
  l.line->status();
  ASSERT_EQ(l.endpoint->waits.size(), 3U);
  EXPECT_EQ(l.endpoint->waits[2], Wait::sent);

  l.endpoint->queued = 0;  // all sent: nothing to wait for, nothing to do
  l.line->status();
  l.freeReported();
  EXPECT_EQ(l.endpoint->waits.size(), 3U);

  // A lost carrier is seen at the next send, which the next block makes once the bytes have
  // waited long, and answered at once, however much is queued.
  l.endpoint->accepts = 0;
  l.write("tail");
  l.endpoint->present = false;
  l.pass(driver::kGatherTime);
  l.write("");
  EXPECT_EQ(l.line->status() & 0x80, 0);
  EXPECT_EQ(l.line->status() & 0x80, 0);
  l.freeReported();
  l.freeReported();
  EXPECT_EQ(l.endpoint->waits.size(), 3U);
}

TEST(RealLine, WritesAreGatheredIntoWritesWorthMaking) {
  RealLineSettings settings;
  settings.size = 16;
  Line l(settings);
  ASSERT_TRUE(l.line->initialise());
  l.write("abc");  // nothing on its way: it goes at once
  EXPECT_EQ(l.endpoint->sent, "abc");
  l.freeReported();
  l.line->status();
  l.write("def");  // "abc" was sent a moment ago: gathered
  l.write("gh");
  EXPECT_EQ(l.endpoint->sent, "abc");
  l.write("ijk");  // half the buffer is queued: it goes in one write
  EXPECT_EQ(l.endpoint->sent, "abcdefghijk");
  l.write("lm");
  EXPECT_EQ(l.endpoint->sent, "abcdefghijk");
  // What stays gathered leaves before the first block that comes once its oldest byte has
  // waited long; that block starts the next gathering, as bytes went a moment ago.
  l.pass(driver::kGatherTime - std::chrono::milliseconds(1));
  l.write("n");
  EXPECT_EQ(l.endpoint->sent, "abcdefghijk");
  l.pass(std::chrono::milliseconds(1));
  l.write("o");
  EXPECT_EQ(l.endpoint->sent, "abcdefghijklmn");
  l.line->status();  // and a drain moves whatever is left
  l.line->status();
  EXPECT_EQ(l.endpoint->sent, "abcdefghijklmno");
  l.pass(driver::kGatherTime);  // a quiet while: the next block goes at once again
  l.write("p");
  EXPECT_EQ(l.endpoint->sent, "abcdefghijklmnop");
}

TEST(RealLine, GatheredBytesLeaveInOneWriteWhereTheDoorWouldWait) {
  RealLineSettings settings;
  settings.size = 16;
  Line l(settings);
  ASSERT_TRUE(l.line->initialise());
  l.write("abcdefghijkl");  // at once, and the buffer is empty again
  l.write("mno");
  l.write("pq");
  l.write("r");
  EXPECT_EQ(l.endpoint->writes.size(), 1U);
  // Seven queued and a block like the last make half the buffer, where the door starts to
  // wait for room: the bytes go instead, from the buffer's start, in one write rather than
  // wrapped round its end in two.
  l.write("s");
  EXPECT_EQ(l.endpoint->writes, (std::vector<std::string>{"abcdefghijkl", "mnopqrs"}));
  EXPECT_EQ(l.freeReported(), 16);
}

TEST(RealLine, TheOutputIsEmptyOnlyOnceTheKernelHasSentEverything) {
  // The door ends, and the BBS takes its line back, once a drain finds the output empty: found
  // so any sooner, bytes the driver gathered or the kernel still holds could be lost.
  Line l;
  ASSERT_TRUE(l.line->initialise());
  l.write("abc");
  l.endpoint->queued = 0;  // the kernel has sent "abc"
  for (int line = 0; line < 3; ++line) {
    l.write("def");  // gathered, as "abc" went a moment ago
    l.freeReported();
    EXPECT_EQ(l.line->status() & 0x4000, 0);
  }
  l.line->status();  // the drain moves the rest on, and the kernel holds it
  EXPECT_EQ(l.endpoint->sent, "abcdefdefdef");
  EXPECT_EQ(l.line->status() & 0x4000, 0);
  l.endpoint->queued = 0;
  EXPECT_NE(l.line->status() & 0x4000, 0);
  l.freeReported();
  EXPECT_NE(l.line->status() & 0x4000, 0);  // and stays so while nothing more is sent
  // A block sent at once after a quiet while is in the kernel again: not empty until it has left.
  l.pass(driver::kGatherTime);
  l.write("ghi");
  EXPECT_EQ(l.endpoint->sent, "abcdefdefdefghi");
  EXPECT_EQ(l.line->status() & 0x4000, 0);
  EXPECT_EQ(l.line->status() & 0x4000, 0);
  l.endpoint->queued = 0;
  EXPECT_NE(l.line->status() & 0x4000, 0);
}

TEST(RealLine, ACallerLostWhileTheDriverSleptForRoomIsSeenAtTheNextStatus) {
  // A socket or serial port may take bytes after its caller has gone; a pty refuses every write
  // once hung up. Either way the door's next look sees the carrier as it is.
  struct Case {
    const char* name;
    bool showsCarrier;
    bool hangsUp;
  };
  const Case cases[] = {{"a socket or a serial port, caller there", false, false},
                        {"a socket or a serial port, caller gone", false, true},
                        {"a pty, caller there", true, false},
                        {"a pty, caller gone", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealLineSettings settings;
    settings.size = 16;
    Line l(settings);
    l.endpoint->showsCarrier = c.showsCarrier;
    ASSERT_TRUE(l.line->initialise());
    l.endpoint->accepts = 0;
    l.write("0123456789");
    l.freeReported();
    l.line->status();
    l.endpoint->freedBySleep = 16;  // the kernel has room for it all once the driver sleeps
    l.endpoint->hangUpInSleep = c.hangsUp;
    l.freeReported();
    ASSERT_EQ(l.endpoint->waits.size(), 1U);
    EXPECT_EQ(l.line->status() & 0x80, c.hangsUp ? 0 : 0x80);
  }
}

TEST(RealLine, BytesADrainLeavesQueuedLeaveAtTheNextCall) {
  // A drain look that cannot move everything (the door is about to wait for a text source,
  // say) must not strand the rest: the door's next call, its watch while it waits, sends it.
  RealLineSettings settings;
  settings.size = 16;
  Line l(settings);
  ASSERT_TRUE(l.line->initialise());
  l.write("abc");
  l.write("de");
  l.line->status();  // the door's look after its block
  l.endpoint->accepts = 1;
  l.line->status();  // status after status: one byte leaves
  EXPECT_EQ(l.endpoint->sent, "abcd");
  l.endpoint->accepts = 100;
  l.line->status();
  EXPECT_EQ(l.endpoint->sent, "abcde");
}

TEST(RealLine, KeepsTheKernelsShareBelowItsSize) {
  RealLineSettings settings;
  settings.size = 6;
  Line l(settings);
  l.endpoint->share = 6;
  ASSERT_TRUE(l.line->initialise());
  EXPECT_EQ(l.write("abcdefghij"), 6);
  EXPECT_EQ(l.write("ghij"), 4);  // queued: the kernel holds its whole share
  l.freeReported();
  l.freeReported();
  EXPECT_EQ(l.endpoint->sent, "abcdef");
  l.endpoint->queued = 2;  // the peer took four
  l.freeReported();
  EXPECT_EQ(l.endpoint->sent, "abcdefghij");
}

TEST(RealLine, TelnetDoublesEachIacAndNothingElse) {
  const std::string raw(
      "a\xFF\xFF"
      "b\r\n\x00\xFE"
      "c",
      9);
  for (const bool telnet : {false, true}) {
    RealLineSettings settings;
    settings.telnet = telnet;
    Line l(settings);
    ASSERT_TRUE(l.line->initialise());
    EXPECT_EQ(l.write(raw), raw.size());
    l.line->status();
    l.line->status();
    EXPECT_EQ(l.endpoint->sent, telnet ? std::string("a\xFF\xFF\xFF\xFF"
                                                     "b\r\n\x00\xFE"
                                                     "c",
                                                     11)
                                       : raw);
  }
  // A doubled byte is never split across the end of the buffer.
  RealLineSettings settings;
  settings.size = 2;
  settings.telnet = true;
  Line l(settings);
  ASSERT_TRUE(l.line->initialise());
  l.endpoint->accepts = 0;
  EXPECT_EQ(l.write("x\xFF"), 1);

  // And a buffer of one byte still has room for one doubled byte, or it would never be taken.
  settings.size = 1;
  Line one(settings);
  ASSERT_TRUE(one.line->initialise());
  one.endpoint->accepts = 0;
  EXPECT_EQ(one.write("\xFF"), 1);
}

TEST(RealLine, ReleaseAndAbandonLetTheLineGoOnce) {
  Line l;
  ASSERT_TRUE(l.line->initialise());
  l.endpoint->accepts = 0;
  l.write("last");
  l.endpoint->accepts = 100;
  l.line->deinitialise();  // what is queued gets its last chance first
  EXPECT_EQ(l.endpoint->sent, "last");
  EXPECT_FALSE(l.endpoint->opened);
  EXPECT_EQ(l.write("after"), 0);
  ASSERT_TRUE(l.line->initialise());  // a released port may be opened again
  l.line->abandon();
  EXPECT_FALSE(l.endpoint->opened);
}

}  // namespace
