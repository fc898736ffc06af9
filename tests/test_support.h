#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/int14_stand_in.h"
#include "platform/process.h"
#include "platform/text_file.h"

namespace testing_support {

/// Thrown by FakeProcess where the program would have ended.
struct ProcessEnded {
  int status;
  bool abnormal;
};

/// Keeps what the door wrote to each console handle, and everything in the order written.
class RecordingConsole final : public platform::ConsoleDevice {
 public:
  void write(platform::Stream stream, std::string_view bytes) override;
  bool outputIsTerminal() override { return terminal; }
  bool outputLost() override { return lost; }
  bool outputDiscarded() override { return discarded; }
  platform::HandlesOnLine handlesOnLine(platform::Handle line) override {
    askedAbout.push_back(line);
    return onLine;
  }

  bool terminal = false;
  bool lost = false;               ///< as if standard output's reader had gone
  bool discarded = false;          ///< as if standard output were the null device
  platform::HandlesOnLine onLine;  ///< the handles that are the caller's line, whatever it is
  std::vector<platform::Handle> askedAbout;  ///< every line handle asked about, in order
  std::string out;
  std::string err;
  /// Both streams in the order the device saw them, each write tagged "[out]" or "[err]".
  std::string interleaved;
};

/// Records delays and deletions, and turns an ending into a ProcessEnded exception.
class FakeProcess final : public platform::Process {
 public:
  [[noreturn]] void exit(int status) override;
  [[noreturn]] void terminateAbnormally() override;
  bool delay(std::uint16_t milliseconds) override {
    delays.push_back(milliseconds);
    if (onDelay) onDelay();
    return !hangUpInDelay;
  }
  void removeFile(const char* path) override { removed.emplace_back(path); }

  /// Called as each delay begins, to look at what has happened by then.
  std::function<void()> onDelay;
  std::vector<std::uint16_t> delays;
  bool hangUpInDelay = false;  ///< each delay is cut short by a hang-up
  std::vector<std::string> removed;
};

/// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  /// Writes content as the file name inside the directory and returns its full path.
  std::string write(const std::string& name, std::string_view content) const;
  /// The content of the file name inside the directory; empty when it does not exist.
  [[nodiscard]] std::string read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

/// Binds a recording console and a fake process for the length of a test.
class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest();
  ~PlatformTest() override;

  /// Runs body, which must end the process, and returns the status it ended with.
  int endStatus(const std::function<void()>& body);
  /// Standard output so far, with the console's buffer flushed.
  std::string out();

  RecordingConsole console;
  FakeProcess process;
};

/// What the door sends before the message: clear screen, form feed, cyan, 13 backspaces, then
/// the title line; and after it: white, 8 backspaces, a line end and a blank line.
inline const std::string kOpening = "\x1B[2J\f\x1B[0;36m\b\b\b\b\b\b\b\b\b\b\b\b\b";
inline const std::string kTitle = "Brivet v1.2 by the Brivet developers (2026-12-22)\r\n\n";
inline const std::string kClosing = "\x1B[0;37m\b\b\b\b\b\b\b\b\r\n\n";

/// Everything the door sends to the caller around message.
inline std::string framed(const std::string& message) {
  return kOpening + kTitle + message + kClosing;
}

/// Drop files as BBS packages write them, every line ended by lineEnd, placeholder lines
/// ("LINE n") standing for what the door skips. DOOR.SYS: the port line ("COM1:") first of 20.
/// DORINFO1.DEF: the BBS's name, the sysop's first and last name, then the port line ("COM1"),
/// 10 lines in all.
std::string doorSys(std::string_view portLine, std::string_view lineEnd = "\r\n");
std::string dorinfo(std::string_view portLine, std::string_view lineEnd = "\r\n");
/// DOOR32.SYS: comm type, handle, then the baud rate, BBS, user record, real name, alias,
/// security level, minutes left, emulation and node, 11 lines in all; or only its first lines.
std::string door32(std::string_view commType, std::string_view handle, std::size_t lines = 11);

/// Placeholder drop-file lines that clean to themselves: "LINE 1" comes out as "LINE_1".
std::vector<std::string> filler(std::size_t count);
/// first, then second.
std::vector<std::string> concat(std::vector<std::string> first,
                                const std::vector<std::string>& second);
/// The lines as a file holds them, each ended by lineEnd.
std::string joined(const std::vector<std::string>& lines, const std::string& lineEnd = "\r\n");
/// What the door says of a drop file it cannot open.
std::string couldNotOpen(const std::string& path);

/// Every line a TextFile reads from path, each as "[text]", and "+" after them should a read
/// after the end still give a line; "unopened" when it does not open.
std::string readLines(const std::string& path);

/// bytes as a DOS text-mode console shows them: a carriage return before every line feed.
std::string withConsoleLineEnds(std::string_view bytes);

/// Where got first differs from expected, shown so that a long stream does not flood the log;
/// empty when they are the same. For EXPECT_EQ(firstDifference(got, expected), "").
std::string firstDifference(const std::string& got, const std::string& expected);

/// The full path of the launch recipe name that the project ships ("pty-stdio.sh").
std::string recipe(const std::string& name);

/// Reads a whole file; empty when it does not exist.
std::string readFile(const std::filesystem::path& path);

}  // namespace testing_support
