#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "driver/line_endpoints_posix.h"

namespace driver {

namespace {

// Raw 8-bit mode: every byte leaves as sent (a pty starts cooked and would turn LF into CR LF),
// and nothing the caller types is echoed or turned into a signal. Speed, flow control, CLOCAL
// and HUPCL are the BBS's and stay as they are.
termios rawMode(const termios& found) {
  termios raw = found;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

}  // namespace

TtyEndpoint::TtyEndpoint(std::string path, int adopted, bool clocal)
    : path_(std::move(path)), adopted_(adopted), clocal_(clocal) {}

TtyEndpoint::~TtyEndpoint() { close(); }

bool TtyEndpoint::refuse(std::string& why, const std::string& reason) {
  stopRestoringOnEndingSignal(this);
  why = reason;
  if (fd_ >= 0 && adopted_ < 0) ::close(fd_);
  fd_ = -1;
  return false;
}

bool TtyEndpoint::open(std::string& why) {
  if (fd_ >= 0) return true;
  gone_ = false;
  const std::string name = adopted_ >= 0 ? "descriptor " + std::to_string(adopted_) : path_;
  if (adopted_ >= 0) {
    fd_ = adopted_;
  } else {
    // Never blocks for a carrier, and never becomes the door's controlling terminal.
    do {
      fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return refuse(why, name + ": " + std::strerror(errno));
  }
  savedFlags_ = ::fcntl(fd_, F_GETFL);
  if (savedFlags_ < 0) return refuse(why, name + " is not open");
  if (::isatty(fd_) == 0) return refuse(why, name + " is not a tty");
  if (::tcgetattr(fd_, &saved_) != 0) return refuse(why, name + ": " + std::strerror(errno));
  // From before the first change: a signal that ends the door from here on puts the line back.
  restoreOnEndingSignal(this);
  // An inherited descriptor shares its file flags with the BBS; they are put back at release.
  if ((savedFlags_ & O_NONBLOCK) == 0 && ::fcntl(fd_, F_SETFL, savedFlags_ | O_NONBLOCK) != 0) {
    return refuse(why, name + ": " + std::strerror(errno));
  }
  const termios raw = rawMode(saved_);
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    const std::string reason = name + ": " + std::strerror(errno);
    ::fcntl(fd_, F_SETFL, savedFlags_);
    return refuse(why, reason);
  }
  int lines = 0;
  modemLines_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
  return true;
}

std::size_t TtyEndpoint::send(const std::uint8_t* data, std::size_t count) {
  if (fd_ < 0 || gone_) return 0;
  for (;;) {
    const ssize_t n = ::write(fd_, data, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;  // EIO: the other side hung up
    return 0;
  }
}

// The tty layer's own queue is a few kilobytes at most; it needs no share of its own.
std::size_t TtyEndpoint::kernelRoom() { return std::numeric_limits<std::size_t>::max(); }

bool TtyEndpoint::kernelSent() {
  if (fd_ < 0 || gone_) return true;
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) return false;
  // A UART's shift register is the last to empty; a pty reports no such thing, and there an
  // empty queue is all that can be told.
  unsigned lineStatus = 0;
  if (modemLines_ && ::ioctl(fd_, TIOCSERGETLSR, &lineStatus) == 0) {
    return (lineStatus & TIOCSER_TEMT) != 0;
  }
  return true;
}

bool TtyEndpoint::carrier() {
  if (fd_ < 0 || gone_) return false;
  pollfd p{fd_, 0, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    gone_ = true;
    return false;
  }
  if (!modemLines_ || clocal_) return true;
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
    gone_ = errno != EINTR;  // the port itself has gone (a USB adapter pulled out)
    return !gone_;
  }
  return (lines & TIOCM_CD) != 0;
}

void TtyEndpoint::wait(bool forRoom, int boundMs) {
  if (fd_ < 0 || gone_) return;
  pollfd p{fd_, static_cast<short>(forRoom ? POLLOUT : 0), 0};
  ::poll(&p, 1, boundMs);  // a signal ends the sleep early, as it should
}

void TtyEndpoint::restoreInSignalHandler() const noexcept {
  // tcsetattr and fcntl are async-signal-safe; TCSANOW, because a line that does not drain
  // must not keep the door from ending.
  ::tcsetattr(fd_, TCSANOW, &saved_);
  if (adopted_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_);
}

void TtyEndpoint::close() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  if (adopted_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_);
  // Only once the line is back, and before its descriptor can be another file's.
  stopRestoringOnEndingSignal(this);
  if (adopted_ < 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace driver
