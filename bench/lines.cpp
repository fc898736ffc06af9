#include "lines.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace bench {

namespace {

constexpr auto kTick = std::chrono::milliseconds(10);
constexpr double kBucketTicks = 2.0;
constexpr auto kStallLimit = std::chrono::seconds(30);
// A pty hands the writer's last bytes to the master through a work queue, so they may arrive a
// little after the writer has ended; after this long with nothing new they are lost.
constexpr auto kAfterEndGrace = std::chrono::seconds(2);

void setNonBlocking(int fd) {
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) failErrno("fcntl");
}

timespec until(Clock::time_point when) {
  const auto left =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()).count();
  if (left <= 0) return {0, 0};
  return {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
}

// Reads at most limit bytes of what the stream has now, and says how many.
std::size_t readAvailable(Stream& s, std::size_t limit, std::vector<char>& buffer) {
  std::size_t taken = 0;
  while (taken < limit && !s.atEnd) {
    const std::size_t want = std::min(limit - taken, buffer.size());
    const ssize_t n = ::read(s.fd, buffer.data(), want);
    if (n > 0) {
      s.got.append(buffer.data(), static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) s.atEnd = true;
    break;
  }
  if (taken > 0) {
    s.lastProgress = Clock::now();
    if (s.got.size() >= s.expected->size() && s.lastByte < s.writer->started()) {
      s.lastByte = s.lastProgress;
    }
  }
  return taken;
}

bool done(const Stream& s) {
  return s.writer->exited() && (s.got.size() >= s.expected->size() || s.atEnd);
}

}  // namespace

std::unique_ptr<Pty> Pty::tryOpen() {
  std::unique_ptr<Pty> pty(new Pty);
  pty->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty->master_ < 0 || ::grantpt(pty->master_) != 0 || ::unlockpt(pty->master_) != 0) {
    return nullptr;
  }
  char name[128];
  if (::ptsname_r(pty->master_, name, sizeof name) != 0) return nullptr;
  pty->slavePath_ = name;
  pty->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty->slave_ < 0) return nullptr;
  termios raw{};
  if (::tcgetattr(pty->slave_, &raw) != 0) return nullptr;
  ::cfmakeraw(&raw);
  if (::tcsetattr(pty->slave_, TCSANOW, &raw) != 0) return nullptr;
  setNonBlocking(pty->master_);
  return pty;
}

std::unique_ptr<Pty> Pty::open() {
  std::unique_ptr<Pty> pty = tryOpen();
  if (!pty) failErrno("pseudo-terminal");
  return pty;
}

Pty::~Pty() { close(); }

void Pty::close() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
}

SocketPair::SocketPair(int reader, int writer) : reader_(reader), writer_(writer) {
  setNonBlocking(reader_);
}

std::unique_ptr<SocketPair> SocketPair::local() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) failErrno("socketpair");
  return std::unique_ptr<SocketPair>(new SocketPair(fds[0], fds[1]));
}

std::unique_ptr<SocketPair> SocketPair::tcp() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) failErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  if (::bind(listener, any, length) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, any, &length) != 0) {
    failErrno("loopback listener");
  }
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 || ::connect(client, any, length) != 0) failErrno("loopback connect");
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (server < 0) failErrno("accept");
  ::close(listener);
  return std::unique_ptr<SocketPair>(new SocketPair(client, server));
}

std::unique_ptr<Listener> Listener::tcp() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) failErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  if (::bind(fd, any, length) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, any, &length) != 0) {
    failErrno("loopback listener");
  }
  return std::unique_ptr<Listener>(new Listener(fd, ntohs(address.sin_port)));
}

Listener::~Listener() { ::close(fd_); }

std::unique_ptr<SocketPair> Listener::accept(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) fail("the writer did not connect back");
  const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) failErrno("accept");
  return std::unique_ptr<SocketPair>(new SocketPair(accepted, -1));
}

SocketPair::~SocketPair() {
  closeWriterEnd();
  if (reader_ >= 0) ::close(reader_);
}

void SocketPair::closeWriterEnd() {
  if (writer_ >= 0) ::close(writer_);
  writer_ = -1;
}

void SocketPair::closeReader(bool reset) {
  if (reset) {
    const linger abort{1, 0};  // closing with a zero linger sends a reset
    ::setsockopt(reader_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(reader_);
  reader_ = -1;
}

double Stream::finished() const {
  return std::max(secondsOf(lastByte - writer->started()), writer->wallSeconds());
}

void deliverAll(std::vector<Stream>& streams, const std::string& what) {
  std::vector<char> buffer(1U << 16);
  bool paced = false;
  Clock::time_point first = Clock::time_point::max();
  for (Stream& s : streams) {
    s.got.reserve(s.expected->size());
    s.lastByte = s.writer->started() - std::chrono::seconds(1);
    s.lastProgress = s.tokensAt = s.writer->started();
    paced = paced || s.rate > 0;
    first = std::min(first, s.writer->started());
  }
  Clock::time_point nextTick = first + kTick;
  std::vector<pollfd> fds;
  std::vector<Stream*> owners;
  for (;;) {
    fds.clear();
    owners.clear();
    for (Stream& s : streams) {
      if (done(s)) continue;
      if (s.writer->exitFd() >= 0) {
        fds.push_back({s.writer->exitFd(), POLLIN, 0});
        owners.push_back(&s);
      }
      if (s.rate <= 0 && !s.atEnd && s.got.size() < s.expected->size()) {
        fds.push_back({s.fd, POLLIN, 0});
        owners.push_back(&s);
      }
    }
    const bool allDone =
        std::all_of(streams.begin(), streams.end(), [](const Stream& s) { return done(s); });
    if (allDone) break;
    timespec wait = paced ? until(nextTick) : timespec{0, 100'000'000};
    const int ready = ::ppoll(fds.data(), fds.size(), &wait, nullptr);
    if (ready < 0 && errno != EINTR) failErrno("ppoll");
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Stream& s = *owners[i];
      if (fds[i].fd == s.writer->exitFd()) {
        s.writer->reap();
      } else {
        readAvailable(s, s.expected->size() + buffer.size(), buffer);
      }
    }
    const Clock::time_point now = Clock::now();
    if (paced && now >= nextTick) {
      for (Stream& s : streams) {
        if (s.rate <= 0 || done(s)) continue;
        s.tokens = std::min(s.tokens + s.rate * secondsOf(now - s.tokensAt),
                            s.rate * kBucketTicks * secondsOf(kTick));
        s.tokensAt = now;
        s.tokens -=
            static_cast<double>(readAvailable(s, static_cast<std::size_t>(s.tokens), buffer));
      }
      while (nextTick <= now) nextTick += kTick;
    }
    for (Stream& s : streams) {
      if (done(s) || s.got.size() >= s.expected->size()) continue;
      if (s.writer->exited()) {
        if (now - std::max(s.lastProgress, s.writer->ended()) > kAfterEndGrace) s.atEnd = true;
      } else if (now - s.lastProgress > kStallLimit) {
        fail(what + ": stalled after " + std::to_string(s.got.size()) + " of " +
             std::to_string(s.expected->size()) + " bytes");
      }
    }
  }
  // Anything past the expected end is a fault too.
  for (Stream& s : streams) readAvailable(s, buffer.size(), buffer);
}

}  // namespace bench
