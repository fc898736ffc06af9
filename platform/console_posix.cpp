#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/fd_io.h"
#include "platform/fd_io_posix.h"

namespace platform {

namespace {

bool isNullDevice(const struct stat& found) {
  return S_ISCHR(found.st_mode) && found.st_rdev == makedev(1, 3);
}

// /dev/tty: the controlling terminal of whoever opens it, under a device number of its own.
bool isDevTty(const struct stat& found) {
  return S_ISCHR(found.st_mode) && found.st_rdev == makedev(5, 0);
}

// The foreground process group is told only of the process's own controlling terminal.
bool isControllingTerminal(int fd) { return ::tcgetpgrp(fd) >= 0; }

// The same tty however it was opened (by its path, through /proc, inherited, as /dev/tty), or
// else the same file or socket.
bool isLine(int fd, int lineFd, const struct stat& line) {
  struct stat found {};
  if (::fstat(fd, &found) != 0) return false;
  if (S_ISCHR(line.st_mode)) {
    if (!S_ISCHR(found.st_mode)) return false;
    if (found.st_rdev == line.st_rdev) return true;
    return (isDevTty(found) && isControllingTerminal(lineFd)) ||
           (isDevTty(line) && isControllingTerminal(fd));
  }
  return found.st_dev == line.st_dev && found.st_ino == line.st_ino;
}

/// How one console handle is written without waiting. Its descriptor is shared with the BBS, so
/// no flag is ever set on it: the open file description, flags and all, is the BBS's too.
class ConsoleHandle {
 public:
  explicit ConsoleHandle(int fd) : fd_(fd) {}
  ConsoleHandle(const ConsoleHandle&) = delete;
  ConsoleHandle& operator=(const ConsoleHandle&) = delete;
  ~ConsoleHandle() {
    if (private_ >= 0) ::close(private_);
  }

  /// Writes what the handle takes now; a hard error (EPIPE, EIO, ENOSPC) counts all as taken
  /// and sets failed.
  std::size_t offer(std::string_view bytes, bool& failed) {
    if (way_ == Way::unknown) choose();
    ssize_t n = -1;
    do {
      switch (way_) {
        case Way::direct:
          failed = !writeAll(fd_, bytes.data(), bytes.size());
          return bytes.size();
        case Way::privateCopy:
          n = ::write(private_, bytes.data(), bytes.size());
          break;
        case Way::socket:
          n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          break;
        case Way::polled:
          n = writeWhenReady(bytes);
          break;
        case Way::unknown:
          failed = true;
          return bytes.size();
      }
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    failed = true;
    return bytes.size();
  }

 private:
  enum class Way { unknown, direct, privateCopy, socket, polled };

  void choose() {
    struct stat found {};
    if (::fstat(fd_, &found) != 0 || S_ISREG(found.st_mode) || S_ISBLK(found.st_mode) ||
        isNullDevice(found)) {
      // A file takes its bytes or fails (a full disk): it never waits for a reader. Nor does
      // /dev/null, where many BBSes send a door's screen.
      way_ = Way::direct;
    } else if (S_ISSOCK(found.st_mode)) {
      way_ = Way::socket;
    } else {
      // A pipe, a FIFO or a terminal can stop taking bytes. Opened again, it gives a description
      // of the door's own, which may be non-blocking without touching the BBS's.
      const std::string path = "/proc/self/fd/" + std::to_string(fd_);
      while (leavesRoomFor(1)) {
        private_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (private_ >= 0 || errno != EINTR) break;
      }
      way_ = private_ >= 0 ? Way::privateCopy : Way::polled;
    }
  }

  // Without /proc: written only when the handle says it has room, and no more than a pipe takes
  // whole once it says so.
  ssize_t writeWhenReady(std::string_view bytes) const {
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0) return -1;
    if (ready == 0) {
      errno = EAGAIN;
      return -1;
    }
    return ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
  }

  int fd_;
  int private_ = -1;
  Way way_ = Way::unknown;
};

class FdConsoleDevice final : public ConsoleDevice {
 public:
  // A reader that goes away must not kill the door with SIGPIPE: the write fails instead, and
  // the caller still gets every byte.
  FdConsoleDevice() { ::signal(SIGPIPE, SIG_IGN); }

  void write(Stream stream, std::string_view bytes) override {
    if (stream == Stream::err) {
      (void)writeAll(STDERR_FILENO, bytes.data(), bytes.size());
    } else if (!outputLost_ && !writeAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
      outputLost_ = true;  // and nothing more is tried: the rest would be lost the same way
      lostBy_ = errno;
    }
  }

  std::size_t writeWithoutWaiting(Stream stream, std::string_view bytes) override {
    bool failed = false;
    if (stream == Stream::err) return err_.offer(bytes, failed);
    if (outputLost_) return bytes.size();
    const std::size_t taken = out_.offer(bytes, failed);
    outputLost_ = failed;
    if (failed) lostBy_ = errno;
    return taken;
  }

  bool outputIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }
  bool outputLost() override { return outputLost_; }
  // A reader gone, or a handle not open for writing, is a screen closed; a full disk or a device
  // error is not.
  std::string outputLostReason() override {
    const bool closed =
        lostBy_ == 0 || lostBy_ == EPIPE || lostBy_ == ECONNRESET || lostBy_ == EBADF;
    return closed ? std::string() : std::strerror(lostBy_);
  }
  // A standard output found closed and given /dev/null is lost, and stays so.
  bool outputDiscarded() override { return !outputLost_ && discardsWrites(STDOUT_FILENO); }
  HandlesOnLine handlesOnLine(Handle line) override {
    struct stat found {};
    if (::fstat(line, &found) != 0) return {};
    return {isLine(STDOUT_FILENO, line, found), isLine(STDERR_FILENO, line, found)};
  }
  void loseOutput() { outputLost_ = true; }
  bool echoInUtf8() override { return processEchoInUtf8(*this); }

 private:
  bool outputLost_ = false;
  int lostBy_ = 0;  // errno of the write that lost standard output; 0: closed at the start
  ConsoleHandle out_{STDOUT_FILENO};
  ConsoleHandle err_{STDERR_FILENO};
};

FdConsoleDevice& fdConsoleDevice() {
  static FdConsoleDevice device;
  return device;
}

}  // namespace

ConsoleDevice& processConsoleDevice() { return fdConsoleDevice(); }

bool discardsWrites(Handle fd) {
  struct stat found {};
  if (::fstat(fd, &found) != 0 || !isNullDevice(found)) return false;
  // Only where it is open for writing: there a write always takes everything, where it is not
  // every write fails, and that failure is the door's to see.
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void openClosedStandardHandles() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, as those below it are open by now. Where there is no
    // /dev/null, the root directory holds the number just as well: it cannot be written.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) opened = ::open("/", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      ::close(opened);
    }
    if (fd == STDOUT_FILENO) fdConsoleDevice().loseOutput();
  }
}

}  // namespace platform
