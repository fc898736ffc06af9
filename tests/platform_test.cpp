#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/text_file.h"
#include "test_support.h"

namespace {

using testing_support::RecordingConsole;
using testing_support::TempDir;

TEST(Console, AddsACarriageReturnBeforeEveryLineFeed) {
  RecordingConsole device;
  device.terminal = true;
  platform::Console console(device);
  console.writeOut("a\nb\r\n\n");
  console.writeErr("\r\nERROR: x\r\n\n");
  EXPECT_EQ(device.out, "a\r\nb\r\r\n\r\n");
  EXPECT_EQ(device.err, "\r\r\nERROR: x\r\r\n\r\n");
}

TEST(Console, RedirectedOutputIsBufferedUntilFullOrFlushed) {
  RecordingConsole device;
  platform::Console console(device);
  console.writeOut(std::string(511, 'x'));
  EXPECT_EQ(device.out, "");
  console.writeOut("\n");  // becomes two bytes: the buffer fills with the first
  EXPECT_EQ(device.out, std::string(511, 'x') + "\r");
  console.flush();
  EXPECT_EQ(device.out, std::string(511, 'x') + "\r\n");
}

TEST(Console, PendingOutputGoesBeforeAnyError) {
  RecordingConsole device;
  platform::Console console(device);
  console.writeOut("echo");
  console.writeErr("message");
  console.writeOut("more");
  console.flush();
  EXPECT_EQ(device.interleaved, "[out]echo[err]message[out]more");
}

TEST(Console, TerminalOutputIsWrittenAtOnce) {
  RecordingConsole device;
  device.terminal = true;
  platform::Console console(device);
  console.writeOut("x");
  EXPECT_EQ(device.out, "x");
}

TEST(Console, ScreenIsClearedOnlyOnATerminal) {
  RecordingConsole redirected;
  platform::Console toFile(redirected);
  toFile.writeOut("echo");
  toFile.clearScreen();
  toFile.flush();
  EXPECT_EQ(redirected.out, "echo");

  RecordingConsole terminal;
  terminal.terminal = true;
  platform::Console toScreen(terminal);
  toScreen.clearScreen();
  EXPECT_EQ(terminal.out, "\x1B[2J\x1B[H");
}

// Reads every line the file gives, each as "[text]".
std::string readLines(const std::string& path) {
  platform::TextFile file;
  if (!file.open(path.c_str())) return "unopened";
  std::string lines;
  platform::LineBuffer line;
  while (file.readLine(line)) lines += "[" + std::string(line.data()) + "]";
  // A failed read stays failed.
  if (file.readLine(line)) lines += "+";
  return lines;
}

TEST(TextFile, ReadsLinesByTheTextModeRules) {
  TempDir dir;
  const std::string a131(131, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"one\ntwo\n", "[one][two]"},
      {"one\r\ntwo", "[one][two]"},
      {"\n\nx\n", "[][][x]"},
      {"a\rb\rc\n", "[abc]"},
      {"before\x1A"
       "after\n",
       "[before]"},
      {"\x1A"
       "after\n",
       ""},
      {"x\n\x1A\n", "[x]"},
      {a131 + "\n", "[" + a131 + "][]"},
      {std::string(300, 'b'), "[" + std::string(131, 'b') + "][" + std::string(131, 'b') + "][" +
                                  std::string(38, 'b') + "]"},
      {std::string(140, 'c') + "\r\nd\r\n",
       "[" + std::string(131, 'c') + "][" + std::string(9, 'c') + "][d]"},
  };
  int n = 0;
  for (const auto& [content, lines] : cases) {
    const std::string path = dir.write("f" + std::to_string(n++), content);
    EXPECT_EQ(readLines(path), lines) << content;
  }
}

TEST(TextFile, KeepsANulButTheLineStopsThereForItsReaders) {
  TempDir dir;
  const std::string path = dir.write("nul", std::string("ab\0cd\nx\n", 8));
  platform::TextFile file;
  ASSERT_TRUE(file.open(path.c_str()));
  platform::LineBuffer line;
  ASSERT_TRUE(file.readLine(line));
  EXPECT_EQ(std::string(line.data()), "ab");
  ASSERT_TRUE(file.readLine(line));
  EXPECT_EQ(std::string(line.data()), "x");
}

TEST(TextFile, MissingFilesAndDirectoriesDoNotOpen) {
  TempDir dir;
  platform::TextFile file;
  EXPECT_FALSE(file.open((dir.path() / "missing").c_str()));
  EXPECT_FALSE(file.open(dir.path().c_str()));
}

}  // namespace
