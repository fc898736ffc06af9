#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/text_file.h"
#include "test_support.h"

namespace {

using testing_support::readLines;
using testing_support::RecordingConsole;
using testing_support::TempDir;
using testing_support::withConsoleLineEnds;

TEST(Console, AddsACarriageReturnBeforeEveryLineFeed) {
  RecordingConsole device;
  device.terminal = true;
  platform::Console console(device);
  console.writeOut("a\nb\r\n\n");
  console.writeErr("\r\nERROR: x\r\n\n");
  EXPECT_EQ(device.out, "a\r\nb\r\r\n\r\n");
  EXPECT_EQ(device.err, "\r\r\nERROR: x\r\r\n\r\n");
}

TEST(Console, RedirectedOutputIsGatheredUntilEnoughOrFlushed) {
  constexpr std::size_t kGather = platform::Console::kGatherSize;
  RecordingConsole device;
  platform::Console console(device);
  const std::string line(kGather / 4 - 2, 'x');
  for (int i = 0; i < 3; ++i) console.writeOut(line + "\n");
  console.writeOut(line);
  EXPECT_EQ(device.out, "");
  console.writeOut("\n");  // becomes two bytes, and with them enough is pending
  const std::string all =
      withConsoleLineEnds(line + "\n" + line + "\n" + line + "\n" + line + "\n");
  EXPECT_EQ(device.out, all);
  EXPECT_EQ(device.interleaved, "[out]" + all);  // in one write
  console.writeOut("rest");
  console.flush();
  EXPECT_EQ(device.out, all + "rest");
}

TEST(Console, AnEchoInPiecesOfEverySizeFillsWholeWritesInOrder) {
  // Pieces short and long, with and without line feeds, so that pieces and CR LF pairs land
  // across the end of the buffer at many points.
  const std::vector<std::string> pieces = {
      "a",
      "\n",
      "bcdefgh",
      "12345678\n",
      "\n\n",
      std::string(9, 'i'),
      std::string(50, 'j'),
      std::string(299, 'k') + "\n" + std::string(40, 'l') + "\n",
      "m\nn"};
  RecordingConsole device;
  platform::Console console(device);
  std::string echo;
  for (std::size_t i = 0; echo.size() < 5 * platform::Console::kGatherSize / 2; i += 7) {
    const std::string& piece = pieces[i % pieces.size()];
    console.writeOut(piece);
    echo += piece;
  }
  console.flush();
  EXPECT_EQ(device.out, withConsoleLineEnds(echo));
  // Every write but the last is a whole buffer.
  const std::string tag = "[out]";
  std::vector<std::size_t> writes;
  for (std::size_t at = device.interleaved.find(tag); at != std::string::npos;) {
    const std::size_t next = device.interleaved.find(tag, at + tag.size());
    writes.push_back((next == std::string::npos ? device.interleaved.size() : next) - at -
                     tag.size());
    at = next;
  }
  ASSERT_EQ(writes.size(), 3U);
  EXPECT_EQ(writes[0], platform::Console::kGatherSize);
  EXPECT_EQ(writes[1], platform::Console::kGatherSize);
}

TEST(Console, ATextOfEveryLengthWithALineFeedAnywhereIsEchoedExactly) {
  // The redirected echo copies a text and gives each line feed its carriage return: texts of
  // every short length, with no line feed, one at each place, or several.
  RecordingConsole device;
  platform::Console console(device);
  std::string echo;
  const auto send = [&](const std::string& text) {
    console.writeOut(text);
    echo += text;
  };
  for (std::size_t length = 0; length <= 50; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
    send(text);
    for (std::size_t at = 0; at < length; ++at) {
      std::string withLineFeed = text;
      withLineFeed[at] = '\n';
      send(withLineFeed);
      withLineFeed[length - 1 - at] = '\n';
      send(withLineFeed);
    }
    send(std::string(length, '\n'));
    send("\r\n");
  }
  console.flush();
  EXPECT_EQ(device.out, withConsoleLineEnds(echo));
}

TEST(Console, AnEchoNobodyKeepsIsNotWrittenAndNothingElseChanges) {
  RecordingConsole device;
  device.discarded = true;
  platform::Console console(device);
  console.writeOut("first\n");
  console.writeOut(std::string(3 * platform::Console::kGatherSize, 'x'));
  console.writeErr("message\n");
  console.writeOut("more");
  console.clearScreen();
  console.flush();
  EXPECT_EQ(device.interleaved, "[err]message\r\n");
  EXPECT_FALSE(console.outputLost());

  // Any other output is written as before.
  RecordingConsole kept;
  platform::Console keeping(kept);
  keeping.writeOut("first\n");
  keeping.writeErr("message");
  EXPECT_EQ(kept.interleaved, "[out]first\r\n[err]message");
}

// Once the driver has opened the caller's line, a console handle that is that line gets nothing
// more: not the echo, not a screen clear, not a message; the other handle goes on as before.
TEST(Console, AHandleThatIsTheCallersLineGetsNothingOnceTheLineIsOpen) {
  struct Case {
    const char* what;
    platform::HandlesOnLine onLine;
    bool terminal;
    std::string written;  ///< everything, in order, by a run that echoes before and after
  };
  const std::vector<Case> cases = {
      {"neither",
       {false, false},
       true,
       "[out]before\r\n[out]\x1B[2J\x1B[H[out]echo\r\n[err]note\r\n[err]raw\n"},
      {"standard output, a terminal",
       {true, false},
       true,
       "[out]before\r\n[err]note\r\n[err]raw\n"},
      // What was gathered before the line opened would reach the caller too.
      {"standard output, redirected", {true, false}, false, "[err]note\r\n[err]raw\n"},
      {"standard error", {false, true}, false, "[out]before\r\necho\r\n"},
      {"both", {true, true}, true, "[out]before\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingConsole device;
    device.terminal = c.terminal;
    device.onLine = c.onLine;
    platform::Console console(device);
    console.writeOut("before\n");
    const platform::HandlesOnLine found = console.keepOffLine(7);
    EXPECT_EQ(found.out, c.onLine.out);
    EXPECT_EQ(found.err, c.onLine.err);
    console.clearScreen();
    console.writeOut("echo\n");
    console.writeErr("note\n");
    console.writeErrAsIs("raw\n");
    console.flush();
    EXPECT_EQ(device.interleaved, c.written);
    // Asked again, as at a second opening of the port: nothing new to tell.
    const platform::HandlesOnLine again = console.keepOffLine(7);
    EXPECT_FALSE(again.out || again.err);
    EXPECT_EQ(device.askedAbout, (std::vector<platform::Handle>{7, 7}));
  }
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

// readLines' lines, read as the display reads: each line's text up to a NUL.
std::string readLineTexts(const std::string& path) {
  platform::TextFile file;
  if (!file.open(path.c_str())) return "unopened";
  std::string lines;
  std::string_view text;
  while (file.readLineText(text)) lines += "[" + std::string(text) + "]";
  if (file.readLineText(text) || !text.empty()) lines += "+";
  return lines;
}

// Each line as readLines shows it.
std::string bracketed(const std::vector<std::string>& lines) {
  std::string shown;
  for (const std::string& line : lines) shown += "[" + line + "]";
  return shown;
}

std::vector<std::string> repeated(std::size_t count, const std::string& line) {
  return std::vector<std::string>(count, line);
}

std::vector<std::string> operator+(std::vector<std::string> first,
                                   const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(TextFile, ReadsLinesByTheTextModeRules) {
  using Lines = std::vector<std::string>;
  using namespace std::string_literals;
  const std::string ctrlZ = "\x1A";
  const auto run = [](std::size_t count, char c) { return std::string(count, c); };
  struct Case {
    const char* what;
    std::string content;
    Lines lines;  // as both readers give them
  };
  // The file's first read ends at 64 KiB: two rows put a line, and a CR LF, across it.
  constexpr std::size_t kFirstRead = 65536;
  const std::string fillerLine = "line of the filler\r\n";  // 20 bytes
  const std::size_t fillerLines = kFirstRead / fillerLine.size();
  std::string filler;
  for (std::size_t i = 0; i < fillerLines; ++i) filler += fillerLine;
  const std::vector<Case> cases = {
      {"an empty file", "", {}},
      {"line feeds end lines", "one\ntwo\n", {"one", "two"}},
      {"CR LF ends a line; the last needs no line end", "one\r\ntwo", {"one", "two"}},
      {"a lone line feed is an empty line", "\n\nx\n", {"", "", "x"}},
      {"a CR is dropped wherever it is", "a\rb\rc\n\r\r\n", {"abc", ""}},
      {"a CR at the end of the file", "end\r", {"end"}},
      {"CR-only line ends run the lines together", "one\rtwo\rthree\r", {"onetwothree"}},
      {"... and a full piece cuts them",
       run(50, 'a') + "\r" + run(50, 'b') + "\r" + run(50, 'c') + "\r",
       {run(50, 'a') + run(50, 'b') + run(31, 'c'), run(19, 'c')}},
      {"other bytes pass as they are",
       "\x1B[1;33m\t\x1F\x7F\xC9\xCD\xBB\xB0\xFF\x80\x8A\x8D\x9A\n",
       {"\x1B[1;33m\t\x1F\x7F\xC9\xCD\xBB\xB0\xFF\x80\x8A\x8D\x9A"}},
      {"Ctrl-Z ends the file within a line", "before" + ctrlZ + "after\n", {"before"}},
      {"Ctrl-Z as the first byte", ctrlZ + "after\n", {}},
      {"Ctrl-Z after a line", "x\n" + ctrlZ + "\n", {"x"}},
      {"130 characters are one piece", run(130, 'a') + "\r\nz\n", {run(130, 'a'), "z"}},
      {"131 fill a piece, and the line feed then ends an empty one",
       run(131, 'a') + "\n",
       {run(131, 'a'), ""}},
      {"... with CR LF too", run(131, 'a') + "\r\n", {run(131, 'a'), ""}},
      {"132 are two pieces", run(132, 'a') + "\n", {run(131, 'a'), "a"}},
      {"140 and CR LF", run(140, 'c') + "\r\nd\r\n", {run(131, 'c'), run(9, 'c'), "d"}},
      {"300 with no line end", run(300, 'b'), {run(131, 'b'), run(131, 'b'), run(38, 'b')}},
      {"a NUL ends what a line shows", "ab\0cd\nx\n"s, {"ab", "x"}},
      {"... as its first byte", "\0d\x1B\r\nx"s, {"", "x"}},
      {"... late in a piece", run(127, 'a') + '\0' + "d\r\nx\n", {run(127, 'a'), "x"}},
      {"... in the last line, with no line end", "x\nab\0d\x1B"s, {"x", "ab"}},
      {"... only in its own piece",
       run(131, 'p') + "qq" + '\0' + "r\ns\n",
       {run(131, 'p'), "qq", "s"}},
      {"... as the last of a full piece", run(130, 'a') + '\0' + "\r\n", {run(130, 'a'), ""}},
      {"... twice, and next to line ends", "x\0\r\n\0\ny\0z\0\n"s, {"x", "", "y"}},
      {"a line across the end of the first read", filler + "across the first read\r\nafter\n",
       repeated(fillerLines, "line of the filler") + Lines{"across the first read", "after"}},
      {"CR LF split by the end of the first read", run(kFirstRead - 1, 'x') + "\r\nnext\n",
       repeated((kFirstRead - 1) / 131, run(131, 'x')) +
           Lines{run((kFirstRead - 1) % 131, 'x'), "next"}},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Alone, as the rows about the first read's end are placed, and after a line: the file's
    // first read is then a line of its own.
    const std::string path = dir.write("f" + std::to_string(n++), c.content);
    EXPECT_EQ(readLines(path), bracketed(c.lines));
    EXPECT_EQ(readLineTexts(path), bracketed(c.lines));
    const std::string after = dir.write("f" + std::to_string(n++), "before\r\n" + c.content);
    EXPECT_EQ(readLines(after), "[before]" + bracketed(c.lines));
    EXPECT_EQ(readLineTexts(after), "[before]" + bracketed(c.lines));
  }
}

// The lines content holds by the text-mode rules, taken one byte at a time, as readLines shows
// them.
std::string linesByTheRules(const std::string& content) {
  std::string lines;
  std::string line;
  const auto end = [&] {
    lines += "[" + line.substr(0, line.find('\0')) + "]";
    line.clear();
  };
  for (const char c : content) {
    if (c == '\x1A') break;
    if (c == '\r') continue;
    if (c == '\n') {
      end();
      continue;
    }
    line += c;
    if (line.size() == platform::kLineCapacity) end();  // the line feed then ends an empty one
  }
  if (!line.empty()) end();
  return lines;
}

TEST(TextFile, EveryByteIsReadByTheRulesWhereverItFalls) {
  TempDir dir;
  std::vector<std::string> contents;
  // Each stop, and bytes near them that are no stops (controls, and high bytes whose low seven
  // bits are a stop), at every place among the first forty.
  for (const char special : {'\n', '\r', '\x1A', '\0', '\t', '\x1B', '\x1F', ' ', '\x8A', '\x8D',
                             '\x9A', '\xA0', '\xFF'}) {
    for (std::size_t at = 0; at < 40; ++at) {
      contents.push_back(std::string(at, 'a') + special + std::string(20, 'b') +
                         "\r\nc\n\x1B[0m\r\n");
      contents.push_back(std::string(at, '\xB0') + special + '\r' + special + "\n" +
                         std::string(200, 'd'));
      // Read where it lies, with a long way still to go in the buffer.
      contents.push_back(std::string(at, 'a') + special + std::string(20, 'b') + "\r\n" +
                         std::string(200, 'i') + "\n" + std::string(300, 'j'));
    }
  }
  // Lines about a full piece long, each way of ending them.
  for (std::size_t length = 120; length < 140; ++length) {
    for (const char* ending : {"\n", "\r\n", "\r", "\r\r\n", "\x1A", ""}) {
      contents.push_back(std::string(length, 'e') + ending + "f\r\n" + std::string(length, 'g'));
    }
  }
  // Short lines, shifted so that a line end falls on each side of the end of the first read of
  // the file, and split by it.
  std::string lines;
  for (int i = 0; lines.size() < 70000; ++i) lines += "line " + std::to_string(i) + " of many\r\n";
  for (std::size_t shift = 0; shift < 24; ++shift) {
    contents.push_back(std::string(shift, 'h') + (shift % 2 == 0 ? "\r\n" : "\n") + lines);
  }
  int n = 0;
  for (const std::string& tail : contents) {
    // As the first line, and after one: the file's first read is a line of its own.
    for (const std::string& content : {tail, "before\r\n" + tail}) {
      const std::string path = dir.write("f" + std::to_string(n++), content);
      const std::string expected = linesByTheRules(content);
      ASSERT_EQ(readLines(path), expected) << testing::PrintToString(content.substr(0, 300));
      ASSERT_EQ(readLineTexts(path), expected) << testing::PrintToString(content.substr(0, 300));
    }
  }
}

TEST(TextFile, MissingFilesAndDirectoriesDoNotOpen) {
  TempDir dir;
  platform::TextFile file;
  EXPECT_FALSE(file.open((dir.path() / "missing").string().c_str()));
  EXPECT_FALSE(file.open(dir.path().string().c_str()));
}

}  // namespace
