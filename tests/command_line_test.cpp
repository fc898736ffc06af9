#include "app/command_line.h"

#include <string>
#include <vector>

#include "app/decimal.h"
#include "app/run_door.h"
#include "test_support.h"

namespace {

using testing_support::PlatformTest;

class CommandLineTest : public PlatformTest {
 protected:
  // Parses the arguments after the program path; returns the status when the parse ended the
  // run, or -1 when it returned.
  int parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "brivet");
    std::vector<const char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    try {
      parseCommandLine(static_cast<int>(arguments.size()), argv.data(), options);
    } catch (const testing_support::ProcessEnded& ended) {
      return ended.status;
    }
    return -1;
  }

  RunOptions options;
};

struct ParsedCase {
  std::vector<std::string> arguments;
  std::string drop, port, textFile, message, wait;
};

TEST_F(CommandLineTest, StoresEachValueAsTyped) {
  const std::vector<ParsedCase> cases = {
      {{"-dC:\\BBS\\DOOR.SYS", "-t", "Hi"}, "C:\\BBS\\DOOR.SYS", "", "", "Hi", ""},
      {{"-T", "-Fnews.txt", "-P0"}, "", "0", "", "-Fnews.txt", ""},
      {{"-P12", "-P3"}, "", "3", "", "", ""},
      {{"/p2", "xW1000"}, "", "2", "", "", "1000"},
      {{"-P0", "-T"}, "", "0", "", "", ""},
      {{"-Tfirst", "-T"}, "", "", "", "first", ""},
      {{"-THello World", "-P1"}, "", "1", "", "Hello World", ""},
      {{"-T", "Hello World", "-Fhello.txt"}, "", "", "hello.txt", "Hello World", ""},
      {{"-D", "-P 5"}, "", " 5", "", "", ""},
      {{"-W-1", "-D/bbs/node1/door.sys"}, "/bbs/node1/door.sys", "", "", "", "-1"},
  };
  for (const auto& c : cases) {
    options = RunOptions();
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
    ASSERT_EQ(parse(c.arguments), -1) << console.err;
    EXPECT_EQ(options.dropFilePath.c_str(), c.drop);
    EXPECT_EQ(options.portText.c_str(), c.port);
    EXPECT_EQ(options.textFilePath.c_str(), c.textFile);
    EXPECT_EQ(options.messageText.c_str(), c.message);
    EXPECT_EQ(options.waitText.c_str(), c.wait);
  }
  EXPECT_EQ(console.err, "");
}

TEST_F(CommandLineTest, FewerThanTwoArgumentsShowTheUsageScreen) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"-THello"}, {"-P1"}, {"-X"}}) {
    console.err.clear();
    EXPECT_EQ(parse(arguments), 1);
    // The console adds a carriage return before each line feed.
    EXPECT_EQ(console.err,
              "Brivet v1.2 by the Brivet developers (2026-12-22)\r\r\n\r\n"
              "Usage: brivet [options] "
              "Options -D : Full path to DropFile            ex: -Dc:\\bbs\\door.sys\r\n"
              "        -P : COMPort (Instead of -D)          ex: -P1\r\n"
              "        -F : Full path to Text File           ex: -Fc:\\text\\hello.txt\r\n"
              "        -T : Text for output (Instead of -F)  ex: -T\"Hello World\"\r\n"
              "        -W : Wait for x milliseconds          ex: -W1000\r\n\r\n"
              "Refer to the docs for advanced help with this program.\r\r\n\r\n");
  }
  EXPECT_EQ(console.out, "");
}

TEST_F(CommandLineTest, InvalidOptionNamesTheArgumentAndStops) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-P0", "-X"}, "-X"},
      {{"-P0", "-"}, "-"},
      {{"-P0", ""}, ""},
      {{"-Q", "-P7"}, "-Q"},
  };
  for (const auto& [arguments, named] : cases) {
    console.err.clear();
    EXPECT_EQ(parse(arguments), 1);
    EXPECT_EQ(console.err, "\r\r\nERROR: Invalid option \"" + named + "\".\r\r\n\r\n");
  }
  // Parsing stopped at -Q: the -P after it was never stored.
  EXPECT_EQ(options.portText.c_str(), std::string("0"));
}

TEST_F(CommandLineTest, OverlongValueIsRefusedWithItsCapacity) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string path132(132, 'a');
  const std::vector<Case> cases = {
      {{"-D" + path132, "-P1"}, "The -D value may be at most 131 characters long."},
      {{"-F" + path132, "-P1"}, "The -F value may be at most 131 characters long."},
      {{"-P" + std::string(33, '1'), "-P1"}, "The -P value may be at most 32 characters long."},
      {{"-W" + std::string(33, '1'), "-P1"}, "The -W value may be at most 32 characters long."},
      {{"-T", std::string(999, 'x')}, "The -T value may be at most 998 characters long."},
      {{"-T" + std::string(999, 'x'), "-P1"}, "The -T value may be at most 998 characters long."},
  };
  for (const auto& c : cases) {
    console.err.clear();
    EXPECT_EQ(parse(c.arguments), 1);
    EXPECT_EQ(console.err, "\r\r\nERROR: " + c.message + "\r\r\n\r\n");
  }

  // Exactly at capacity is accepted whole.
  options = RunOptions();
  ASSERT_EQ(parse({"-T", std::string(998, 'x'), "-D" + std::string(131, 'b')}), -1);
  EXPECT_EQ(std::string(options.messageText.c_str()), std::string(998, 'x'));
  EXPECT_EQ(std::string(options.dropFilePath.c_str()), std::string(131, 'b'));
}

TEST(DecimalToLong, FollowsTheTextToLongRule) {
  const std::vector<std::pair<const char*, std::int32_t>> cases = {
      {"", 0},
      {"abc", 0},
      {"12", 12},
      {" \t\n\v\f\r42x", 42},
      {"+7", 7},
      {"-1", -1},
      {"- 1", 0},
      {"70000", 70000},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},  // wraps, no saturation
      {"4294967297", 1},
      {"1 2", 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(decimalToLong(text), value) << text;
}

TEST(ChoosePort, IsPortTextLessOneModulo256) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"", 255},    {"COM1", 255}, {"0", 255}, {"1", 0},    {"2", 1},
      {"128", 127}, {"129", 128},  {"257", 0}, {"-1", 254}, {"-127", 128},
  };
  for (const auto& [text, index] : cases) {
    RunOptions options;
    ASSERT_TRUE(options.portText.assign(text));
    EXPECT_EQ(choosePort(options), index) << text;
  }
}

}  // namespace
