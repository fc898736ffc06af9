#include "platform/text_file.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>

// The text-mode rules, the same on every system; opening, closing and reading more of the file
// are the system's (text_file_posix.cpp, text_file_win32.cpp, text_file_dos.cpp).

namespace platform {

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kCtrlZ = 26;

constexpr auto isStop = [](char c) { return c == '\n' || c == kCarriageReturn || c == kCtrlZ; };

// The bytes that keep a line from being given where it lies: a NUL ends what it shows, and a stray
// carriage return or a Ctrl-Z asks for the rules in full.
constexpr std::array<char, 3> kNeedPieces = {'\0', kCarriageReturn, kCtrlZ};

}  // namespace

TextFile::~TextFile() { close(); }

bool TextFile::readLine(LineBuffer& line) {
  // Only the drop-file reader reads this way, a few lines once: the quick way is readLineText's.
  return readPieces(line);
}

bool TextFile::readLineText(std::string_view& text) {
  // The usual line lies whole in what is left of the buffer and ends in LF or CR LF short of a
  // full piece: it is given where it lies. Everything else is read piece by piece. A file that
  // has ended has nothing left in the buffer.
  const char* const run = buffer_.data() + position_;
  const std::size_t span = std::min(length_ - position_, kLineCapacity + 1);
  if (const auto* lineFeed = static_cast<const char*>(std::memchr(run, '\n', span))) {
    const char* const end =
        lineFeed != run && lineFeed[-1] == kCarriageReturn ? lineFeed - 1 : lineFeed;
    const auto n = static_cast<std::size_t>(end - run);
    const auto holds = [run, n](char c) { return std::memchr(run, c, n) != nullptr; };
    if (n < kLineCapacity && std::ranges::none_of(kNeedPieces, holds)) {
      position_ += static_cast<std::size_t>(lineFeed - run) + 1;
      text = std::string_view(run, n);
      return true;
    }
  }
  const bool got = readPieces(piece_);
  // The piece is terminated where it ends, so this stops at a NUL or there.
  text = std::string_view(piece_.data(), std::strlen(piece_.data()));
  return got;
}

bool TextFile::readPieces(LineBuffer& line) {
  std::size_t stored = 0;
  while (stored < kLineCapacity && ((!ended_ && position_ < length_) || refill())) {
    // The run of ordinary characters is copied at once; a line feed, a carriage return or a
    // Ctrl-Z ends it, and so does a full line.
    const char* const run = buffer_.data() + position_;
    const std::size_t most = std::min(length_ - position_, kLineCapacity - stored);
    const auto n = static_cast<std::size_t>(std::find_if(run, run + most, isStop) - run);
    std::memcpy(line.data() + stored, run, n);
    stored += n;
    position_ += n;
    if (n == most) continue;
    const char c = buffer_[position_++];
    if (c == kCarriageReturn) {
      // Dropped; and the line feed that usually follows ends the line here and now.
      if (position_ < length_ && buffer_[position_] == '\n') {
        ++position_;
        line[stored] = '\0';
        return true;
      }
      continue;
    }
    if (c == '\n') {
      line[stored] = '\0';
      return true;
    }
    // A Ctrl-Z: nothing after it is the file's, and nothing after it is left to look at.
    ended_ = true;
    length_ = position_;
  }
  if (failed_) stored = 0;
  line[stored] = '\0';
  return stored > 0;
}

int TextFile::boundedWait(int waitMs) const {
  if (deadline_ == std::chrono::steady_clock::time_point::max()) return waitMs;
  // Rounded up, so that a wait never ends short of the deadline and spins.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now())
          .count();
  const int leftMs =
      static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
  return waitMs < 0 ? leftMs : std::min(waitMs, leftMs);
}

}  // namespace platform
