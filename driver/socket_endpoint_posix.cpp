#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "driver/line_endpoint_posix.h"
#include "platform/signals_posix.h"

namespace driver {

namespace {

// How long the driver waits for the BBS to accept its connection before it refuses.
constexpr int kConnectWaitMs = 5000;
// And for the answer to a host name lookup.
constexpr int kLookupWaitMs = 5000;

// The sleeps while the kernel's queue drains, which has no event: the first look comes soon,
// since a peer on the same machine takes bytes within microseconds (the drain at the end of a
// short run is then over almost at once); later sleeps last what the rate seen so far needs,
// up to a quarter second, the most a peer that speeds up may find the line idle. A hang-up and a
// signal end any of them at once. A peer far away costs a few more looks than a local one at
// the start of a drain, since each look that finds nothing taken doubles the next sleep.
constexpr long kQueueSleepMinUs = 20;
constexpr long kQueueSleepMaxUs = 250'000;
// The least the kernel's queue may hold before the driver waits: a small driver buffer (size=1)
// must not make the socket wait for each acknowledgement, which a peer may delay by 40 ms.
constexpr std::size_t kLeastShare = 16384;

constexpr short kPeerGone = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

// How often a line that is asked about its caller again and again really looks: well within the
// few milliseconds in which a hang-up must end the door.
constexpr std::chrono::microseconds kCarrierLookPeriod{1000};

// The oldest limit bytes of bytes.
RingPieces upTo(const RingPieces& bytes, std::size_t limit) {
  const std::size_t first = std::min(limit, bytes.first.size());
  return {bytes.first.first(first),
          bytes.second.first(std::min(limit - first, bytes.second.size()))};
}

}  // namespace

SocketEndpoint::SocketEndpoint(int adopted, std::string host, std::string port, std::size_t share,
                               std::string unixPath)
    : adopted_(adopted),
      host_(std::move(host)),
      port_(std::move(port)),
      unixPath_(std::move(unixPath)),
      share_(std::max(share, kLeastShare)) {}

SocketEndpoint::~SocketEndpoint() { close(); }

int SocketEndpoint::lookUp(const addrinfo& hints, addrinfo*& found) {
  // An address needs no lookup, and the usual setting names one (127.0.0.1).
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  if (::getaddrinfo(host_.c_str(), port_.c_str(), &numeric, &found) == 0) return 0;
  // A name is looked up in the background, so that a resolver that never answers cannot hold
  // the door: it gives up after kLookupWaitMs.
  // Members, not locals: a lookup that cannot be cancelled still writes its answer there.
  lookupHints_ = hints;
  lookup_ = gaicb{};
  lookup_.ar_name = host_.c_str();
  lookup_.ar_service = port_.c_str();
  lookup_.ar_request = &lookupHints_;
  gaicb* requests[] = {&lookup_};
  if (const int error = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr); error != 0) {
    return error;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLookupWaitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                        static_cast<long>(left.count() % 1'000'000'000)};
    if (::gai_suspend(requests, 1, &wait) != EAI_INTR) break;
  }
  if (::gai_error(&lookup_) == EAI_INPROGRESS) {
    // One that cannot be cancelled ends with the process.
    (void)::gai_cancel(&lookup_);
    lookupTimedOut_ = true;
    return EAI_AGAIN;
  }
  found = lookup_.ar_result;
  return ::gai_error(&lookup_);
}

int SocketEndpoint::connectTo(int family, const sockaddr* address, socklen_t length) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int error = ::connect(fd, address, length) == 0 ? 0 : errno;
  if (error == EINPROGRESS || error == EINTR) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, kConnectWaitMs);
    socklen_t size = sizeof error;
    if (ready <= 0) {
      error = ready == 0 ? ETIMEDOUT : errno;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  fd_ = fd;
  queuedAtMost_ = 0;
  return 0;
}

bool SocketEndpoint::connectToPath(std::string& why) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (unixPath_.size() >= sizeof address.sun_path) {
    why = unixPath_ + ": the path is too long for a socket";
    return false;
  }
  unixPath_.copy(address.sun_path, unixPath_.size());
  if (const int error =
          connectTo(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      error != 0) {
    why = unixPath_ + ": " + std::strerror(error);
    return false;
  }
  return true;
}

bool SocketEndpoint::connectToPeer(std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = host_ + ":" + port_;
  if (const int error = lookUp(hints, found); error != 0) {
    why = where + ": " +
          (lookupTimedOut_ ? "no answer to the host name lookup within " +
                                 std::to_string(kLookupWaitMs / 1000) + " s"
                           : std::string(::gai_strerror(error)));
    return false;
  }
  why = where + ": no address";
  for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    if (const int error = connectTo(a->ai_family, a->ai_addr, a->ai_addrlen); error != 0) {
      why = where + ": " + std::strerror(error);
    }
  }
  ::freeaddrinfo(found);
  return fd_ >= 0;
}

bool SocketEndpoint::open(std::string& why) {
  if (fd_ >= 0) return true;
  gone_ = false;
  nextCarrierLook_ = {};
  if (adopted_ < 0) {
    const bool connected = unixPath_.empty() ? connectToPeer(why) : connectToPath(why);
    if (connected) {
      platform::restoreOnEndingSignal(this);
      platform::watchCallerLine(fd_);
      keepConsoleOffLine(fd_, unixPath_.empty() ? host_ + ":" + port_ : unixPath_);
    }
    return connected;
  }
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
    const int error = errno;
    // A connection the caller has already reset is a line, and its caller lost, not a socket
    // that never was connected: its error is still pending.
    int pending = 0;
    length = sizeof pending;
    if (error != ENOTCONN || ::getsockopt(adopted_, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 ||
        pending == 0) {
      why = name + ": " + std::strerror(error);
      return false;
    }
    gone_ = true;
  }
  fd_ = adopted_;
  kernelQueued();
  platform::watchCallerLine(fd_);
  keepConsoleOffLine(fd_, name);
  return true;
}

