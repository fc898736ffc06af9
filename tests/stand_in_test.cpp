#include "driver/stand_in.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_info.h"
#include "driver/fossil_trace.h"
#include "driver/sim_line.h"
#include "scripted_driver.h"
#include "stand_in_support.h"
#include "test_support.h"

namespace {

using platform::Registers;
using testing_support::call;
using testing_support::expectCallsWithoutABufferOrOfOtherFunctionsDoNothing;
using testing_support::StandInTest;
using testing_support::TempDir;

TEST(SimSettings, ReadsEveryOption) {
  std::string problem;
  auto s = driver::parseSimSettings("size=64,drain=3,hangup=0,refuse,noinfo,out=logs/caller.bin",
                                    problem);
  ASSERT_TRUE(s) << problem;
  EXPECT_EQ(s->size, 64);
  EXPECT_EQ(s->drain, 3U);
  EXPECT_EQ(s->hangup, 0U);
  EXPECT_TRUE(s->refuse);
  EXPECT_TRUE(s->noinfo);
  EXPECT_EQ(s->outPath, "logs/caller.bin");

  s = driver::parseSimSettings("", problem);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size, 1024);
  EXPECT_FALSE(s->drain);
  EXPECT_FALSE(s->hangup);
  EXPECT_FALSE(s->refuse || s->noinfo);
}

TEST(SimSettings, RefusesMalformedOptions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"size=0", "size needs a whole number from 1 to 65535"},
      {"size=65536", "size needs a whole number from 1 to 65535"},
      {"size=-1", "size needs a whole number from 1 to 65535"},
      {"size=12k", "size needs a whole number from 1 to 65535"},
      {"size=", "size needs a whole number from 1 to 65535"},
      {"drain=0", "drain needs a whole number from 1 to 4294967295"},
      {"hangup=4294967296", "hangup needs a whole number from 0 to 4294967295"},
      {"out=", "out needs a path"},
      {"size", "unknown option \"size\""},
      {"refuse=1", "unknown option \"refuse=1\""},
      {"baud=2400", "unknown option \"baud=2400\""},
      {"size=64,", "a comma with no option after it"},
      {",size=64", "unknown option \"\""},
  };
  for (const auto& [options, expected] : cases) {
    std::string problem;
    EXPECT_FALSE(driver::parseSimSettings(options, problem)) << options;
    EXPECT_EQ(problem, expected) << options;
  }
}

TEST_F(StandInTest, PortsWithoutAKnownLineRefuseInitialisation) {
  settings["BRIVET_COM2"] = "modem:/dev/ttyS1";
  settings["BRIVET_COM128"] = "sim:";
  EXPECT_EQ(call(driver, 0x04, 99).ax, 0);  // unset: the serial port /dev/ttyS99, not here
  EXPECT_EQ(driver.refusalReason().rfind(driver::serialPortSetting(99) + ": ", 0), 0U)
      << driver.refusalReason();
  EXPECT_EQ(call(driver, 0x04, 1).ax, 0);  // no such kind
  EXPECT_EQ(driver.refusalReason(), "no such kind of line");
  EXPECT_EQ(call(driver, 0x04, 128).ax, 0);        // beyond the last port
  EXPECT_EQ(call(driver, 0x04, 0xFFFF).ax, 0);     // a negative port number
  EXPECT_EQ(call(driver, 0x03, 99).ax & 0x80, 0);  // no carrier on a port that is not open
  EXPECT_EQ(call(driver, 0x04, 127).ax, 0x1954);
}

TEST_F(StandInTest, MalformedSettingNamesTheVariable) {
  settings["BRIVET_COM3"] = "sim:size=big";
  EXPECT_EQ(endStatus([&] { call(driver, 0x04, 2); }), 1);
  EXPECT_EQ(console.err,
            "\r\r\nERROR: BRIVET_COM3: size needs a whole number from 1 to 65535 (options are "
            "size=N, drain=N, hangup=N, refuse, noinfo, out=PATH).\r\r\n\r\n");
}

