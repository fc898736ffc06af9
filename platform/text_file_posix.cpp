#include <fcntl.h>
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

int openForReading(const char* path) {
  int fd = -1;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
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
  fd_ = fd;
  ended_ = false;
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
    std::size_t n = 0;
    while (n < most && run[n] != '\n' && run[n] != kCarriageReturn && run[n] != kCtrlZ) ++n;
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
  line[stored] = '\0';
  return stored > 0;
}

bool TextFile::refill() {
  if (!ended_ && position_ == length_) {
    ssize_t n = -1;
    do {
      n = fd_ >= 0 ? ::read(fd_, buffer_.data(), buffer_.size()) : 0;
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ended_ = true;
    } else {
      position_ = 0;
      length_ = static_cast<std::size_t>(n);
    }
  }
  return !ended_;
}

}  // namespace platform
