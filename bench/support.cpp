#include "support.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace bench {

void fail(const std::string& why) {
  std::fprintf(stderr, "brivet_delivery_bench: %s\n", why.c_str());
  std::exit(2);
}

void failErrno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

void note(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double secondsOf(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const auto index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
  return values[std::min(index, values.size() - 1)];
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) fail("cannot write " + path.string());
}

std::string makeText(std::size_t bytes, std::uint32_t seed) {
  static constexpr const char* kWords[] = {
      "the",    "caller", "line",   "modem", "board", "sysop",  "message",  "door",    "file",
      "screen", "node",   "echo",   "mail",  "area",  "upload", "zmodem",   "carrier", "baud",
      "night",  "menu",   "region", "net",   "user",  "time",   "bulletin", "news",    "packet"};
  std::string text;
  text.reserve(bytes + 128);
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return (seed >> 16) & 0x7FFF;
  };
  while (text.size() < bytes) {
    const std::size_t width = 20 + next() % 59;
    std::string line;
    while (line.size() < width) {
      if (!line.empty()) line += ' ';
      line += kWords[next() % std::size(kWords)];
    }
    line.resize(width);
    text += line;
    text += "\r\n";
  }
  return text;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "brivet-bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) failErrno("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace bench
