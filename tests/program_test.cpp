// The built program end to end: command line, environment and files in, bytes and status out.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "program_runner.h"
#include "test_support.h"

namespace {

using testing_support::ProgramResult;
using testing_support::runBrivet;
using testing_support::TempDir;

using testing_support::doorSys;
using testing_support::framed;
using testing_support::kClosing;
using testing_support::kOpening;
using testing_support::kTitle;
using testing_support::withConsoleLineEnds;

class ProgramTest : public ::testing::Test {
 protected:
  ProgramResult run(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& env = {}) {
    ProgramResult result = runBrivet(arguments, env, dir.path().string());
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  std::string at(const std::string& name) const { return (dir.path() / name).string(); }
  std::string traceSetting() const { return "BRIVET_FOSSIL_TRACE=" + at("trace"); }

  TempDir dir;
};

TEST_F(ProgramTest, LocalRunEchoesTheFramedTextAndNeverCallsTheDriver) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"-P0", "-T", "Hello, caller"},
      {"-T", "Hello, caller"},
      {"-Pabc", "-THello, caller"},
  };
  for (const auto& arguments : commandLines) {
    const ProgramResult result =
        run(arguments, {"BRIVET_COM1=sim:", "BRIVET_COM255=sim:", traceSetting()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, withConsoleLineEnds(framed("Hello, caller")));
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(at("trace")));
}

// One send as the trace shows it when the whole buffer is free again before each answer.
std::string tracedSend(const std::string& bytes) {
  char head[40];
  std::snprintf(head, sizeof head, "19 dx=0000 cx=%04zx data=", bytes.size());
  std::string line = head;
  for (const char c : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
    line += hex;
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, " -> ax=%04zx\n", bytes.size());
  return line + tail +
         "1b dx=0000 cx=0010 -> ax=0010 size=1024 free=1024\n"
         "03 dx=0000 -> ax=6088\n";
}

