#include "launcher/line_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace launcher {

std::string because(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string openSocketPair(int& bbs, int& door) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return because("socketpair");
  bbs = pair[0];
  door = pair[1];
  return {};
}

std::string openPty(int& master, int& terminal) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool granted = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0;
  const char* name = granted ? ::ptsname(master) : nullptr;
  terminal = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return because("cannot open a pty");
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  (void)::ioctl(terminal, TIOCSWINSZ, &size);
  return {};
}

std::string listenFor(const std::string& path, int& fd, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof(sockaddr_in);
  if (path.empty()) {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& un = reinterpret_cast<sockaddr_un&>(address);
    un.sun_family = AF_UNIX;
    if (path.size() >= sizeof un.sun_path) {
      return "the socket's path is too long for a Unix-domain socket (set a shorter TMPDIR): " +
             path;
    }
    std::ranges::copy(path, un.sun_path);
    length = sizeof un;
  }
  fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  auto* where = reinterpret_cast<sockaddr*>(&address);
  if (fd < 0 || ::bind(fd, where, length) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, where, &length) != 0) {
    return because(path.empty() ? "cannot listen on a loopback port" : "cannot listen on " + path);
  }
  if (path.empty()) port = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  return {};
}

}  // namespace launcher
