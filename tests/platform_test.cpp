#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/locale.h"
#include "platform/text_file.h"
#include "test_support.h"

namespace {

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
    EXPECT_EQ(device.askedAbout, (std::vector<int>{7, 7}));
  }
}

TEST(Console, OnlyTheNullDeviceOpenForWritingDiscardsWrites) {
  TempDir dir;
  const std::string file = dir.write("file", "");
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipeEnds), 0);
  struct Case {
    const char* what;
    int fd;
    bool discards;
  };
  const std::vector<Case> cases = {
      {"/dev/null for writing", ::open("/dev/null", O_WRONLY | O_CLOEXEC), true},
      {"/dev/null for both", ::open("/dev/null", O_RDWR | O_CLOEXEC), true},
      {"/dev/null appended to", ::open("/dev/null", O_WRONLY | O_APPEND | O_CLOEXEC), true},
      // Every write to it fails: a lost echo, which a local run reports.
      {"/dev/null for reading", ::open("/dev/null", O_RDONLY | O_CLOEXEC), false},
      // Takes every write too, but a device of another kind (and /dev/full fails them all).
      {"/dev/zero", ::open("/dev/zero", O_WRONLY | O_CLOEXEC), false},
      {"/dev/full", ::open("/dev/full", O_WRONLY | O_CLOEXEC), false},
      {"a file", ::open(file.c_str(), O_WRONLY | O_CLOEXEC), false},
      {"a pipe", pipeEnds[1], false},
  };
  ::close(pipeEnds[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.fd, 0);
    EXPECT_EQ(platform::discardsWrites(c.fd), c.discards);
    ::close(c.fd);
  }
  EXPECT_FALSE(platform::discardsWrites(-1));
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

// The same, read as the display reads: each line's text up to a NUL.
std::string readLineTexts(const std::string& path) {
  platform::TextFile file;
  if (!file.open(path.c_str())) return "unopened";
  std::string lines;
  std::string_view text;
  while (file.readLineText(text)) lines += "[" + std::string(text) + "]";
  if (file.readLineText(text) || !text.empty()) lines += "+";
  return lines;
}

