#include "driver/line_endpoint_posix.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <ctime>

#include "driver/real_line.h"
#include "driver/stand_in.h"
#include "platform/signals_posix.h"

namespace driver {

namespace {

// A timed sleep on a line is a guess at when the line will have taken bytes, often of a few tens
// of microseconds (the end of a fast socket's drain), which the kernel's default slack of 50 us
// would double. The slack is the calling thread's, so each thread that sleeps here sets it once;
// the wake-ups are as many as with the default, only nearer their time.
constexpr unsigned long kTimedSleepSlackNs = 1000;

void tightenTimerSlack() {
  static thread_local const bool tightened = ::prctl(PR_SET_TIMERSLACK, kTimedSleepSlackNs) == 0;
  (void)tightened;
}

}  // namespace

short sleepOnLine(int fd, short events, long timeoutUs) {
  if (timeoutUs >= 0) tightenTimerSlack();
  pollfd p[2] = {{fd, events, 0}, {platform::hangUpDescriptor(), POLLIN, 0}};
  const nfds_t count = p[1].fd >= 0 ? 2 : 1;
  timespec limit{timeoutUs / 1'000'000, (timeoutUs % 1'000'000) * 1000};
  // A signal ends the sleep with EINTR, or, landing just before it, through the pipe.
  if (::ppoll(p, count, timeoutUs < 0 ? nullptr : &limit, nullptr) <= 0) return 0;
  return p[0].revents;
}

int toIovecs(const RingPieces& bytes, iovec (&out)[2]) {
  // The kernel only reads through these.
  out[0] = {const_cast<std::uint8_t*>(bytes.first.data()), bytes.first.size()};
  out[1] = {const_cast<std::uint8_t*>(bytes.second.data()), bytes.second.size()};
  return bytes.second.empty() ? 1 : 2;
}

bool namesLineDevice(std::string_view value) { return value.starts_with('/'); }

std::string serialPortSetting(std::uint16_t index) { return "/dev/ttyS" + std::to_string(index); }

std::unique_ptr<LineEndpoint> makeLineEndpoint(const RealLineSettings& settings) {
  switch (settings.kind) {
    case RealLineSettings::Kind::tcp:
      return std::make_unique<SocketEndpoint>(-1, settings.host, settings.port, settings.size);
    case RealLineSettings::Kind::unixSocket:
      return std::make_unique<SocketEndpoint>(-1, "", "", settings.size, settings.device);
    case RealLineSettings::Kind::descriptor: {
      struct stat found {};
      if (::fstat(settings.descriptor, &found) == 0 && S_ISSOCK(found.st_mode)) {
        return std::make_unique<SocketEndpoint>(settings.descriptor, "", "", settings.size);
      }
      // Anything else must be a tty; opening it says so when it is not.
      return std::make_unique<TtyEndpoint>("", settings.descriptor, settings.clocal);
    }
    case RealLineSettings::Kind::device:
      break;
  }
  return std::make_unique<TtyEndpoint>(settings.device, -1, settings.clocal);
}

}  // namespace driver