TEST_F(ProgramTest, SimulatedLineCarriesTheCallerBytesAndTracesEveryCall) {
  const ProgramResult result = run({"-P1", "-T", "Hi\nthere", "-W1"},
                                   {"BRIVET_COM1=sim:out=" + at("caller"), traceSetting()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, withConsoleLineEnds(framed("Hi\nthere")));
  EXPECT_EQ(dir.read("caller"), framed("Hi\nthere"));
  // The first line says which line the port is.
  EXPECT_EQ(dir.read("trace"), "04 dx=0000 bx=0000 -> ax=1954 # BRIVET_COM1=sim:out=" +
                                   at("caller") + "\n" + tracedSend(kOpening) + tracedSend(kTitle) +
                                   tracedSend("Hi\nthere") + tracedSend(kClosing) +
                                   "03 dx=0000 -> ax=6088\n"
                                   "05 dx=0000\n");
}

TEST_F(ProgramTest, WaitIsTakenModulo65536) {
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = run({"-P0", "-THi", "-W65836"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.status, 0);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::milliseconds(15000));
}

TEST_F(ProgramTest, LongTextReachesTheCallerWholeWhateverTheBuffer) {
  std::string text;
  for (int i = 0; i < 998; ++i) text += static_cast<char>('A' + i % 26);
  for (const std::string options :
       {"size=64", "size=40000", "noinfo", "size=32768,drain=100", "noinfo,size=16,drain=3"}) {
    SCOPED_TRACE(options);
    std::filesystem::remove(at("caller"));
    const ProgramResult result =
        run({"-P3", "-T", text}, {"BRIVET_COM3=sim:" + options + ",out=" + at("caller")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("caller"), framed(text));
  }
}

TEST_F(ProgramTest, LostCarrierEndsTheRunAndRemovesTheFlag) {
  for (const std::string options : {"hangup=0", "hangup=3", "drain=1,hangup=30"}) {
    SCOPED_TRACE(options);
    dir.write("IN_USE.flg", "node 1\n");
    const ProgramResult result = run({"-P2", "-T", "Hello", "-W60000"},
                                     {"BRIVET_COM2=sim:" + options + ",out=" + at("caller")});
    EXPECT_EQ(result.status, 100);
    EXPECT_EQ(result.err, "\r\r\nExiting to BBS... carrier was lost.");
    EXPECT_FALSE(std::filesystem::exists(at("IN_USE.flg")));
  }
  // Without a flag file the run still ends the same way.
  const ProgramResult result = run({"-P2", "-THello"}, {"BRIVET_COM2=sim:hangup=0"});
  EXPECT_EQ(result.status, 100);
}

TEST_F(ProgramTest, RefusedInitialisationNamesThePort) {
  // The driver's own line says why, before the door's message; not for a refusal the setting
  // asked for, nor for a port no driver call may name.
  struct Case {
    std::vector<std::string> arguments;
    std::string com;
    std::string driverLine;
  };
  const std::vector<Case> cases = {
      {{"-P100", "-THi"},
       "COM100",
       "FOSSIL stand-in: COM100 (BRIVET_COM100 not set: /dev/ttyS99) refused: /dev/ttyS99: No "
       "such file or directory\r\n"},
      {{"-P2", "-THi"}, "COM2", ""},
      {{"-P3", "-THi"},
       "COM3",
       "FOSSIL stand-in: COM3 (BRIVET_COM3=serial:/dev/ttyS2) refused: no such kind of line\r\n"},
      {{"-P129", "-THi"}, "COM129", ""},
      {{"-P-1", "-THi"}, "COM255", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com);
    const ProgramResult result = run(
        c.arguments, {"BRIVET_COM2=sim:refuse", "BRIVET_COM3=serial:/dev/ttyS2", traceSetting()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.driverLine + "ERROR: Unable to initialize " + c.com +
                              " via FOSSIL driver.\r\n\r\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ProgramTest, MalformedDriverSettingIsNamed) {
  const ProgramResult result = run({"-P1", "-THi"}, {"BRIVET_COM1=sim:size=big"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("\r\r\nERROR: BRIVET_COM1: size needs a whole number", 0), 0U)
      << result.err;
}

TEST_F(ProgramTest, TextFileReachesTheCallerLineByLine) {
  // Line ends of each kind, a blank line, colour and CP437 art, and a last line with no line end:
  // the reader's rules in full are its own tests'.
  dir.write("screen.ans",
            "\x1B[1;33mNews\r\n\r\n\x1B[0;1;34m\xC9\xCD\xBB\xB0\xDB\xFF\x80\nAll quiet.");
  const std::string sent =
      "\x1B[1;33mNews\r\n\r\n\x1B[0;1;34m\xC9\xCD\xBB\xB0\xDB\xFF\x80\r\nAll quiet.\r\n";
  const ProgramResult result =
      run({"-P1", "-Fscreen.ans", "-TIgnored"}, {"BRIVET_COM1=sim:size=16,out=" + at("caller")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read("caller"), framed(sent));
  EXPECT_EQ(result.out, withConsoleLineEnds(framed(sent)));
}

TEST_F(ProgramTest, LargeTextFileSurvivesASmallSlowBuffer) {
  // Every byte value but the ones the text-mode reader acts on, in lines of varied length.
  std::string content;
  std::string expected;
  for (std::size_t i = 0; content.size() < 300000; ++i) {
    std::string line(i % 140, '.');
    for (std::size_t k = 0; k < line.size(); ++k) {
      const auto c = static_cast<char>((i + k * 7) % 256);
      if (c != '\0' && c != '\r' && c != '\n' && c != '\x1A') line[k] = c;
    }
    content += line + "\r\n";
    // The reader cuts a line into pieces of 131; one that fills its last piece leaves an empty one.
    for (std::size_t at = 0; at <= line.size(); at += 131) {
      expected += line.substr(at, 131) + "\r\n";
    }
  }
  dir.write("big.txt", content);
  const ProgramResult result =
      run({"-P1", "-Fbig.txt"}, {"BRIVET_COM1=sim:size=64,drain=7,out=" + at("caller")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(testing_support::firstDifference(dir.read("caller"), framed(expected)), "");
}

TEST_F(ProgramTest, UnopenableTextFileTerminatesAbnormally) {
  const ProgramResult result = run({"-P1", "-Fmissing.ans", "-W60000"},
                                   {"BRIVET_COM1=sim:out=" + at("caller"), traceSetting()});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err,
            "\r\r\n\r\nERROR: An error occured while trying to open missing.ans.\r\r\n\r\n"
            "Abnormal program termination\r\n");
  // Neither the closing sequence nor the drain and release followed.
  EXPECT_EQ(dir.read("caller"), kOpening + kTitle);
  const std::string trace = dir.read("trace");
  EXPECT_EQ(trace.find("05 "), std::string::npos) << trace;
  EXPECT_EQ(trace.find(tracedSend(kClosing)), std::string::npos);
}

// The drop file names the port, whatever -P says; its name, the text file's and ./IN_USE.flg's
// are found in another letter case where the exact one is missing, as DOS ignored letter case
// and BBS packages on Linux spell them as they please, and the exact one wins.
TEST_F(ProgramTest, FilesAreFoundByTheirNamesInEitherLetterCase) {
  dir.write("exact/DOOR.SYS", doorSys("COM2:"));
  dir.write("local/door.sys", doorSys("COM0:", "\n"));
  dir.write("node1/door.sys", doorSys("COM2:"));
  dir.write("node2/DOOR.SYS", doorSys("COM0:"));
  dir.write("node2/door.sys", doorSys("COM2:"));
  dir.write("NEWS.ANS", "upper\r\n");
  dir.write("text/hello.ans", "exact\r\n");
  dir.write("text/HELLO.ANS", "upper\r\n");
  // COM1 loses its carrier at once, so a run that took -P1 over the drop file would show.
  const std::vector<std::string> env = {"BRIVET_COM1=sim:hangup=0",
                                        "BRIVET_COM2=sim:out=" + at("caller")};
  const std::string lost = "\r\r\nExiting to BBS... carrier was lost.";
  const std::vector<std::string> flagNames = {"IN_USE.flg", "in_use.FLG"};
  struct Case {
    std::vector<std::string> arguments;
    std::string caller, err;
    int status = 0;
    std::vector<std::string> flagsBefore{}, flagsAfter{};
  };
  const std::vector<Case> cases = {
      {{"-P1", "-Dexact/DOOR.SYS", "-THi"}, framed("Hi"), ""},
      // COM0 is local operation; the caller is sent nothing.
      {{"-D" + at("local/door.sys"), "-P2", "-THi"}, "", ""},
      {{"-Dnode3/DOOR.SYS", "-THi"}, "", "ERROR: node3/DOOR.SYS couldn't be opened.\r\n\r\n", 1},
      {{"-Dnode1/DOOR.SYS", "-Fnews.ans"}, framed("upper\r\n"), ""},
      {{"-D" + at("node1/Door.Sys"), "-Ftext/hello.ans"}, framed("exact\r\n"), ""},
      {{"-Dnode1/DOOR.SYS", "-Ftext/Hello.Ans"}, framed("upper\r\n"), ""},
      // The exact name wins, and it says COM0.
      {{"-Dnode2/DOOR.SYS", "-Fnews.ans"}, "", ""},
      {{"-Dnode2/door.sys", "-Fnews.ans"}, framed("upper\r\n"), ""},
      {{"-Dnode1/DORINFO1.DEF", "-Fnews.ans"},
       "",
       "ERROR: node1/DORINFO1.DEF couldn't be opened.\r\n\r\n",
       1},
      // Only the last part of the path is matched so.
      {{"-DNODE1/door.sys", "-Fnews.ans"},
       "",
       "ERROR: NODE1/door.sys couldn't be opened.\r\n\r\n",
       1},
      {{"-Dnode1/DOOR.SYS", "-Ftext/bye.ans"},
       kOpening + kTitle,
       "\r\r\n\r\nERROR: An error occured while trying to open text/bye.ans.\r\r\n\r\n"
       "Abnormal program termination\r\n",
       3},
      {{"-P1", "-THello"}, "", lost, 100, {"in_use.FLG"}, {}},
      {{"-P1", "-THello"}, "", lost, 100, {"IN_USE.flg", "in_use.FLG"}, {"in_use.FLG"}},
  };
  for (const auto& c : cases) {
    std::string trace = c.arguments[0] + " " + c.arguments[1];
    for (const auto& flag : c.flagsBefore) trace += ", " + flag;
    SCOPED_TRACE(trace);
    std::filesystem::remove(at("caller"));
    for (const auto& flag : c.flagsBefore) dir.write(flag, "node 1\n");
    const ProgramResult result = run(c.arguments, env);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(dir.read("caller"), c.caller);
    EXPECT_EQ(result.err, c.err);
    for (const auto& flag : flagNames) {
      const bool kept =
          std::find(c.flagsAfter.begin(), c.flagsAfter.end(), flag) != c.flagsAfter.end();
      EXPECT_EQ(std::filesystem::exists(at(flag)), kept) << flag;
      std::filesystem::remove(at(flag));
    }
  }
}

const std::filesystem::path kExamples = std::filesystem::path(BRIVET_SOURCE_DIR) / "examples";
const std::vector<std::string> kExampleScreens = {"welcome.ans", "goodbye.ans", "news.ans",
                                                  "newuser.ans", "files.ans"};

// Each sample screen, and each sample drop file, once: the caller gets the screen's bytes as they
// stand, and the local screen shows them.
TEST_F(ProgramTest, ExampleScreensReachTheCallerByteForByteFromTheExampleDropFiles) {
  struct Case {
    std::string screen, dropFile;
    bool local;  // COM0: the caller is sent nothing, the screen is only echoed
  };
  const std::vector<Case> cases = {
      {"welcome.ans", "dropfiles/door-sys/DOOR.SYS", false},
      {"goodbye.ans", "dropfiles/door-sys-lf/door.sys", false},
      {"news.ans", "dropfiles/dorinfo/DORINFO1.DEF", false},
      {"newuser.ans", "dropfiles/local/DOOR.SYS", true},
      {"files.ans", "dropfiles/door-sys/DOOR.SYS", false},
  };
  for (const auto& screen : kExampleScreens) {
    EXPECT_TRUE(
        std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.screen == screen; }))
        << screen << " left out";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropFile + " " + c.screen);
    const std::string bytes = testing_support::readFile(kExamples / c.screen);
    ASSERT_FALSE(bytes.empty());
    std::filesystem::remove(at("caller"));
    const ProgramResult result =
        run({"-D" + (kExamples / c.dropFile).string(), "-F" + (kExamples / c.screen).string()},
            {"BRIVET_COM1=sim:out=" + at("caller")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.read("caller"), c.local ? "" : framed(bytes));
    EXPECT_EQ(result.out, withConsoleLineEnds(framed(bytes)));
  }
}

// An editor or a checkout that rewrote line ends, or a line wider than a caller's screen, would
// spoil what the caller sees.
TEST_F(ProgramTest, ExampleScreensKeepDosLineEndsAndFitEightyColumns) {
  for (const auto& screen : kExampleScreens) {
    SCOPED_TRACE(screen);
    const std::string bytes = testing_support::readFile(kExamples / screen);
    ASSERT_TRUE(bytes.ends_with("\r\n"));
    std::size_t columns = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1B') {
        // A colour sequence takes no column: ESC, '[', parameters, one final letter.
        while (i + 1 < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[i + 1]))) {
          ++i;
        }
        ++i;
      } else if (c == '\n') {
        EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "line feed at byte " << i;
        columns = 0;
      } else if (c != '\r') {
        EXPECT_LE(++columns, 80U) << "at byte " << i;
      }
    }
  }
}

TEST_F(ProgramTest, CommandLineFaultsEndWithStatus1) {
  ProgramResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("Brivet v1.2", 0), 0U);

  result = run({"-P0", "-X"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "\r\r\nERROR: Invalid option \"-X\".\r\r\n\r\n");
  EXPECT_EQ(result.out, "");
}

}  // namespace