TEST(Locale, TheCharacterSetIsTheOneTheFirstVariableSetNames) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    bool utf8;
  };
  // nullptr: the variable is unset.
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, false},
      {"C.UTF-8", nullptr, nullptr, true},
      {nullptr, nullptr, "en_US.utf8", true},
      {nullptr, "de_DE.UTF_8", "C", true},
      {"", "", "sr_RS.UTF-8@latin", true},   // an empty one counts as unset
      {"C", nullptr, "en_US.UTF-8", false},  // LC_ALL decides
      {nullptr, "POSIX", "en_US.UTF-8", false},
      {nullptr, nullptr, "en_US", false},
      {nullptr, nullptr, "ja_JP.eucJP", false},
      {nullptr, nullptr, "en_US.UTF-16", false},
      {nullptr, nullptr, "en_US.utf", false},
      {nullptr, nullptr, "en_US.utf8x", false},
      {nullptr, nullptr, "en_US@euro.UTF-8", false},  // a modifier ends the name
  };
  const char* const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::pair<std::string, bool>> found;
  for (const char* name : names) {
    const char* value = ::getenv(name);
    found.emplace_back(value != nullptr ? value : "", value != nullptr);
  }
  for (const Case& c : cases) {
    const char* values[] = {c.all, c.ctype, c.lang};
    for (std::size_t i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        ::setenv(names[i], values[i], 1);
      } else {
        ::unsetenv(names[i]);
      }
    }
    EXPECT_EQ(platform::localeCharsetIsUtf8(), c.utf8)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (found[i].second) {
      ::setenv(names[i], found[i].first.c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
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
  EXPECT_FALSE(file.open((dir.path() / "missing").c_str()));
  EXPECT_FALSE(file.open(dir.path().c_str()));
}

// What findCaseVariant makes of path, or "none".
std::string variantOf(const std::string& path) {
  platform::DosPathBuffer found{};
  return platform::findCaseVariant(path.c_str(), found) ? std::string(found.data()) : "none";
}

TEST(DosPath, FindsTheNameInAnotherLetterCaseInTheSameFolderOnly) {
  TempDir dir;
  // Among the variants the first in byte order is written first in one set and last in the
  // other, so neither the first nor the last one the folder lists passes by chance.
  for (const std::string name :
       {"Door.Sys", "door.sys", "dOOR.SYS", "news.ans", "nEWS.aNS", "NEWS.ANS", "DORINFO1.DEF",
        "{a}", "caf\xC3\xA9.txt", "Node1/door.sys"}) {
    dir.write(name, "x");
  }
  // Every spelling of "abcd" but that one: the folder lists them in an order of its own.
  for (int bits = 1; bits < 16; ++bits) {
    std::string name = "abcd";
    for (std::size_t i = 0; i < name.size(); ++i) {
      if ((bits >> i & 1) != 0) name[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    dir.write(name, "x");
  }
  const std::string in = dir.path().string() + "/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DOOR.SYS", "Door.Sys"},  // several variants: the first in byte order
      {"News.Ans", "NEWS.ANS"},
      {"abcd", "ABCD"},
      {"dorinfo1.def", "DORINFO1.DEF"},
      {"DORINFO1.DE", "none"},
      {"DORINFO1_DEF", "none"},
      {"[A]", "none"},  // '[' and '{' differ by the case bit, but are no letters
      {"CAF\xC3\xA9.TXT", "caf\xC3\xA9.txt"},
      {"CAF\xC3\x89.TXT", "none"},  // letters beyond ASCII are compared exactly
      {"Node1/DOOR.SYS", "Node1/door.sys"},
      {"node1/door.sys", "none"},  // the folder part is used as given
      {"Node1/", "none"},
      {"missing/DOOR.SYS", "none"},
  };
  for (const auto& [given, found] : cases) {
    EXPECT_EQ(variantOf(in + given), found == "none" ? found : in + found) << given;
  }
  EXPECT_EQ(variantOf(""), "none");
}

TEST(DosPath, PathsUpToTheOptionLimitAreMatched) {
  TempDir dir;
  const std::size_t fixedPart = dir.path().string().size() + std::string("//door.sys").size();
  ASSERT_LT(fixedPart, platform::kDosPathCapacity);
  const std::string folder = std::string(platform::kDosPathCapacity - fixedPart, 'a');
  const std::string longest = dir.write(folder + "/door.sys", "x");
  ASSERT_EQ(longest.size(), platform::kDosPathCapacity);
  const std::string asked = longest.substr(0, longest.size() - 8) + "DOOR.SYS";
  EXPECT_EQ(variantOf(asked), longest);

  const std::string tooLong = dir.write(folder + "a/door.sys", "x");
  EXPECT_EQ(variantOf(tooLong.substr(0, tooLong.size() - 8) + "DOOR.SYS"), "none");
}

TEST(TextFile, OpensANameInAnotherLetterCaseOnlyWhenTheExactOneIsMissing) {
  TempDir dir;
  dir.write("news.ans", "exact\n");
  dir.write("NEWS.ANS", "upper\n");
  dir.write("Bulletin.Ans", "only variant\n");
  std::filesystem::create_directory(dir.path() / "HELLO.ANS");
  dir.write("hello.ans", "beside a folder\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"news.ans", "[exact]"},     {"NEWS.ANS", "[upper]"},
      {"News.Ans", "[upper]"},     {"BULLETIN.ANS", "[only variant]"},
      {"HELLO.ANS", "unopened"},  // the exact name wins even when it cannot be read
      {"GOODBYE.ANS", "unopened"},
  };
  for (const auto& [name, lines] : cases) {
    EXPECT_EQ(readLines((dir.path() / name).string()), lines) << name;
  }
}

// A 32-bit build without the 64-bit file interfaces can neither open nor look at a file this
// large: open, stat and the folder scan fail with EOVERFLOW.
TEST(TextFile, AFileOverTwoGigabytesOpensByItsNameAndInAnotherLetterCase) {
  TempDir dir;
  const std::string path = dir.write("Huge.Txt", "first\nsecond\x1A");
  std::filesystem::resize_file(path, std::uintmax_t{3} << 30);  // the rest is a hole
  EXPECT_EQ(readLines(path), "[first][second]");
  EXPECT_EQ(readLines((dir.path() / "HUGE.TXT").string()), "[first][second]");
}

}  // namespace
