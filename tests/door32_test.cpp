// DOOR32.SYS: the drop file that names the comm type and the handle of the caller's line. First
// the reader alone, then the built door on the line the file names.

#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "caller_side.h"
#include "dropfile/kov_prog_type.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using namespace testing_support;

const std::string kUnexpectedEnd = "\r\r\nERROR: Unexpected end of Drop File.\r\r\n\r\n";
const std::string kUnsupportedType = "\r\r\nERROR: is not a supported drop file type.\r\r\n\r\n";
const std::string kRefused = "ERROR: Unable to initialize COM1 via FOSSIL driver.\r\n\r\n";

struct Offer {
  std::uint8_t port;
  platform::Handle handle;
  bool telnet;
  bool operator==(const Offer&) const = default;
};

// FakeProcess's endings, and a record of what the reader offered the driver.
class OfferRecordingProcess final : public platform::Process {
 public:
  [[noreturn]] void exit(int status) override { throw ProcessEnded{status, false}; }
  [[noreturn]] void terminateAbnormally() override { throw ProcessEnded{3, true}; }
  bool delay(std::uint16_t /*milliseconds*/) override { return true; }
  void removeFile(const char* /*path*/) override {}
  void offerInheritedLine(std::uint8_t port, platform::Handle handle, bool telnet) override {
    offers.push_back({port, handle, telnet});
  }
  std::vector<Offer> offers;
};

class Door32ReaderTest : public PlatformTest {
 protected:
  Door32ReaderTest() { platform::bindProcess(&recording); }

  // The port read, or the status the run ended with.
  struct Outcome {
    std::optional<int> port;
    std::optional<int> status;
  };
  Outcome read(const std::string& name, const std::string& content) {
    const std::string path = dir.write(name, content);
    try {
      const KovProgType dropFile(path.c_str());
      return {dropFile.port, std::nullopt};
    } catch (const ProcessEnded& ended) {
      platform::console().flush();
      return {std::nullopt, ended.status};
    }
  }

  OfferRecordingProcess recording;
  TempDir dir;
};

