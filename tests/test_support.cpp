#include "test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace testing_support {

void RecordingConsole::write(platform::Stream stream, std::string_view bytes) {
  const bool isOut = stream == platform::Stream::out;
  (isOut ? out : err).append(bytes);
  interleaved += isOut ? "[out]" : "[err]";
  interleaved.append(bytes);
}

void FakeProcess::exit(int status) { throw ProcessEnded{status, false}; }

void FakeProcess::terminateAbnormally() { throw ProcessEnded{3, true}; }

TempDir::TempDir() {
  // A random name, made only where nothing has it yet; its owner's alone, as mkdtemp makes one.
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    char name[32];
    std::snprintf(name, sizeof name, "brivet-test-%08x", static_cast<unsigned>(random()));
    const std::filesystem::path candidate = base / name;
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, std::string_view content) const {
  const std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  return file.string();
}

std::string TempDir::read(const std::string& name) const { return readFile(path_ / name); }

namespace {

std::string linesOf(const std::vector<std::string_view>& lines, std::string_view lineEnd) {
  std::string text;
  for (const std::string_view line : lines) text.append(line).append(lineEnd);
  return text;
}

std::string placeholders(int first, int last, std::string_view lineEnd) {
  std::string text;
  for (int i = first; i <= last; ++i) text.append("LINE " + std::to_string(i)).append(lineEnd);
  return text;
}

}  // namespace

std::string doorSys(std::string_view portLine, std::string_view lineEnd) {
  return linesOf({portLine}, lineEnd) + placeholders(2, 20, lineEnd);
}

std::string dorinfo(std::string_view portLine, std::string_view lineEnd) {
  return linesOf({"Example BBS", "SYSOP", "NAME", portLine}, lineEnd) +
         placeholders(5, 10, lineEnd);
}

std::string door32(std::string_view commType, std::string_view handle, std::size_t lines) {
  std::vector<std::string_view> all = {commType, handle,        "38400", "Example BBS 1.0",
                                       "12",     "Ann Example", "annex", "20",
                                       "60",     "1",           "3"};
  all.resize(std::min(lines, all.size()));
  return linesOf(all, "\r\n");
}

std::vector<std::string> filler(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= count; ++i) lines.push_back("LINE " + std::to_string(i));
  return lines;
}

std::vector<std::string> concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::string joined(const std::vector<std::string>& lines, const std::string& lineEnd) {
  std::string text;
  for (const auto& line : lines) text += line + lineEnd;
  return text;
}

std::string couldNotOpen(const std::string& path) {
  return "ERROR: " + path + " couldn't be opened.\r\n\r\n";
}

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

std::string withConsoleLineEnds(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

std::string recipe(const std::string& name) {
  return (std::filesystem::path(BRIVET_SOURCE_DIR) / "examples" / "recipes" / name).string();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

PlatformTest::PlatformTest() {
  platform::bindConsole(&console);
  platform::bindProcess(&process);
}

PlatformTest::~PlatformTest() {
  platform::bindConsole(nullptr);
  platform::bindProcess(nullptr);
  platform::bindFossilDriver(nullptr);
}

std::string PlatformTest::out() {
  platform::console().flush();
  return console.out;
}

int PlatformTest::endStatus(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProcessEnded& ended) {
    return ended.status;
  }
  ADD_FAILURE() << "the run did not end";
  return -1;
}

std::string firstDifference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const auto hex = [](const std::string& s, std::size_t from) {
    std::ostringstream out;
    for (std::size_t i = from; i < s.size() && i < from + 16; ++i) {
      char piece[4];
      std::snprintf(piece, sizeof piece, " %02x", static_cast<unsigned char>(s[i]));
      out << piece;
    }
    return out.str();
  };
  std::ostringstream out;
  out << "got " << got.size() << " bytes, expected " << expected.size() << "; first difference at "
      << at << ": got" << hex(got, at) << " / expected" << hex(expected, at);
  return out.str();
}

}  // namespace testing_support