std::size_t SocketEndpoint::send(const RingPieces& bytes) {
  if (fd_ < 0 || gone_) return 0;
  iovec pieces[2];
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = static_cast<std::size_t>(toIovecs(bytes, pieces));
  for (;;) {
    // MSG_NOSIGNAL: a caller who has hung up must not kill the door with SIGPIPE.
    // MSG_DONTWAIT: an adopted socket's file flags are the BBS's and stay as they are.
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      queuedAtMost_ += static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) gone_ = true;  // EPIPE, ECONNRESET
    return 0;
  }
}

std::size_t SocketEndpoint::kernelQueued() {
  int queued = 0;
  if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
  queuedAtMost_ = static_cast<std::size_t>(queued);
  return queuedAtMost_;
}

std::size_t SocketEndpoint::kernelRoom() {
  if (fd_ < 0 || gone_) return 0;
  // A fast peer empties the queue between sends: one look per half share sent is enough.
  if (queuedAtMost_ > share_ / 2) kernelQueued();
  return queuedAtMost_ < share_ ? share_ - queuedAtMost_ : 0;
}

bool SocketEndpoint::kernelSent() {
  // A caller gone has not received what was sent: a reset empties the kernel's queue too. So an
  // empty queue counts only on a connection with no hang-up or error pending.
  if (fd_ < 0) return true;
  if (gone_ || kernelQueued() > 0) return false;
  pollfd p{fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & kPeerGone) != 0) gone_ = true;
  return !gone_;
}

bool SocketEndpoint::carrier() {
  if (fd_ < 0 || gone_) return false;
  // A door sending as fast as it can asks after every write it makes, some sixty times a MiB; a
  // caller who went a moment ago is seen at the next look, and every sleep watches for it anyway.
  const auto now = std::chrono::steady_clock::now();
  if (now < nextCarrierLook_) return true;
  pollfd p{fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & kPeerGone) != 0) gone_ = true;
  nextCarrierLook_ = now + kCarrierLookPeriod;
  return !gone_;
}

void SocketEndpoint::sleepWhileQueued(std::size_t target) {
  const std::size_t queued = kernelQueued();
  if (queued <= target) return;
  long sleepUs = nextSleepUs_;
  if (bytesPerUs_ > 0) {
    // Bounded while still a double: at a slow enough rate the quotient is more than a long holds.
    sleepUs = static_cast<long>(std::min(static_cast<double>(queued - target) / bytesPerUs_,
                                         static_cast<double>(kQueueSleepMaxUs)));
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

std::size_t SocketEndpoint::sendWaiting(const RingPieces& bytes) {
  while (fd_ >= 0 && !gone_ && !platform::hangUpNoted()) {
    const std::size_t room = kernelRoom();
    if (room > 0) {
      if (const std::size_t sent = send(upTo(bytes, room)); sent > 0) return sent;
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

void SocketEndpoint::release() {
  // Closing now would end the caller's session under the -W wait, and a BBS that sees the end
  // takes its caller back (and signals the door) before the caller has read the last screen.
  if (adopted_ >= 0) close();
  // The caller is still on the line during the door's wait: a hang-up there ends it.
  platform::watchCallerLine(adopted_ >= 0 ? adopted_ : fd_);
  platform::finishOnEndingSignals();
}

void SocketEndpoint::restoreInSignalHandler() const noexcept {
  // shutdown and recv are async-signal-safe. The kernel still sends what it holds, then the
  // FIN; input left unread would make the process's end a reset that drops it.
  ::shutdown(fd_, SHUT_WR);
  char discard[4096];
  while (::recv(fd_, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
}

void SocketEndpoint::awaitPeerClose() {
  // SIGHUP and SIGTERM are let through only inside ppoll(), so one that comes between the look
  // at the flag and the sleep still ends the sleep.
  sigset_t ending;
  sigset_t found;
  ::sigemptyset(&ending);
  ::sigaddset(&ending, SIGHUP);
  ::sigaddset(&ending, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &ending, &found);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinalWaitMs);
  char discard[4096];
  while (!platform::hangUpNoted() && !platform::finishNoted()) {
    // Input left unread would make close() reset the connection instead of ending it.
    const ssize_t n = ::recv(fd_, discard, sizeof discard, MSG_DONTWAIT);
    if (n == 0) break;  // the BBS has closed its side
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    if (n > 0 || errno == EINTR) continue;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec sleep{static_cast<time_t>(nanoseconds / 1'000'000'000),
                         static_cast<long>(nanoseconds % 1'000'000'000)};
    // With the hang-up signals' descriptor, which an ending signal noted since makes readable.
    pollfd p[2] = {{fd_, POLLIN | POLLRDHUP, 0}, {platform::hangUpDescriptor(), POLLIN, 0}};
    (void)::ppoll(p, 2, &sleep, &found);
  }
  ::sigprocmask(SIG_SETMASK, &found, nullptr);
  // Also when a hang-up cut the wait short: input left unread would make the close a reset,
  // and the BBS would lose what it has not read yet.
  while (::recv(fd_, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
}

void SocketEndpoint::close() {
  if (fd_ < 0) return;
  if (adopted_ < 0) {
    // The BBS reads to the end of what was sent, then closes; a BBS that never does costs the
    // door's end kFinalWaitMs.
    ::shutdown(fd_, SHUT_WR);
    awaitPeerClose();
    platform::stopRestoringOnEndingSignal(this);
    ::close(fd_);
  }
  platform::watchCallerLine(-1);
  fd_ = -1;
}

}  // namespace driver
