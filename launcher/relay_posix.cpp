#include "launcher/relay_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <vector>

namespace launcher {

namespace {

// What one read gave: bytes, which went to the sink; nothing for now; or the source's end.
enum class Got { bytes, nothing, end };

constexpr std::size_t kMostAtOnce = 65536;

Got readSome(int fd, const Relay::Sink& sink, std::size_t most = kMostAtOnce) {
  char buffer[kMostAtOnce];
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer, std::min(most, sizeof buffer));
  } while (n < 0 && errno == EINTR);
  if (n > 0) sink(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (n > 0) return Got::bytes;
  return n < 0 && errno == EAGAIN ? Got::nothing : Got::end;
}

// Where the caught signals are told, so that the relay's wait wakes for them.
int wakePipe[2] = {-1, -1};
volatile std::sig_atomic_t interrupted = 0;

void onSignal(int signal) {
  const int saved = errno;
  if (signal != SIGCHLD && interrupted == 0) interrupted = signal;
  [[maybe_unused]] const ssize_t woken = ::write(wakePipe[1], "", 1);
  errno = saved;
}

}  // namespace

Relay::~Relay() {
  for (const Entry& e : entries_) {
    if (e.fd >= 0 && e.sink) ::close(e.fd);
  }
}

void Relay::read(int fd, Sink sink, Pace pace, std::uint64_t* leftAtEnd) {
  entries_.push_back({fd, std::move(sink), {}, pace, {}, leftAtEnd});
}

void Relay::watch(int fd, std::function<void()> onReady) {
  entries_.push_back({fd, {}, std::move(onReady), {}, {}, nullptr});
}

void Relay::drop(int fd) {
  if (fd < 0) return;
  for (Entry& e : entries_) {
    if (e.fd != fd) continue;
    if (e.sink) ::close(fd);
    e.fd = -1;
  }
}

bool Relay::step(Clock::time_point deadline) {
  std::erase_if(entries_, [](const Entry& e) { return e.fd < 0; });
  if (entries_.empty()) return false;
  std::vector<pollfd> fds;
  const Clock::time_point now = Clock::now();
  for (const Entry& e : entries_) {
    // A paced source waiting for its turn is left out of the poll, which ends at its turn.
    const bool waiting = e.nextRead > now;
    fds.push_back({waiting ? -1 : e.fd, POLLIN, 0});
    if (waiting) deadline = std::min(deadline, e.nextRead);
  }
  int waitMs = -1;
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    waitMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
  }
  if (::poll(fds.data(), fds.size(), waitMs) < 0) return errno == EINTR;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // Entries added since stay beyond fds; one dropped since has lost its descriptor.
    Entry& e = entries_[i];
    if (fds[i].revents == 0 || e.fd != fds[i].fd) continue;
    if (!e.sink) {
      e.onReady();
      continue;
    }
    if (e.pace.every > Clock::duration::zero()) e.nextRead = Clock::now() + e.pace.every;
    if (readSome(e.fd, e.sink, e.pace.bytes) == Got::end) drop(e.fd);
  }
  return true;
}

Exit Relay::untilEnd(Child& child, Clock::time_point deadline, Clock::duration grace) {
  const int exitFd = child.exitFd();
  watch(exitFd, [] {});
  bool ending = false;
  Clock::time_point killAt = Clock::time_point::max();
  std::optional<Exit> ended;
  while (!(ended = child.reap(Clock::time_point::min()))) {
    const Clock::time_point now = Clock::now();
    if (!ending && (interrupted != 0 || now >= deadline)) {
      ending = true;
      child.signal(SIGTERM, true);
      killAt = now + grace;
    } else if (ending && now >= killAt) {
      child.signal(SIGKILL, true);
      killAt = Clock::time_point::max();
    }
    if (!step(ending ? killAt : deadline)) ended = child.reap();
  }
  drop(exitFd);  // closed with the reaping
  if (ending) child.signal(SIGKILL, true);
  ended->killed = ending;
  return *ended;
}

bool Relay::catchInterruptions() {
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction on {};
  on.sa_handler = onSignal;
  on.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&on.sa_mask);
  for (const int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) (void)::sigaction(s, &on, nullptr);
  (void)::signal(SIGPIPE, SIG_IGN);
  watch(wakePipe[0], [] {
    char drained[64];
    while (::read(wakePipe[0], drained, sizeof drained) > 0) {
    }
  });
  return true;
}

int Relay::interruption() { return interrupted; }

void Relay::drain() {
  for (const Entry& e : entries_) {
    if (e.fd < 0 || !e.sink) continue;
    (void)::fcntl(e.fd, F_SETFL, ::fcntl(e.fd, F_GETFL) | O_NONBLOCK);
    std::uint64_t* const left = e.leftAtEnd;
    const Sink count = [left](std::string_view bytes) { *left += bytes.size(); };
    while (readSome(e.fd, left != nullptr ? count : e.sink) == Got::bytes) {
    }
    ::close(e.fd);
  }
  entries_.clear();
}

}  // namespace launcher
