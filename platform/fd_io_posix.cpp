#include "platform/fd_io_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"
#include "platform/signals_posix.h"

namespace platform {

bool writeAll(Handle fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      const bool full = errno == EAGAIN || errno == EWOULDBLOCK;
      if (!full && errno != EINTR) return false;
      // A reader that takes nothing (a FIFO, a pipe) must not hold the door past a hang-up.
      if (hangUpNoted()) {
        errno = EINTR;
        return false;
      }
      if (full) {
        // The hang-up signals' descriptor ends the wait even when one lands just before it, and
        // the caller's line when its caller goes meanwhile.
        pollfd waits[3] = {
            {fd, POLLOUT, 0}, {hangUpDescriptor(), POLLIN, 0}, {callerLine(), POLLRDHUP, 0}};
        if (::poll(waits, 3, -1) > 0 &&
            (waits[2].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) {
          errno = EINTR;
          return false;
        }
      }
      continue;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Handle openForAppend(const char* path) {
  // Non-blocking, so that a FIFO with no reader fails at once (ENXIO) rather than holding the
  // door in open(); writeAll waits for room instead. The description is the door's own.
  int fd = -1;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void closeFile(Handle fd) { ::close(fd); }

bool leavesRoomFor(int count) {
  // Counted only under a limit low enough to matter: a few hundred looks at most.
  constexpr rlim_t kCountedBelow = 256;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > kCountedBelow) {
    return true;
  }
  int free = 0;
  for (int fd = 0; fd < static_cast<int>(limit.rlim_cur) && free <= count; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ++free;
  }
  return free > count;
}

}  // namespace platform