TEST_F(StandInTest, OutFileThatCannotBeOpenedNamesIt) {
  const std::string missing = (dir.path() / "no" / "such" / "dir").string();
  settings["BRIVET_COM1"] = "sim:out=" + missing;
  EXPECT_EQ(endStatus([&] { call(driver, 0x04, 0); }), 1);
  EXPECT_NE(console.err.find("ERROR: BRIVET_COM1: cannot open "), std::string::npos);
  EXPECT_NE(console.err.find(missing), std::string::npos);
}

TEST_F(StandInTest, SimulatedLineQueuesReportsAndSends) {
  settings["BRIVET_COM1"] = "sim:size=8,drain=3,out=" + (dir.path() / "caller").string();
  ASSERT_EQ(call(driver, 0x04, 0).ax, 0x1954);
  std::string block = "0123456789";
  EXPECT_EQ(call(driver, 0x19, 0, &block).ax, 8);  // what fits in the buffer

  std::string record(16, '\xEE');
  const Registers info = call(driver, 0x1B, 0, &record);  // 3 bytes left before the answer
  EXPECT_EQ(info.ax, 16);
  EXPECT_EQ(static_cast<unsigned char>(record[12]), 8);
  EXPECT_EQ(static_cast<unsigned char>(record[13]), 0);
  EXPECT_EQ(static_cast<unsigned char>(record[14]), 3);
  EXPECT_EQ(dir.read("caller"), "012");

  EXPECT_EQ(call(driver, 0x03, 0).ax, 0x2088);  // 2 queued: room, carrier, not yet empty
  EXPECT_EQ(call(driver, 0x03, 0).ax, 0x6088);  // all gone
  std::string rest = "89";
  EXPECT_EQ(call(driver, 0x19, 0, &rest).ax, 2);
  call(driver, 0x05, 0);
  EXPECT_EQ(dir.read("caller"), "0123456789");
}

TEST_F(StandInTest, SimulatedLineOptionsChangeItsAnswers) {
  settings["BRIVET_COM1"] = "sim:refuse";
  settings["BRIVET_COM2"] = "sim:noinfo";
  settings["BRIVET_COM3"] = "sim:hangup=2";
  EXPECT_EQ(call(driver, 0x04, 0).ax, 0);
  ASSERT_EQ(call(driver, 0x04, 1).ax, 0x1954);
  ASSERT_EQ(call(driver, 0x04, 2).ax, 0x1954);

  std::string record(16, '\xEE');
  EXPECT_EQ(call(driver, 0x1B, 1, &record).ax, 0);
  EXPECT_EQ(record, std::string(16, '\xEE'));

  EXPECT_EQ(call(driver, 0x03, 2).al(), 0x88);
  EXPECT_EQ(call(driver, 0x03, 2).al(), 0x88);
  EXPECT_EQ(call(driver, 0x03, 2).al(), 0x08);
  EXPECT_EQ(call(driver, 0x03, 2).al(), 0x08);
}

TEST_F(StandInTest, CallsWithoutABufferOrOfOtherFunctionsOnAnOpenPortDoNothing) {
  settings["BRIVET_COM1"] = "sim:size=8,out=" + (dir.path() / "caller").string();
  ASSERT_EQ(call(driver, 0x04, 0).ax, 0x1954);
  expectCallsWithoutABufferOrOfOtherFunctionsDoNothing(driver);
  call(driver, 0x05, 0);
  EXPECT_EQ(dir.read("caller"), "");
}