TEST_F(Door32ReaderTest, CommTypeDecidesThePortAndWhatTheDriverIsOffered) {
  struct Case {
    std::string what, content;
    std::optional<int> port;
    std::vector<Offer> offers;
  };
  const std::vector<Case> cases = {
      {"telnet", door32("2", "7"), 0, {{0, 7, true}}},
      {"serial", door32("1", "12"), 0, {{0, 12, false}}},
      {"local", door32("0", "0"), kLocalPort, {}},
      // The handle does not matter for a local logon.
      {"local with no handle", door32("0", "none"), kLocalPort, {}},
      // A comment and a blank-padded line are read as in the other drop files.
      {"comment first", "; written by the BBS\n" + door32("2", "5"), 0, {{0, 5, true}}},
      {"text after the numbers", door32("2 telnet", "9 (socket)"), 0, {{0, 9, true}}},
      {"bare line feeds", "2\n4\n5\n6\n7\n8\n9\n10\n11\n1\n", 0, {{0, 4, true}}},
      // The node line is not needed; the emulation line, the counterpart of the graphics-mode
      // line, is.
      {"no node line", door32("2", "6", 10), 0, {{0, 6, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recording.offers.clear();
    const Outcome outcome = read("DOOR32.SYS", c.content);
    EXPECT_EQ(outcome.status, std::nullopt) << console.err << console.out;
    EXPECT_EQ(outcome.port, c.port);
    EXPECT_EQ(recording.offers, c.offers);
  }
  EXPECT_EQ(console.err, "");
}

// Said on standard error, which the sysop reads, never on standard output, which behind a BBS
// that runs its doors on the caller's pty is the caller's screen. ENiGMA writes handle -1.
TEST_F(Door32ReaderTest, TypesAndHandlesTheDoorCannotUseAreNamedOnStandardError) {
  const auto typeProblem = [](const std::string& type) {
    return "\r\r\nERROR: DOOR32.SYS: comm type \"" + type +
           "\" is not one the door can use (0 local, 1 serial, 2 telnet).\r\r\n\r\n";
  };
  const auto handleProblem = [](const std::string& handle) {
    return "\r\r\nERROR: DOOR32.SYS: handle \"" + handle +
           "\" is no descriptor a BBS can have left open for the door.\r\r\n\r\n";
  };
  const struct {
    std::string commType, handle, err;
  } cases[] = {
      {"3", "5", typeProblem("3")},           {"-1", "5", typeProblem("-1")},
      {"telnet", "5", typeProblem("telnet")}, {"12", "5", typeProblem("12")},
      {"2", "", handleProblem("")},           {"2", "-1", handleProblem("-1")},
      {"1", "sock", handleProblem("sock")},   {"2", "99999999999", handleProblem("99999999999")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type \"" + c.commType + "\" handle \"" + c.handle + "\"");
    console.out.clear();
    console.err.clear();
    recording.offers.clear();
    const Outcome outcome = read("door32.sys", door32(c.commType, c.handle));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(console.err, c.err);
    EXPECT_EQ(console.out, "");
    EXPECT_TRUE(recording.offers.empty());
  }
}

TEST_F(Door32ReaderTest, NameIsRecognisedInAnyCaseButOnlyWhole) {
  for (const std::string name : {"DOOR32.SYS", "door32.sys", "Door32.Sys", "dOoR32.sYs"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read(name, door32("2", "5")).port, 0);
  }
  EXPECT_EQ(recording.offers.size(), 4U);
  // Other names keep the verdict they had: no shape of the old types, so no type at all.
  recording.offers.clear();
  for (const std::string name : {"XDOOR32.SYS", "door33.sys", "door32.sy", "door32sys"}) {
    SCOPED_TRACE(name);
    console.err.clear();
    EXPECT_EQ(read(name, door32("2", "5")).status, 1);
    EXPECT_EQ(console.err, kUnsupportedType);
  }
  EXPECT_TRUE(recording.offers.empty());
}

TEST_F(Door32ReaderTest, FileCutShortEndsTheRunBeforeAnythingIsOffered) {
  struct Case {
    std::string what, content, err;
    std::optional<int> status;
  };
  const std::vector<Case> cases = {
      {"empty", "", kUnexpectedEnd, 1},
      {"only the comm type", "2\r\n", kUnexpectedEnd, 1},
      {"no emulation line", door32("2", "5", 9), kUnexpectedEnd, 1},
      // As with the graphics-mode line: a comment where the last needed line should be gives
      // the message once, and the run goes on.
      {"comment for the emulation line", door32("2", "5", 9) + ";\r\n", kUnexpectedEnd,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    console.err.clear();
    recording.offers.clear();
    const Outcome outcome = read("DOOR32.SYS", c.content);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(console.err, c.err);
    EXPECT_EQ(recording.offers.size(), c.status ? 0U : 1U);
  }
}

// The built door, with the file the BBS wrote and the line the BBS left open.
class Door32DoorTest : public ::testing::Test {
 protected:
  RunningProgram start(const std::string& content, const std::vector<std::string>& env,
                       const std::vector<int>& inherited,
                       const std::vector<std::string>& more = {"-T\xFF telnet \xFF\xFF"}) {
    const std::string path = dir.write("node 1/DOOR32.SYS", content);
    std::vector<std::string> arguments = {"-D" + path};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return startBrivet(arguments, {env, dir.path().string(), inherited, false});
  }

  TempDir dir;
  const std::string message = "\xFF telnet \xFF\xFF";
};

TEST_F(Door32DoorTest, CallerOnTheInheritedSocketGetsTheMessageDoubledOnlyForTelnet) {
  for (const std::string commType : {"2", "1"}) {
    SCOPED_TRACE("comm type " + commType);
    auto [caller, door] = socketPair(SOCK_STREAM);
    ASSERT_TRUE(door.valid());
    RunningProgram program = start(door32(commType, std::to_string(door.get())), {}, {door.get()});
    door.reset();
    const Received received = readUntilEnd(caller.get(), 10000, [&] { return program.running(); });
    const ProgramResult result = program.wait(10000);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(received.bytes, commType == "2" ? telnetDoubled(framed(message)) : framed(message));
    // The local screen shows the text as it is.
    EXPECT_EQ(result.out, withConsoleLineEnds(framed(message)));
  }
}

TEST_F(Door32DoorTest, LocalLogonNeverCallsTheDriver) {
  const std::string trace = (dir.path() / "trace").string();
  RunningProgram program = start(door32("0", "0"), {"BRIVET_FOSSIL_TRACE=" + trace}, {});
  const ProgramResult result = program.wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, withConsoleLineEnds(framed(message)));
  EXPECT_FALSE(std::filesystem::exists(trace));
}

TEST_F(Door32DoorTest, ExplicitSettingWinsOverTheFile) {
  const std::string out = (dir.path() / "caller.bin").string();
  // The handle is not open in the door; the setting is what it uses.
  RunningProgram program = start(door32("2", "200"), {"BRIVET_COM1=sim:out=" + out}, {});
  const ProgramResult result = program.wait(10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(out), framed(message));  // no doubling: the setting says no telnet
}

TEST_F(Door32DoorTest, FilesTheDoorCannotUseEndTheRunWithStatusOne) {
  struct Case {
    std::string what, content, out, err;
  };
  const std::vector<Case> cases = {
      // Nothing is open as 200 in the door: it is given no descriptor but the standard three.
      {"a handle that is not open", door32("2", "200"), "",
       "FOSSIL stand-in: COM1 (BRIVET_COM1=fd:200,telnet) refused: descriptor 200 is not open\r\n" +
           std::string(kRefused)},
      {"a handle that is not a line", door32("1", "0"), "",
       "FOSSIL stand-in: COM1 (BRIVET_COM1=fd:0) refused: descriptor 0 is not a tty\r\n" +
           std::string(kRefused)},
      {"an unknown comm type", door32("7", "5"), "",
       "\r\r\nERROR: DOOR32.SYS: comm type \"7\" is not one the door can use (0 local, 1 serial, "
       "2 telnet).\r\r\n\r\n"},
      {"a file cut short", door32("2", "5", 4), "", kUnexpectedEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningProgram program = start(c.content, {}, {});
    const ProgramResult result = program.wait(10000);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST(Door32Sample, ShippedSampleIsReadAsATelnetLine) {
  const std::filesystem::path sample =
      std::filesystem::path(BRIVET_SOURCE_DIR) / "examples" / "dropfiles" / "door32" / "DOOR32.SYS";
  ASSERT_TRUE(std::filesystem::exists(sample));
  const TempDir dir;
  const std::string out = (dir.path() / "caller.bin").string();
  // The sample's handle is not open here; a setting of the sysop's own stands in for it.
  const ProgramResult result =
      runBrivet({"-D" + sample.string(), "-THello"}, {"BRIVET_COM1=sim:out=" + out},
                dir.path().string(), 10000);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(out), framed("Hello"));
}

}  // namespace
