#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace platform {

namespace {

// Non-blocking, so that a FIFO with no writer yet does not hold the door in open(); the
// description is the door's own, so the flag is no one else's business.
int openForReading(const char* path) {
  int fd = -1;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The door's own needs come before a file it must open: one that still finds no descriptor
// free means the limit leaves too few for the door at all, which the sysop must be told, once.
void sayLimitTooLow() {
  static bool said = false;
  if (said) return;
  said = true;
  rlimit limit{};
  const std::string value = ::getrlimit(RLIMIT_NOFILE, &limit) == 0
                                ? std::to_string(static_cast<unsigned long long>(limit.rlim_cur))
                                : std::string("?");
  writeErr("The limit on open files (ulimit -n " + value + ") is too low for the door.\n");
}

}  // namespace

bool TextFile::open(const char* path) {
  close();
  int fd = openForReading(path);
  // Only a name that is missing is looked for in other letter cases: one that exists but
  // cannot be read is the file the sysop named.
  if (fd < 0 && errno == ENOENT) {
    DosPathBuffer variant{};
    if (findCaseVariant(path, variant)) fd = openForReading(variant.data());
  }
  if (fd < 0) {
    if (errno == EMFILE) sayLimitTooLow();
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // A file on disk never keeps its reader waiting for a writer; it is read as it always was,
  // blocking, so that no file system's idea of a non-blocking read can make the reader spin.
  const bool canWait = S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode);
  if (!canWait && ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return false;
  }
  return adopt(fd, canWait);
}

void TextFile::close() {
  if (file_ != kNoHandle) ::close(file_);
  file_ = kNoHandle;
}

bool TextFile::refill() {
  while (!ended_ && position_ == length_) {
    if (file_ == kNoHandle) {
      ended_ = true;
      break;
    }
    if (canWait_ && !awaitData()) {
      failed_ = timedOut_ = true;
      ended_ = true;
      break;
    }
    const ssize_t n = ::read(file_, buffer_.data(), buffer_.size());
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

bool TextFile::awaitData() {
  // The first look does not wait, so the idle call comes before any waiting does.
  int waitMs = 0;
  for (;;) {
    pollfd p{file_, POLLIN, 0};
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
