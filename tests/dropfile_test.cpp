#include <filesystem>
#include <string>
#include <vector>

#include "app/run_door.h"
#include "dropfile/kov_prog_type.h"
#include "test_support.h"

namespace {

using testing_support::concat;
using testing_support::couldNotOpen;
using testing_support::doorSys;
using testing_support::filler;
using testing_support::joined;
using testing_support::PlatformTest;
using testing_support::ProcessEnded;

constexpr int kReturned = -1;

// The messages as the console shows them, with a carriage return added before every line feed.
const std::string kUnexpectedEnd = "\r\r\nERROR: Unexpected end of Drop File.\r\r\n\r\n";
const std::string kUnsupportedPort = "\r\r\nERROR: Unsupported com port\r\n\r\n\r";
const std::string kUnsupportedType = "\r\r\nERROR: is not a supported drop file type.\r\r\n\r\n";

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::string fixture(const std::string& name) {
  return testing_support::readFile(std::filesystem::path(BRIVET_SOURCE_DIR) / "tests" / "fixtures" /
                                   "dropfile" / name);
}

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

class DropFileTest : public PlatformTest {
 protected:
  // Reads the drop file as the door does. Returns the status when the run ended, else kReturned
  // with the result in port.
  int read(const std::string& path) {
    port = -1;
    try {
      const KovProgType dropFile(path.c_str());
      port = dropFile.port;
      return kReturned;
    } catch (const ProcessEnded& ended) {
      // A real exit flushes standard output; the fake one leaves that to the test.
      platform::console().flush();
      return ended.status;
    }
  }

  int readFile(const std::string& name, const std::string& content) {
    return read(dir.write(name, content));
  }

  void clearConsole() {
    console.out.clear();
    console.err.clear();
  }

