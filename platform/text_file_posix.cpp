#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace platform {

namespace {

constexpr int kCarriageReturn = 13;
constexpr int kCtrlZ = 26;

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
  while (stored < kLineCapacity) {
    const int c = nextByte();
    if (c < 0) break;
    if (c == '\n') {
      line[stored] = '\0';
      return true;
    }
    line[stored++] = static_cast<char>(c);
  }
  line[stored] = '\0';
  return stored > 0;
}

int TextFile::nextByte() {
  while (!ended_) {
    if (position_ == length_) {
      ssize_t n = -1;
      do {
        n = fd_ >= 0 ? ::read(fd_, buffer_.data(), buffer_.size()) : 0;
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      position_ = 0;
      length_ = static_cast<std::size_t>(n);
    }
    const int c = static_cast<unsigned char>(buffer_[position_++]);
    if (c == kCarriageReturn) continue;
    if (c == kCtrlZ) {
      ended_ = true;
      break;
    }
    return c;
  }
  return -1;
}

}  // namespace platform
