#include "display/text_display.h"

#include <string>
#include <vector>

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
