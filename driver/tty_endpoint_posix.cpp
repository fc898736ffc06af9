#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "driver/line_endpoint_posix.h"
#include "platform/fd_io_posix.h"
#include "platform/signals_posix.h"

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

// A serial line whose DCD the kernel does not watch (CLOCAL set) is looked at this often while
// the driver sleeps: a dropped call shows within a twentieth of a second, and an idle line
// costs twenty wake-ups a second.
constexpr long kDcdPeriodUs = 50'000;
// The drain's sleeps on a serial port: what the queue takes at the line's speed, within these.
constexpr long kDrainSleepMinUs = 1'000;
constexpr long kDrainSleepMaxUs = kDcdPeriodUs;

}  // namespace

TtyEndpoint::TtyEndpoint(std::string path, int adopted, bool clocal, std::string reopenVia)
    : path_(std::move(path)),
      adopted_(adopted),
      clocal_(clocal),
      reopenVia_(std::move(reopenVia)) {}

TtyEndpoint::~TtyEndpoint() { close(); }

bool TtyEndpoint::refuse(std::string& why, const std::string& reason) {
  platform::stopRestoringOnEndingSignal(this);
  why = reason;
  if (fd_ >= 0 && !asLent_) ::close(fd_);
  if (blockingFd_ >= 0) ::close(blockingFd_);
  fd_ = -1;
  blockingFd_ = -1;
  return false;
}

// Two descriptions of the driver's own: their file flags are nobody else's, so the one can be
// non-blocking and the other blocking without touching what the BBS holds.
bool TtyEndpoint::openPrivate(const std::string& path, std::string& why, const std::string& name) {
  for (int* fd : {&fd_, &blockingFd_}) {
    // Never blocks for a carrier, and never becomes the door's controlling terminal.
    do {
      *fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (*fd < 0 && errno == EINTR);
    if (*fd < 0) {
      const int error = errno;
      std::string reason = name;
      // A lent descriptor is reopened through /proc: say which path failed.
      if (path != name) reason.append(": ").append(path);
      reason.append(": ").append(std::strerror(error));
      return refuse(why, reason);
    }
  }
  const int flags = ::fcntl(blockingFd_, F_GETFL);
  if (flags < 0 || ::fcntl(blockingFd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return refuse(why, name + ": " + std::strerror(errno));
  }
  return true;
}

bool TtyEndpoint::openHungUp(const std::string& name) {
  // Used as lent and nothing changed: no send goes anywhere, and the first look at the carrier
  // finds it lost.
  fd_ = adopted_;
  asLent_ = true;
  gone_ = true;
  modesSaved_ = false;
  keepConsoleOffLine(fd_, name);
  return true;
}

bool TtyEndpoint::open(std::string& why) {
  if (fd_ >= 0) return true;
  gone_ = false;
  std::string name = path_;
  std::string path = path_;
  if (adopted_ >= 0) {
    name = "descriptor " + std::to_string(adopted_);
    if (::fcntl(adopted_, F_GETFL) < 0) return refuse(why, name + " is not open");
    if (::isatty(adopted_) == 0) {
      // A tty that has already hung up (a pty whose master has closed) is a line whose caller
      // has gone: it answers EIO, where anything else answers ENOTTY.
      if (errno == EIO) return openHungUp(name);
      return refuse(why, name + " is not a tty");
    }
    // Opening a pty's master again would make a new pty, not reach this one.
    unsigned ptyNumber = 0;
    if (::ioctl(adopted_, TIOCGPTN, &ptyNumber) == 0) {
      return refuse(why, name + " is a pty's master side, not a line");
    }
    path = reopenVia_ + std::to_string(adopted_);
  }
  asLent_ = false;
  // Under a low ulimit -n the lent descriptor alone must do, and leave room for the text file.
  const bool roomForPrivate = adopted_ < 0 || platform::leavesRoomFor(2);
  if (!roomForPrivate || !openPrivate(path, why, name)) {
    if (adopted_ < 0) return false;
    // Another user's tty, or no /proc (a chroot): the descriptor the BBS lent still works. It
    // is used as lent, its file flags untouched, with writes that a signal or a hang-up ends.
    why.clear();
    fd_ = adopted_;
    asLent_ = true;
  }
  if (::isatty(fd_) == 0) return refuse(why, name + " is not a tty");
  // /dev/ptmx opened by its path makes a new pty, which no caller is on.
  if (unsigned ptyNumber = 0; adopted_ < 0 && ::ioctl(fd_, TIOCGPTN, &ptyNumber) == 0) {
    return refuse(why, name + " is a pty's master side, not a line");
  }
  if (::tcgetattr(fd_, &saved_) != 0) return refuse(why, name + ": " + std::strerror(errno));
  modesSaved_ = true;
  // From before the first change: a signal that ends the door from here on puts the line back.
  platform::restoreOnEndingSignal(this);
  const termios raw = rawMode(saved_);
  if (::tcsetattr(fd_, TCSANOW, &raw) != 0) {
    return refuse(why, name + ": " + std::strerror(errno));
  }
  int lines = 0;
  modemLines_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
  // Without CLOCAL the kernel hangs the tty up when DCD drops, which ends any sleep on it.
  watchDcd_ = modemLines_ && !clocal_ && (saved_.c_cflag & CLOCAL) != 0;
  if (!watchDcd_ && !asLent_) platform::interruptOnHangUp(blockingFd_);
  platform::watchCallerLine(fd_);
  keepConsoleOffLine(fd_, name);
  return true;
}

std::size_t TtyEndpoint::send(const RingPieces& bytes) {
  if (fd_ < 0 || gone_) return 0;
  if (asLent_) {
    // A lent description may block: written only when it has room, and then a write takes at
    // least some of the bytes at once.
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) return 0;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      gone_ = true;
      return 0;
    }
  }
  iovec pieces[2];
  const int count = toIovecs(bytes, pieces);
  for (;;) {
    const ssize_t n = ::writev(fd_, pieces, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;  // EIO: the other side hung up
    return 0;
  }
}

std::size_t TtyEndpoint::sendWaiting(const RingPieces& bytes) {
  if (fd_ < 0 || gone_ || platform::hangUpNoted()) return 0;
  if (watchDcd_ || asLent_) {
    // No event for DCD: sleep for room a while at a time, and let the caller look at DCD. A
    // lent description has no blocking twin: it sleeps for room.
    sleepOnLine(fd_, POLLOUT, watchDcd_ ? kDcdPeriodUs : -1);
    return send(bytes);
  }
  // The kernel sleeps until the line has taken it all, as cat's write does, waking this
  // process once per step of room rather than once per poll; the piece wrapped round the
  // buffer's end goes in the same write. A hang-up ends it with EIO, a signal with what was
  // written (or, landing just before, through platform::interruptOnHangUp()).
  iovec pieces[2];
  const ssize_t n = ::writev(blockingFd_, pieces, toIovecs(bytes, pieces));
  if (n >= 0) return static_cast<std::size_t>(n);
  if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;
  return 0;
}

// The tty layer's own queue is a few kilobytes at most; it needs no share of its own.
std::size_t TtyEndpoint::kernelRoom() { return std::numeric_limits<std::size_t>::max(); }

bool TtyEndpoint::kernelSent() {
  // A line that hung up has not delivered what it held: an empty queue counts only on a line
  // still there.
  if (fd_ < 0) return true;
  if (gone_) return false;
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) return false;
  if (!carrier()) return false;
  // A UART's shift register is the last to empty; a pty reports no such thing, and there an
  // empty queue is all that can be told.
  unsigned lineStatus = 0;
  if (modemLines_ && ::ioctl(fd_, TIOCSERGETLSR, &lineStatus) == 0) {
    return (lineStatus & TIOCSER_TEMT) != 0;
  }
  return true;
}

