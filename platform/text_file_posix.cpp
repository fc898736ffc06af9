#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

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

constexpr auto isStop = [](char c) { return c == '\n' || c == kCarriageReturn || c == kCtrlZ; };

// The bytes that keep a line from being given where it lies: a NUL ends what it shows, and a stray
// carriage return or a Ctrl-Z asks for the rules in full.
constexpr std::array<char, 3> kNeedPieces = {'\0', kCarriageReturn, kCtrlZ};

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
  timedOut_ = false;
  position_ = length_ = 0;
  return true;
}

void TextFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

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

bool TextFile::refill() {
  while (!ended_ && position_ == length_) {
    if (fd_ < 0) {
      ended_ = true;
      break;
    }
    if (canWait_ && !awaitData()) {
      failed_ = timedOut_ = true;
      ended_ = true;
      break;
    }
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

bool TextFile::awaitData() {
  // The first look does not wait, so the idle call comes before any waiting does.
  int waitMs = 0;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, boundedWait(waitMs));
    // Readable, ended or broken: the read that follows tells which.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline_) return false;
    if (idle_) {
      idle_();
      waitMs = kWaitStepMs;
    } else {
      waitMs = -1;
    }
  }
}

}  // namespace platform
