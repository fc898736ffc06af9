#include "display/text_display.h"

#include <string>
#include <utility>
#include <vector>

#include "scripted_driver.h"
#include "test_support.h"

namespace {

class TextDisplayTest : public testing_support::PlatformTest {
 protected:
  TextDisplayTest() { link.enterLocalMode(); }

  ComLink link;
  testing_support::TempDir dir;
};

// How the file's lines are cut is the reader's (its own tests hold every rule); the display
// adds a line end after each piece, the last line's and an empty one's too.
TEST_F(TextDisplayTest, SendsEachLineWithItsOwnLineEnd) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"one\r\ntwo", "one\r\ntwo\r\n"},
      {"\n", "\r\n"},
      {std::string(300, 'b'), std::string(131, 'b') + "\r\n" + std::string(131, 'b') + "\r\n" +
                                  std::string(38, 'b') + "\r\n"},
  };
  int n = 0;
  for (const auto& [content, sent] : cases) {
    console.out.clear();
    showTextFile(link, dir.write("t" + std::to_string(n++), content).c_str());
    EXPECT_EQ(out(), testing_support::withConsoleLineEnds(sent)) << content;
  }
}

// The blocks the driver is handed for a file, one 19h call each, with the port open.
class TextDisplayOnLineTest : public testing_support::PlatformTest {
 protected:
  TextDisplayOnLineTest() {
    platform::bindFossilDriver(&driver);
    link.openPort(0);
  }

  std::vector<std::string> blocksFor(const std::string& content) {
    platform::console().flush();
    console.out.clear();
    driver.calls.clear();
    driver.taken.clear();
    showTextFile(link, dir.write("t" + std::to_string(files++), content).c_str());
    std::vector<std::string> blocks;
    for (const auto& call : driver.calls) {
      if (call.function == 0x19) blocks.push_back(call.data);
    }
    return blocks;
  }

  testing_support::ScriptedDriver driver;
  ComLink link;
  testing_support::TempDir dir;
  int files = 0;
};

TEST_F(TextDisplayOnLineTest, EachLineGoesAsItsTextThenItsLineEnd) {
  using Blocks = std::vector<std::string>;
  EXPECT_EQ(blocksFor("first\r\n\nlast"), (Blocks{"first", "\r\n", "", "\r\n", "last", "\r\n"}));
  EXPECT_EQ(blocksFor(""), Blocks{});
  // The echo shows what the caller got, also where a NUL hides the rest of a line.
  blocksFor("first\r\n" + std::string("ab\0cd\r\n", 7) + "last\n");
  EXPECT_EQ(out(), testing_support::withConsoleLineEnds(driver.taken));
}

TEST_F(TextDisplayTest, UnopenableFileEndsTheRunAbnormally) {
  const std::string missing = (dir.path() / "missing.ans").string();
  bool abnormal = false;
  try {
    showTextFile(link, missing.c_str());
  } catch (const testing_support::ProcessEnded& ended) {
    abnormal = ended.abnormal && ended.status == 3;
  }
  EXPECT_TRUE(abnormal);
  EXPECT_EQ(console.err,
            "\r\r\n\r\nERROR: An error occured while trying to open " + missing + ".\r\r\n\r\n");
}

}  // namespace
