#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// How many of the n characters at run come before the first line feed, carriage return or
// Ctrl-Z. memchr looks at many bytes per step; a loop that tests each byte three times was the
// largest part of the door's own work on a fast line. The other two are looked for only
// before the line feed, where text rarely has them.
std::size_t ordinaryRun(const char* run, std::size_t n) {
  for (const char stop : {'\n', kCarriageReturn, kCtrlZ}) {
    if (const void* found = std::memchr(run, stop, n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(found) - run);
    }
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
  std::size_t stored = 0;
  while (stored < kLineCapacity && refill()) {
    // The run of ordinary characters is copied at once; a line feed, a carriage return or a
    // Ctrl-Z ends it, and so does a full line.
    const char* run = buffer_.data() + position_;
    const std::size_t most = std::min(length_ - position_, kLineCapacity - stored);
    const std::size_t n = ordinaryRun(run, most);
    std::memcpy(line.data() + stored, run, n);
    stored += n;
    position_ += n;
    if (n == most) continue;
    const char c = buffer_[position_++];
    if (c == '\n') {
      line[stored] = '\0';
      return true;
    }
    if (c == kCtrlZ) ended_ = true;  // a carriage return is dropped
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