  testing_support::TempDir dir;
  int port = -1;
};

TEST_F(DropFileTest, RealisticFilesGiveTheirPorts) {
  struct Case {
    std::string fixture, name;
    bool lineFeedsOnly;
    int port;
  };
  const std::vector<Case> cases = {
      {"DOOR.SYS", "DOOR.SYS", false, 1},        {"DOOR.SYS", "door.sys", true, 1},
      {"DOOR.SYS", "node2/Door.Sys", false, 1},  {"DORINFO1.DEF", "DORINFO1.DEF", false, 0},
      {"DORINFO1.DEF", "dorinfo1.def", true, 0}, {"DORINFO1.DEF", "node3/DORINFO3.DEF", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = fixture(c.fixture);
    ASSERT_FALSE(content.empty()) << "missing fixture " << c.fixture;
    EXPECT_EQ(readFile(c.name, c.lineFeedsOnly ? withoutCarriageReturns(content) : content),
              kReturned);
    EXPECT_EQ(port, c.port);
  }
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "");
}

TEST_F(DropFileTest, SameLinesAreCountedByTheTypeTheNameGives) {
  // Line 1 is the DOOR.SYS port line and line 4 the DORINFO1.DEF one; the graphics-mode line
  // that must follow is line 20 against line 10.
  std::vector<std::string> lines = filler(20);
  lines[0] = "COM3:";
  lines[3] = "COM5";
  struct Case {
    std::size_t lineCount;
    std::string name;
    int status, port;
    std::string err;
  };
  const std::vector<Case> cases = {
      {20, "DOOR.SYS", kReturned, 2, ""},      {20, "DORINFO1.DEF", kReturned, 4, ""},
      {19, "DOOR.SYS", 1, -1, kUnexpectedEnd}, {19, "DORINFO1.DEF", kReturned, 4, ""},
      {10, "DORINFO1.DEF", kReturned, 4, ""},  {9, "DORINFO1.DEF", 1, -1, kUnexpectedEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " of " + std::to_string(c.lineCount) + " lines");
    clearConsole();
    const std::vector<std::string> head(lines.begin(),
                                        lines.begin() + static_cast<std::ptrdiff_t>(c.lineCount));
    EXPECT_EQ(readFile(c.name, joined(head)), c.status);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(console.err, c.err);
    EXPECT_EQ(console.out, "");
  }
}

TEST_F(DropFileTest, TypeComesFromTheShapeOfTheNameAlone) {
  // Readable as either type: port line 1 and port line 4 both name COM2.
  std::vector<std::string> lines = filler(20);
  lines[0] = "COM2:";
  lines[3] = "COM2";
  const std::string content = joined(lines);

  for (const std::string name :
       {"DOOR.SYS", "door.sys", "dOoR.sYs", "C:\\BBS\\DOOR.SYS", "DXXX.XXS", "DORINFO1.DEF",
        "dorinfo1.def", "DORINFO2.DEF", "DXXXXXXX.XXF"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(name, content), kReturned);
    EXPECT_EQ(port, 1);
  }
  EXPECT_EQ(console.err, "");

  for (const std::string name :
       {"CALLINFO.BBS", "DOOR.SYS.BAK", "DOOR.SY", "DOORSYS", "DOOR_SYS", "OOR.SYS", "XOOR.SYS",
        "DORINFO1.DE", "XORINFO1.DEF", "DORINFO1DEF", "CHAIN.TXT"}) {
    SCOPED_TRACE(name);
    console.err.clear();
    EXPECT_EQ(readFile(name, content), 1);
    EXPECT_EQ(console.err, kUnsupportedType);
  }
  EXPECT_EQ(console.out, "");
}

TEST_F(DropFileTest, FileThatCannotBeOpenedIsReportedBeforeItsName) {
  std::filesystem::create_directory(dir.path() / "DOOR.SYS");
  for (const std::string& path :
       {(dir.path() / "CALLINFO.BBS").string(), (dir.path() / "DORINFO1.DEF").string(),
        (dir.path() / "DOOR.SYS").string(), std::string(".SYS"), std::string()}) {
    SCOPED_TRACE(path);
    console.err.clear();
    EXPECT_EQ(read(path), 1);
    EXPECT_EQ(console.err, couldNotOpen(path));
  }
  EXPECT_EQ(console.out, "");
}

TEST_F(DropFileTest, PathLongerThanTheOptionAllowsIsNotOpenedEvenWhenItExists) {
  const std::string content = doorSys("COM4:");
  // dir / <padding> / DOOR.SYS, sized to the limit and one past it.
  const std::size_t fixedPart = dir.path().string().size() + std::string("//DOOR.SYS").size();
  ASSERT_LT(fixedPart, KovProgType::kPathCapacity);
  const std::size_t padding = KovProgType::kPathCapacity - fixedPart;

  const std::string longest = dir.write(std::string(padding, 'a') + "/DOOR.SYS", content);
  ASSERT_EQ(longest.size(), KovProgType::kPathCapacity);
  EXPECT_EQ(read(longest), kReturned);
  EXPECT_EQ(port, 3);

  const std::string tooLong = dir.write(std::string(padding + 1, 'a') + "/DOOR.SYS", content);
  ASSERT_EQ(tooLong.size(), KovProgType::kPathCapacity + 1);
  EXPECT_EQ(read(tooLong), 1);
  EXPECT_EQ(console.err, couldNotOpen(tooLong));

  console.err.clear();
  const std::string farTooLong = dir.path().string() + "/" + std::string(2000, 'b') + "DOOR.SYS";
  EXPECT_EQ(read(farTooLong), 1);
  EXPECT_EQ(console.err, couldNotOpen(farTooLong));
  EXPECT_EQ(console.out, "");
}

TEST_F(DropFileTest, OnlyTheFourthCharacterOfThePortLineMatters) {
  struct Case {
    std::string portLine;
    int port;  // -1: unsupported
  };
  const std::vector<Case> cases =
      {
          {"COM0:", kLocalPort}, {"COM1:", 0},  {"COM2:", 1},
          {"COM8:", 7},          {"COM10:", 0}, {"com3", 2},
          {"COM2 ; node 2", 1},  {"CO\t4:", 3},  // a tab keeps its place
          {"C\rOM5:", 4},                        // carriage returns are dropped as the file is read
          {"COM9:", -1},         {"COMA:", -1}, {"COM", -1},
          {"COM;2", -1},         {"COM 2", -1},  // the space became an underscore
          {"CO M2:", -1},        {"", -1},       // an empty line is still the port line
      };
  for (const auto& c : cases) {
    SCOPED_TRACE("port line \"" + c.portLine + "\"");
    clearConsole();
    const std::string content = doorSys(c.portLine);
    if (c.port < 0) {
      EXPECT_EQ(readFile("DOOR.SYS", content), 1);
      EXPECT_EQ(console.out, kUnsupportedPort);
    } else {
      EXPECT_EQ(readFile("DOOR.SYS", content), kReturned);
      EXPECT_EQ(port, c.port);
      EXPECT_EQ(console.out, "");
    }
    EXPECT_EQ(console.err, "");
  }
}

TEST_F(DropFileTest, CommentsAndCutLinesDecideWhichLineIsTheFourth) {
  // The lines before the DORINFO1.DEF port line, which reads COM6.
  const std::vector<std::vector<std::string>> cases = {
      {"A", "B", "C"},
      {";comment", "A", "B", "C"},
      {";one", "; two", "A", "B", "C"},
      {"A", "", "C"},                   // an empty line counts
      {";comment", "", "A", "B", "C"},  // but not after a comment
      {"A", ";comment", "", "", "B", "C"},
      {"A;trailing comment", "B", "C"},
      {" ;only a space before", "B", "C"},
      {"\t", "B", "C"},
      {std::string(140, 'x'), "C"},  // 131 characters, then 9
      {std::string(131, 'x'), "C"},  // 131 characters, then the empty rest
      {std::string(262, 'x')},       // two full pieces and the empty rest
  };
  for (const std::string lineEnd : {"\r\n", "\n"}) {
    for (const auto& before : cases) {
      SCOPED_TRACE(joined(before, lineEnd == "\n" ? "|" : "\\r\\n|"));
      const auto lines = concat(concat(before, {"COM6"}), filler(6));
      EXPECT_EQ(readFile("DORINFO1.DEF", joined(lines, lineEnd)), kReturned);
      EXPECT_EQ(port, 5);
    }
  }
  EXPECT_EQ(console.err, "");
  EXPECT_EQ(console.out, "");
}

TEST_F(DropFileTest, EndOfFileBeforeANeededLine) {
  const std::vector<std::string> door = concat({"COM2:"}, filler(18));
  const std::vector<std::string> dorinfo = concat(concat(filler(3), {"COM7"}), filler(5));
  struct Case {
    std::string what, name, content;
    int status, port, messages;
  };
  const std::vector<Case> cases = {
      {"19 lines", "DOOR.SYS", joined(door), 1, -1, 1},
      {"19 lines and an empty one", "DOOR.SYS", joined(concat(door, {""})), kReturned, 1, 0},
      {"20 lines, the last unended", "DOOR.SYS", joined(door) + "GR", kReturned, 1, 0},
      {"19 lines and a comment", "DOOR.SYS", joined(concat(door, {";x"})), kReturned, 1, 1},
      {"19 lines, a comment and an empty line", "DOOR.SYS", joined(concat(door, {";x", ""})),
       kReturned, 1, 1},
      {"19 lines and Ctrl-Z before line 20", "DOOR.SYS", joined(door) + "\x1AGR\r\n", 1, -1, 1},
      {"only a comment", "DOOR.SYS", joined({";x"}), 1, -1, 2},
      {"empty file", "DORINFO1.DEF", "", 1, -1, 1},
      {"3 lines and a comment", "DORINFO1.DEF", joined(concat(filler(3), {";x"})), 1, -1, 2},
      {"9 lines and a comment", "DORINFO1.DEF", joined(concat(dorinfo, {";x"})), kReturned, 6, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ", " + c.what);
    clearConsole();
    EXPECT_EQ(readFile(c.name, c.content), c.status);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(console.err, repeated(kUnexpectedEnd, c.messages));
    EXPECT_EQ(console.out, "");
  }
}

TEST_F(DropFileTest, DropFileOverridesThePortOption) {
  struct Case {
    std::string portLine, portText;
    PortIndex port;
  };
  for (const auto& c : std::vector<Case>{{"COM0:", "3", kLocalPort}, {"COM2:", "5", 1}}) {
    SCOPED_TRACE(c.portLine);
    RunOptions options;
    ASSERT_TRUE(options.dropFilePath.assign(dir.write("DOOR.SYS", doorSys(c.portLine)).c_str()));
    ASSERT_TRUE(options.portText.assign(c.portText.c_str()));
    EXPECT_EQ(choosePort(options), c.port);
  }
}

}  // namespace
