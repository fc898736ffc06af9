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

TEST_F(TextDisplayTest, SendsEachLineWithItsOwnLineEnd) {
  const std::string a131(131, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"one\r\ntwo", "one\r\ntwo\r\n"},
      {"\n", "\r\n"},
      {"\x1B[1;33mhi\x1B[0m\n", "\x1B[1;33mhi\x1B[0m\r\n"},
      {a131 + "\n", a131 + "\r\n\r\n"},
      {std::string(300, 'b'), std::string(131, 'b') + "\r\n" + std::string(131, 'b') + "\r\n" +
                                  std::string(38, 'b') + "\r\n"},
      {"up\x1Ato here\n", "up\r\n"},
      {std::string("ab\0cd\nx\n", 8), "ab\r\nx\r\n"},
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

TEST_F(TextDisplayOnLineTest, ALineIsSentUpToItsNulThenItsLineEnd) {
  using Blocks = std::vector<std::string>;
  // Enough lines after the one with the NUL that it is read from the middle of the file, as
  // most lines are, and not from its last bytes.
  std::string after;
  Blocks afterBlocks;
  for (int i = 0; i < 40; ++i) {
    after += "line " + std::to_string(i) + "\r\n";
    afterBlocks.insert(afterBlocks.end(), {"line " + std::to_string(i), "\r\n"});
  }
  for (const std::size_t at :
       std::vector<std::size_t>{0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 100, 127}) {
    const std::string shown(at, 'a');
    for (const char* ending : {"\r\n", "\n"}) {
      // At most 131 characters in all: one piece.
      const std::string line = shown + '\0' + "d\x1B" + ending;
      Blocks expected = {"first", "\r\n", shown, "\r\n"};
      expected.insert(expected.end(), afterBlocks.begin(), afterBlocks.end());
      std::string file = "first\r\n";
      file += line;
      file += after;
      EXPECT_EQ(blocksFor(file), expected) << at << " " << ending;
      // The same line last in the file.
      EXPECT_EQ(blocksFor(line), (Blocks{shown, "\r\n"})) << at << " " << ending;
    }
    EXPECT_EQ(blocksFor(shown + '\0' + "d\x1B"), (Blocks{shown, "\r\n"})) << at;
  }
  // A NUL drops the rest of its own piece only; next to a line end; two in one line. Each in
  // the middle of the file and at its end.
  const std::vector<std::pair<std::string, Blocks>> cases = {
      {std::string(131, 'p') + "qq" + '\0' + "r\ns\n",
       {std::string(131, 'p'), "\r\n", "qq", "\r\n", "s", "\r\n"}},
      {std::string("x\0\r\n\0\ny\0z\0\n", 11), {"x", "\r\n", "", "\r\n", "y", "\r\n"}},
      // The NUL is the last of a full piece: the line feed then ends an empty one.
      {std::string(130, 'a') + '\0' + "\r\n", {std::string(130, 'a'), "\r\n", "", "\r\n"}},
  };
  for (const auto& [content, blocks] : cases) {
    EXPECT_EQ(blocksFor(content), blocks);
    Blocks expected = blocks;
    expected.insert(expected.end(), afterBlocks.begin(), afterBlocks.end());
    EXPECT_EQ(blocksFor(content + after), expected);
  }
  // The echo shows what the caller got.
  blocksFor("first\r\n" + std::string("ab\0cd\r\n", 7) + after);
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
