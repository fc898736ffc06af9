#include "caller_side.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "program_runner.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

std::string lastError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int millisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The reader never blocks in read(): a line that stops sending must not outlast the deadline.
void makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ADD_FAILURE() << lastError("fcntl O_NONBLOCK");
  }
}

// One read of at most limit bytes onto into, which fd has said it holds; false once the line
// has ended.
bool readPiece(int fd, Received& into, std::size_t limit) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, std::min(limit, sizeof buffer));
  if (n > 0) {
    into.bytes.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  // 0 is a socket's end; EIO is a pty master's once every slave descriptor is closed; a reset
  // connection ends the line too.
  if (n < 0 && errno != EIO && errno != ECONNRESET) ADD_FAILURE() << lastError("read");
  into.reset = n < 0 && errno == ECONNRESET;
  into.ended = true;
  return false;
}

// One wait for data and one read of at most limit bytes into into; false once the line has
// ended, the deadline has passed or the sender is gone.
bool readOnce(int fd, Received& into, std::size_t limit, Clock::time_point deadline,
              const StillSending& stillSending) {
  if (fd < 0) {
    ADD_FAILURE() << "no line to read";
    return false;
  }
  constexpr int kQuietMs = 100;
  const bool sending = !stillSending || stillSending();
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, std::min(millisecondsUntil(deadline), kQuietMs));
  if (ready < 0 && errno != EINTR) {
    ADD_FAILURE() << lastError("poll");
    into.ended = true;
    return false;
  }
  if (ready <= 0) {
    into.timedOut = Clock::now() >= deadline;
    return !into.timedOut && sending;
  }
  return readPiece(fd, into, limit);
}

// Takes what fd already holds, without waiting, onto into; false once the line has ended.
bool takeWhatIsThere(int fd, Received& into, std::size_t piece) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return true;
    if (!readPiece(fd, into, piece)) return false;
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(std::exchange(other.fd_, -1));
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Pty openPty() {
  Pty pty;
  pty.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[128];
  if (!pty.master.valid() || ::grantpt(pty.master.get()) != 0 ||
      ::unlockpt(pty.master.get()) != 0 || ::ptsname_r(pty.master.get(), name, sizeof name) != 0) {
    ADD_FAILURE() << lastError("opening a pty");
    return {};
  }
  makeNonBlocking(pty.master.get());
  pty.slavePath = name;
  return pty;
}

Fd openTty(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) ADD_FAILURE() << lastError(("open " + path).c_str());
  return fd;
}

std::pair<Fd, Fd> socketPair(int type) {
  int ends[2];
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0) {
    ADD_FAILURE() << lastError("socketpair");
    return {};
  }
  return {Fd(ends[0]), Fd(ends[1])};
}

Fd listenOnLoopback(std::uint16_t& port, int receiveBuffer) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Set before listen() so that the window it allows is the one the connection starts with.
  if (listener.valid() && receiveBuffer > 0) {
    setSocketBuffer(listener.get(), SO_RCVBUF, receiveBuffer);
  }
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (!listener.valid() ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 4) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << lastError("listening on 127.0.0.1");
    return {};
  }
  port = ntohs(address.sin_port);
  return listener;
}

Fd listenOnPath(const std::string& path, int receiveBuffer) {
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.valid() && receiveBuffer > 0) {
    setSocketBuffer(listener.get(), SO_RCVBUF, receiveBuffer);
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (!listener.valid() ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 4) != 0) {
    ADD_FAILURE() << lastError("listening at a path") << " " << path;
    return {};
  }
  return listener;
}

Fd connectToLoopback(std::uint16_t port, int receiveBuffer) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.valid() && receiveBuffer > 0) setSocketBuffer(fd.get(), SO_RCVBUF, receiveBuffer);
  const sockaddr_in address = loopback(port);
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << lastError("connecting to 127.0.0.1");
    return {};
  }
  return fd;
}

Fd acceptWithin(int listener, int timeoutMs) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) != 1) {
    ADD_FAILURE() << "no connection within " << timeoutMs << " ms";
    return {};
  }
  Fd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.valid()) ADD_FAILURE() << lastError("accept");
  return fd;
}

std::uint16_t unusedLoopbackPort() {
  std::uint16_t port = 0;
  // Closed again at once: a connection to it is refused, unless something takes the port in
  // between, which is unlikely enough on a test machine.
  (void)listenOnLoopback(port);
  return port;
}

void setSocketBuffer(int fd, int option, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes) != 0) {
    ADD_FAILURE() << lastError("setsockopt");
  }
}

Received readAtLeast(int fd, std::size_t count, int timeoutMs, const StillSending& stillSending) {
  if (fd >= 0) makeNonBlocking(fd);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Received received;
  while (received.bytes.size() < count &&
         readOnce(fd, received, SIZE_MAX, deadline, stillSending)) {
  }
  return received;
}

Received readExactly(int fd, std::size_t count, int timeoutMs) {
  if (fd >= 0) makeNonBlocking(fd);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Received received;
  while (received.bytes.size() < count &&
         readOnce(fd, received, count - received.bytes.size(), deadline, {})) {
  }
  return received;
}

Received readUntilEnd(int fd, int timeoutMs, const StillSending& stillSending) {
  return readAtLeast(fd, SIZE_MAX, timeoutMs, stillSending);
}

Received readFor(int fd, int waitMs) {
  Received received = readUntilEnd(fd, waitMs);
  received.timedOut = false;  // running out of time is what was asked for
  return received;
}

Received readAtRate(int fd, std::size_t bytesPerSecond, int timeoutMs,
                    const StillSending& stillSending) {
  if (fd >= 0) makeNonBlocking(fd);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  // A modem hands over a few bytes at a time; reads of a small piece keep the rate even.
  const std::size_t piece = std::max<std::size_t>(bytesPerSecond / 64, 1);
  Received received;
  for (;;) {
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto allowed = static_cast<std::size_t>(elapsed * static_cast<double>(bytesPerSecond));
    if (received.bytes.size() >= allowed + piece) {
      if (Clock::now() >= deadline) {
        received.timedOut = true;
        return received;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (!readOnce(fd, received, allowed + piece - received.bytes.size(), deadline, stillSending)) {
      return received;
    }
  }
}

int wrapperSlowdown() { return underTestWrapper() ? 10 : 1; }

Relayed relayWhileRunning(int fd, const StillSending& doorRunning, int timeoutMs,
                          const Relay& how) {
  if (fd >= 0) makeNonBlocking(fd);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A BBS looks whether its door has ended every few milliseconds, and before each piece.
  constexpr int kLookMs = 20;
  Received running;
  Received after;
  while (doorRunning() && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kLookMs) <= 0) continue;
    if (!readPiece(fd, running, how.piece)) break;
    if (how.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(how.pauseMs));
  }
  if (!running.ended && how.takeWhatIsLeft) takeWhatIsThere(fd, after, how.piece);
  return {std::move(running.bytes), std::move(after.bytes), running.ended || after.ended};
}

bool writeWithin(int fd, const std::string& bytes, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, millisecondsUntil(deadline)) != 1) return false;
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno != EINTR && errno != EAGAIN) return false;
      if (w > 0) done += static_cast<std::size_t>(w);
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return true;
}

termios terminalModes(int fd) {
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) ADD_FAILURE() << lastError("tcgetattr");
  return modes;
}

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

std::string telnetDoubled(const std::string& bytes) {
  std::string doubled;
  for (const char c : bytes) {
    doubled += c;
    if (c == '\xFF') doubled += c;
  }
  return doubled;
}

}  // namespace testing_support