void TtyEndpoint::waitForSent() {
  if (fd_ < 0 || gone_) return;
  // Nothing signals an empty UART: sleep about as long as what is queued takes to leave.
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
  termios modes{};
  const speed_t code = ::tcgetattr(fd_, &modes) == 0 ? ::cfgetospeed(&modes) : B0;
  long bitsPerSecond = 0;
  for (const auto& [c, bps] : {std::pair<speed_t, long>{B300, 300},
                               {B1200, 1200},
                               {B2400, 2400},
                               {B9600, 9600},
                               {B19200, 19200},
                               {B38400, 38400},
                               {B57600, 57600},
                               {B115200, 115200}}) {
    if (c == code) bitsPerSecond = bps;
  }
  // In 64 bits: a 32-bit long holds ten bits a byte for a microsecond's worth of only 214 bytes.
  std::int64_t sleepUs = kDrainSleepMinUs;
  if (bitsPerSecond > 0) sleepUs = std::int64_t{queued} * 10 * 1'000'000 / bitsPerSecond;
  sleepOnLine(
      fd_, 0,
      static_cast<long>(std::clamp<std::int64_t>(sleepUs, kDrainSleepMinUs, kDrainSleepMaxUs)));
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

void TtyEndpoint::restoreInSignalHandler() const noexcept {
  // tcsetattr is async-signal-safe; TCSANOW, because a line that does not drain must not keep
  // the door from ending. The file flags were never changed: the descriptions are the driver's.
  ::tcsetattr(fd_, TCSANOW, &saved_);
}

void TtyEndpoint::release() {
  close();
  // The caller is still on a lent line during the door's wait: a hang-up there ends it.
  if (adopted_ >= 0) platform::watchCallerLine(adopted_);
  platform::finishOnEndingSignals();
}

void TtyEndpoint::close() {
  if (fd_ < 0) return;
  platform::interruptOnHangUp(-1);
  platform::watchCallerLine(-1);
  // The modes belong to the tty, which the BBS shares; the descriptions were the driver's.
  if (modesSaved_) ::tcsetattr(fd_, TCSANOW, &saved_);
  // Only once the line is back, and before its descriptor can be another file's.
  platform::stopRestoringOnEndingSignal(this);
  if (!asLent_) ::close(fd_);
  if (blockingFd_ >= 0) ::close(blockingFd_);
  fd_ = -1;
  blockingFd_ = -1;
}

}  // namespace driver
