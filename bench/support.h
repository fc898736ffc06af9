// Small helpers every part of the delivery benchmark uses: failing, clocks, statistics, files.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// Ends the benchmark with status 2 and the reason on standard error.
[[noreturn]] void fail(const std::string& why);
/// fail() with what and errno's text.
[[noreturn]] void failErrno(const std::string& what);
/// A progress line on standard error; the table itself goes to standard output.
void note(const std::string& line);

double secondsOf(Clock::duration d);
double secondsOf(const timeval& t);

/// The middle value, or the mean of the two middle ones; NaN for none.
double median(std::vector<double> values);
/// The nearest-rank percentile (p from 0 to 100); NaN for none.
double percentile(std::vector<double> values, double p);

std::string readWhole(const fs::path& path);
void writeWhole(const fs::path& path, const std::string& bytes);

/// Plain text in DOS lines of 20 to 78 characters, about bytes long; the same for the same seed.
std::string makeText(std::size_t bytes, std::uint32_t seed);

/// A temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace bench
