#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace platform {

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kCtrlZ = 26;

// Non-blocking, so that a FIFO with no writer yet does not hold the door in open(); the
// description is the door's own, so the flag is no one else's business.
int openForReading(const char* path) {
  int fd = -1;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr bool isStop(char c) { return c == '\n' || c == kCarriageReturn || c == kCtrlZ; }

// Eight bytes as one number, the first in the lowest bits whatever the machine's byte order
// (compilers make this a single load).
inline std::uint64_t loadWord(const char* p) {
  const auto byte = [p](int i) -> std::uint64_t {
    return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  };
  return byte(0) | byte(1) | byte(2) | byte(3) | byte(4) | byte(5) | byte(6) | byte(7);
}

constexpr std::uint64_t kOnes = 0x0101010101010101U;
constexpr std::uint64_t kHighBits = 0x8080808080808080U;

// Where the first byte that `ends` is among the eight bytes at p whose word is given, or 8 when
// none is there; `ends` holds only for bytes below 32. The high bit of every byte below 32 is set
// in controls, and perhaps that of a few above one that is (the borrow runs upwards): each is
// looked at, lowest first.
template <bool (*ends)(char)>
std::size_t firstIn(const char* p, std::uint64_t word) {
  for (std::uint64_t controls = (word - 32 * kOnes) & ~word & kHighBits; controls != 0;
       controls &= controls - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(controls)) / 8;
    if (ends(p[at])) return at;
  }
  return sizeof word;
}

inline std::size_t stopIn(const char* p, std::uint64_t word) { return firstIn<isStop>(p, word); }

// What ends the part of a line that is shown, among the bytes below 32: a stop, or a NUL.
constexpr std::uint32_t kTextEnds = 1U << 0 | 1U << '\n' | 1U << kCarriageReturn | 1U << kCtrlZ;

// Sixteen bytes as one vector; the compiler uses the machine's vector registers where it has
// them, and plain words where it does not.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Word2 = std::uint64_t __attribute__((vector_size(16)));

// textEnd's step: one vector, so that the step holding the line's end is the last one taken.
constexpr std::size_t kScanStep = 16;
static_assert(detail::kTextScanSpan == (kLineCapacity + kScanStep - 1) / kScanStep * kScanStep);

// Each byte at p that is below 32 as all ones, every other byte as zero: exactly, so the lowest
// bit set is the first such byte's.
inline Bytes16 controlsAt(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return reinterpret_cast<Bytes16>(v < 32);
}

// Where the first stop or NUL is among the eight bytes at p, of which those below 32 are all
// ones in controls, or 8 when none is there.
inline std::size_t endAmong(const char* p, std::uint64_t controls) {
  for (controls &= kHighBits; controls != 0; controls &= controls - 1) {
    const unsigned at = static_cast<unsigned>(std::countr_zero(controls)) / 8;
    if (((kTextEnds >> static_cast<unsigned char>(p[at])) & 1U) != 0) return at;
  }
  return sizeof controls;
}

}  // namespace

namespace detail {

std::size_t textEnd(const char* run) {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  // Unrolled in full: the line's length decides where the scan stops, with no count kept.
#pragma GCC unroll 16
  for (std::size_t i = 0; i < kLineCapacity; i += kScanStep) {
    const auto controls = reinterpret_cast<Word2>(controlsAt(run + i));
    if ((controls[0] | controls[1]) == 0) continue;
    if (const std::size_t at = endAmong(run + i, controls[0]); at < kWord) return i + at;
    if (const std::size_t at = endAmong(run + i + kWord, controls[1]); at < kWord) {
      return i + kWord + at;
    }
  }
  return kTextScanSpan;
}

}  // namespace detail

namespace {

// Copies the characters at run up to the first line feed, carriage return or Ctrl-Z, at most n
// of them, to `to`, and returns how many that was; `to` may get more of them than that. The three
// stops are all below 32, where text has few other bytes, so it goes sixteen bytes at a time and
// looks closer only where a byte below 32 (or from 160 on: the quick test lets those through)
// shows. A scan for each stop in turn was the largest part of the door's own work on a fast line.
std::size_t copyOrdinaryRun(const char* run, std::size_t n, char* to) {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  std::size_t i = 0;
  for (; n - i >= 2 * kWord; i += 2 * kWord) {
    const std::uint64_t first = loadWord(run + i);
    const std::uint64_t second = loadWord(run + i + kWord);
    std::memcpy(to + i, run + i, 2 * kWord);
    if ((((first - 32 * kOnes) | (second - 32 * kOnes)) & kHighBits) == 0) continue;
    if (const std::size_t at = stopIn(run + i, first); at < kWord) return i + at;
    if (const std::size_t at = stopIn(run + i + kWord, second); at < kWord) return i + kWord + at;
  }
  if (n - i >= kWord) {
    const std::uint64_t word = loadWord(run + i);
    std::memcpy(to + i, run + i, kWord);
    if (const std::size_t at = stopIn(run + i, word); at < kWord) return i + at;
    i += kWord;
  }
  for (; i < n; ++i) {
    if (isStop(run[i])) return i;
    to[i] = run[i];
  }
  return n;
}

}  // namespace

TextFile::~TextFile() { close(); }

bool TextFile::open(const char* path) {
  close();
  int fd = openForReading(path);
  // Only a name that is missing is looked for in other letter cases: one that exists but
  // cannot be read is the file the sysop named.
  if (fd < 0 && errno == ENOENT) {
    DosPathBuffer variant{};
    if (findCaseVariant(path, variant)) fd = openForReading(variant.data());
  }
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // A file on disk never keeps its reader waiting for a writer; it is read as it always was,
  // blocking, so that no file system's idea of a non-blocking read can make the reader spin.
  canWait_ = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode);
  if (!canWait_ && ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  ended_ = false;
  failed_ = false;
  position_ = length_ = 0;
  return true;
}

void TextFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TextFile::readLine(LineBuffer& line) {
  // Only the drop-file reader reads this way, a few lines once: the text's own fast path is
  // readLineText's.
  return readPieces(line);
}

bool TextFile::readLineTextInPieces(std::string_view& text) {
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
    const char* run = buffer_.data() + position_;
    const std::size_t most = std::min(length_ - position_, kLineCapacity - stored);
    const std::size_t n = copyOrdinaryRun(run, most, line.data() + stored);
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

bool TextFile::refill() {
  while (!ended_ && position_ == length_) {
    if (fd_ < 0) {
      ended_ = true;
      break;
    }
    if (canWait_) awaitData();
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      position_ = 0;
      length_ = static_cast<std::size_t>(n);
    } else if (n == 0) {
      ended_ = true;
    } else if (errno == EINTR) {
      // A signal is news for the idle call (a hang-up ends the run there), never a reason to
      // sit in the same read again unasked.
      if (idle_) idle_();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      failed_ = true;
      ended_ = true;
    }
  }
  return !ended_;
}

void TextFile::awaitData() {
  // The first look does not wait, so the idle call comes before any waiting does.
  int waitMs = 0;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    // Readable, ended or broken: the read that follows tells which.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
    if (idle_) {
      idle_();
      waitMs = kWaitStepMs;
    } else {
      waitMs = -1;
    }
  }
}

}  // namespace platform
