#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "driver/line_endpoints_posix.h"
#include "driver/line_signals.h"

namespace driver {

namespace {

// How long the driver waits for the BBS to accept its connection before it refuses.
constexpr int kConnectWaitMs = 5000;
// Input a connection the driver opened may hold at release; read away so that closing does not
// reset the connection and lose queued output.
constexpr std::size_t kDiscardLimit = 1 << 16;

// The sleeps while the kernel's queue drains, which has no event: the first look comes soon,
// since a peer on the same machine takes bytes within microseconds (the drain at the end of a
// short run is then over almost at once); later sleeps last what the rate seen so far needs,
// up to a quarter second, the most a peer that speeds up may find the line idle. A hang-up and a
// signal end any of them at once.
constexpr long kQueueSleepMinUs = 50;
constexpr long kQueueSleepMaxUs = 250'000;
// The least the kernel's queue may hold before the driver waits: a small driver buffer (size=1)
// must not make the socket wait for each acknowledgement, which a peer may delay by 40 ms.
constexpr std::size_t kLeastShare = 16384;

constexpr short kPeerGone = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

}  // namespace

SocketEndpoint::SocketEndpoint(int adopted, std::string host, std::string port, std::size_t share)
    : adopted_(adopted),
      host_(std::move(host)),
      port_(std::move(port)),
      share_(std::max(share, kLeastShare)) {}

SocketEndpoint::~SocketEndpoint() { close(); }

bool SocketEndpoint::connectToPeer(std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = host_ + ":" + port_;
  if (const int error = ::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found); error != 0) {
    why = where + ": " + ::gai_strerror(error);
    return false;
  }
  why = where + ": no address";
  for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      why = where + ": " + std::strerror(errno);
      continue;
    }
    int error = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS || error == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, kConnectWaitMs);
      socklen_t length = sizeof error;
      if (ready <= 0) {
        error = ready == 0 ? ETIMEDOUT : errno;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
      }
    }
    if (error == 0) {
      fd_ = fd;
    } else {
      why = where + ": " + std::strerror(error);
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return fd_ >= 0;
}

bool SocketEndpoint::open(std::string& why) {
  if (fd_ >= 0) return true;
  gone_ = false;
  if (adopted_ < 0) return connectToPeer(why);
  const std::string name = "descriptor " + std::to_string(adopted_);
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(adopted_, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    why = name + " is not a stream socket";
    return false;
  }
  sockaddr_storage peer{};
  length = sizeof peer;
  if (::getpeername(adopted_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    why = name + ": " + std::strerror(errno);
    return false;
  }
  fd_ = adopted_;
  return true;
}

std::size_t SocketEndpoint::send(const std::uint8_t* data, std::size_t count) {
  if (fd_ < 0 || gone_) return 0;
  for (;;) {
    // MSG_NOSIGNAL: a caller who has hung up must not kill the door with SIGPIPE.
    // MSG_DONTWAIT: an adopted socket's file flags are the BBS's and stay as they are.
    const ssize_t n = ::send(fd_, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;  // EPIPE, ECONNRESET
    return 0;
  }
}

std::size_t SocketEndpoint::kernelQueued() {
  int queued = 0;
  if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

std::size_t SocketEndpoint::kernelRoom() {
  if (fd_ < 0 || gone_) return 0;
  const std::size_t queued = kernelQueued();
  return queued < share_ ? share_ - queued : 0;
}

bool SocketEndpoint::kernelSent() { return fd_ < 0 || gone_ || kernelQueued() == 0; }

bool SocketEndpoint::carrier() {
  if (fd_ < 0 || gone_) return false;
  pollfd p{fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & kPeerGone) != 0) gone_ = true;
  return !gone_;
}

void SocketEndpoint::sleepWhileQueued(std::size_t target) {
  const std::size_t queued = kernelQueued();
  if (queued <= target) return;
  long sleepUs = nextSleepUs_;
  if (bytesPerUs_ > 0) {
    sleepUs = static_cast<long>(static_cast<double>(queued - target) / bytesPerUs_);
  }
  sleepUs = std::clamp(sleepUs, kQueueSleepMinUs, kQueueSleepMaxUs);
  const auto before = std::chrono::steady_clock::now();
  if ((sleepOnLine(fd_, POLLRDHUP, sleepUs) & kPeerGone) != 0) gone_ = true;
  const auto slept = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - before);
  const std::size_t left = kernelQueued();
  if (left < queued) {
    bytesPerUs_ = static_cast<double>(queued - left) /
                  static_cast<double>(std::max<std::chrono::microseconds::rep>(slept.count(), 1));
    nextSleepUs_ = kQueueSleepMinUs;
  } else {
    // The peer took nothing meanwhile (a stalled caller, or acknowledgements that come in
    // steps): no rate to go by, and each sleep twice the last.
    bytesPerUs_ = 0;
    nextSleepUs_ = std::min(sleepUs * 2, kQueueSleepMaxUs);
  }
}

std::size_t SocketEndpoint::sendWaiting(const std::uint8_t* data, std::size_t count) {
  while (fd_ >= 0 && !gone_ && !lineSignalled()) {
    const std::size_t room = kernelRoom();
    if (room > 0) {
      if (const std::size_t sent = send(data, std::min(room, count)); sent > 0) return sent;
      // The socket's own buffer is full: that has an event.
      if ((sleepOnLine(fd_, POLLOUT | POLLRDHUP, -1) & kPeerGone) != 0) gone_ = true;
    } else {
      // The share is in the kernel: sleep until a quarter of it is left, so the peer is never
      // without bytes and the door wakes once per three quarters of a share.
      sleepWhileQueued(share_ / 4);
    }
  }
  return 0;
}

void SocketEndpoint::waitForSent() {
  if (fd_ < 0 || gone_) return;
  sleepWhileQueued(0);
}

void SocketEndpoint::close() {
  if (fd_ < 0) return;
  if (adopted_ < 0) {
    ::shutdown(fd_, SHUT_WR);
    char discard[4096];
    for (std::size_t total = 0; total < kDiscardLimit;) {
      const ssize_t n = ::recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace driver