TEST(StandInRefusal, EveryRefused04hIsToldWithItsPort) {
  std::vector<std::uint16_t> told;
  driver::StandInDriver driver(
      [](const char* name) -> const char* {
        if (std::string_view(name) == "BRIVET_COM1") return "sim:refuse";
        if (std::string_view(name) == "BRIVET_COM2") return "modem:";
        return "sim:";
      },
      [&](std::uint16_t index) { told.push_back(index); });
  EXPECT_EQ(call(driver, 0x04, 0).ax, 0);
  EXPECT_EQ(call(driver, 0x04, 1).ax, 0);
  EXPECT_EQ(call(driver, 0x04, 2).ax, 0x1954);
  // A port already set up still goes through the whole 04h.
  EXPECT_EQ(call(driver, 0x04, 0).ax, 0);
  EXPECT_EQ(call(driver, 0x04, 200).ax, 0);
  EXPECT_EQ(told, (std::vector<std::uint16_t>{0, 1, 0, 200}));
  call(driver, 0x05, 2);
}

TEST(DriverInfoRecord, HoldsEveryFieldUpToTheCapacity) {
  // Each count with two different bytes, so that a field in the wrong place or order shows.
  const std::vector<std::uint8_t> full = {19,   0,    5,    0,    0,    0,    0,  0,  0x02, 0x01,
                                          0x04, 0x03, 0x34, 0x12, 0xCD, 0xAB, 80, 25, 0};
  for (const std::uint16_t capacity :
       std::vector<std::uint16_t>{0, 1, 9, 13, 15, 16, 17, 18, 19, 24}) {
    std::vector<std::uint8_t> record(32, 0xEE);
    const auto n =
        driver::writeDriverInfo(record.data(), capacity, {0x0102, 0x0304, 0x1234, 0xABCD});
    const std::size_t expected = std::min<std::size_t>(capacity, full.size());
    EXPECT_EQ(n, expected) << capacity;
    std::vector<std::uint8_t> want(full.begin(), full.begin() + static_cast<long>(expected));
    want.resize(32, 0xEE);
    EXPECT_EQ(record, want) << capacity;
  }
}

TEST(Trace, LinesHaveTheirFixedForm) {
  testing_support::ScriptedDriver inner;
  inner.freeScript = {1022};
  TempDir dir;
  const std::string path = (dir.path() / "trace").string();
  driver::TracingDriver tracing(inner, path);
  call(tracing, 0x04, 0);
  call(tracing, 0x03, 0);
  std::string block = "\r\n";
  call(tracing, 0x19, 0, &block);
  std::string none;
  call(tracing, 0x19, 0, &none);
  std::string record(16, '\0');
  call(tracing, 0x1B, 0, &record);
  call(tracing, 0x05, 0x10);
  EXPECT_EQ(testing_support::readFile(path),
            "04 dx=0000 bx=0000 -> ax=1954\n"
            "03 dx=0000 -> ax=6088\n"
            "19 dx=0000 cx=0002 data=0d0a -> ax=0002\n"
            "19 dx=0000 cx=0000 data= -> ax=0000\n"
            "1b dx=0000 cx=0010 -> ax=0010 size=1024 free=1022\n"
            "05 dx=0010\n");
}

class TraceFailure : public testing_support::PlatformTest {};

// A trace that cannot be kept must never cost the caller the message: it stops, says so once,
// and every call still reaches the driver.
TEST_F(TraceFailure, StopsTheTraceAndNotTheRun) {
  const struct {
    std::string path;
    std::string said;
  } cases[] = {{"/dev/full", "cannot be written (No space left on device)"},
               {"/nonexistent/trace", "cannot be opened (No such file or directory)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    console.err.clear();
    testing_support::ScriptedDriver inner;
    driver::TracingDriver tracing(inner, c.path);
    EXPECT_EQ(call(tracing, 0x04, 0).ax, 0x1954);
    std::string block = "Hello";
    EXPECT_EQ(call(tracing, 0x19, 0, &block).ax, 5);
    call(tracing, 0x05, 0);
    EXPECT_EQ(inner.functions(), "04 19 05");
    EXPECT_EQ(inner.taken, "Hello");
    EXPECT_EQ(console.err, "FOSSIL stand-in: BRIVET_FOSSIL_TRACE=" + c.path + " " + c.said +
                               "; the calls are no longer traced.\r\n");
  }
}

}  // namespace
