// The console once a caller is on the line: a handle that takes nothing never holds the door,
// the echo falls behind only as far as its backlog, and what does come out keeps its order.

#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/console.h"
#include "test_support.h"

namespace {

using platform::Console;
using platform::Stream;

/// Takes at most room bytes per call without waiting; a write that would wait is a failure.
class NarrowDevice final : public platform::ConsoleDevice {
 public:
  void write(Stream /*stream*/, std::string_view /*bytes*/) override { ++waitingWrites; }
  std::size_t writeWithoutWaiting(Stream stream, std::string_view bytes) override {
    ++(stream == Stream::out ? outOffers : errOffers);
    const std::size_t n = std::min(bytes.size(), stream == Stream::out ? outRoom : errRoom);
    (stream == Stream::out ? out : err).append(bytes.substr(0, n));
    return n;
  }
  bool outputIsTerminal() override { return terminal; }

  bool terminal = false;
  std::size_t outRoom = 0;
  std::size_t errRoom = SIZE_MAX;
  int waitingWrites = 0;
  int outOffers = 0;
  int errOffers = 0;
  std::string out;
  std::string err;
};

// Distinct lines, so that a byte out of place or lost in the middle shows.
std::string numberedLines(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "echo line " + std::to_string(i) + "\n";
  return text;
}

TEST(ConsoleBacklog, AStuckScreenCostsOneOfferPerWriteAndKeepsOnlyItsBacklog) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "redirected");
    NarrowDevice device;
    device.terminal = terminal;
    Console console(device);
    console.neverWait();
    const std::string echo = numberedLines(3 * Console::kOutBacklog);
    int writes = 0;
    for (std::size_t at = 0; at < echo.size(); at += 100, ++writes) {
      console.writeOut(std::string_view(echo).substr(at, 100));
    }
    console.writeErr("carrier message");
    EXPECT_EQ(device.waitingWrites, 0);
    EXPECT_LE(device.outOffers, writes + 1);
    // The message is not held behind a screen that takes nothing.
    EXPECT_EQ(device.err, "carrier message");

    // The screen takes bytes again: it shows the oldest backlog, in order, and then what comes.
    device.outRoom = SIZE_MAX;
    console.writeOut("after");
    console.flush();
    EXPECT_EQ(device.out,
              testing_support::withConsoleLineEnds(echo).substr(0, Console::kOutBacklog) + "after");
  }
}

TEST(ConsoleBacklog, AScreenThatTakesLittleAtATimeGetsEveryByteInOrder) {
  NarrowDevice device;
  device.outRoom = 7;
  device.errRoom = 5;
  Console console(device);
  console.neverWait();
  const std::string echo = numberedLines(3 * Console::kGatherSize);
  for (std::size_t at = 0; at < echo.size(); at += 300) {
    console.writeOut(std::string_view(echo).substr(at, 300));
  }
  console.writeErr("message");
  const std::string shown = testing_support::withConsoleLineEnds(echo);
  for (std::size_t i = 0; i < shown.size() && device.out.size() < shown.size(); ++i) {
    console.flush();
  }
  for (int i = 0; i < 10; ++i) console.writeErr("");
  EXPECT_EQ(device.out, shown);
  EXPECT_EQ(device.err, "message");
  EXPECT_EQ(device.waitingWrites, 0);
}

TEST(ConsoleBacklog, LocalOperationStillWaitsForTheScreen) {
  NarrowDevice device;
  device.terminal = true;
  Console console(device);
  console.writeOut("shown");
  console.writeErr("message");
  EXPECT_EQ(device.waitingWrites, 2);
  EXPECT_EQ(device.outOffers + device.errOffers, 0);
}

}  // namespace
