#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/fd_io.h"

// The descriptors here are the C runtime's, each over a Windows handle, opened in binary mode
// so that the runtime adds no carriage return of its own.

namespace platform {

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // The runtime's count is an unsigned int, which is 32 bits on Windows.
    const unsigned piece = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    const int n = ::_write(fd, p, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int openForAppend(const char* path) {
  // Not inherited by programs the door might start, as O_CLOEXEC does on Linux.
  return ::_open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}

void closeFile(int fd) { ::_close(fd); }

}  // namespace platform
