#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "launcher/relay_posix.h"
#include "try/brivet_try.h"

namespace brivet_try {

namespace {

std::string because(const std::string& what) { return what + ": " + std::strerror(errno); }

void closeIfOpen(std::initializer_list<int*> fds) {
  for (int* fd : fds) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// A fresh folder $TMPDIR/brivet-try-XXXXXX/nodeN (TMPDIR unset: /tmp); why not, or empty.
std::string makeNodeFolder(int node, std::string& folder) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/brivet-try-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return because("cannot make a folder in " + base);
  folder = pattern + "/node" + std::to_string(node);
  return ::mkdir(folder.c_str(), 0700) == 0 ? "" : because("cannot make " + folder);
}

// A pty whose slave is the door's terminal, the size of a BBS caller's screen; why not, or empty.
std::string openPty(int& master, int& slave) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool granted = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0;
  const char* name = granted ? ::ptsname(master) : nullptr;
  slave = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return because("cannot open a pty");
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  (void)::ioctl(slave, TIOCSWINSZ, &size);
  return {};
}

// A socket listening on a loopback port (tcp) or at path (unix), which the door connects back
// to; why not, or empty.
std::string listenFor(Style style, const std::string& path, int& fd, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof(sockaddr_in);
  if (style == Style::tcp) {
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
    return because(style == Style::tcp ? "cannot listen on a loopback port"
                                       : "cannot listen on " + path);
  }
  if (style == Style::tcp) port = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  return {};
}

}  // namespace

Session::Session(Style style, int node) : style_(style) {
  if (error_ = makeNodeFolder(node, nodeFolder_); !error_.empty()) return;
  if (style == Style::handle) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      error_ = because("socketpair");
      return;
    }
    caller_ = pair[0];
    door_ = pair[1];
  } else if (style == Style::pty) {
    error_ = openPty(caller_, door_);
  } else {
    const std::string path = nodeFolder_ + "/brivet-try.sock";
    error_ = listenFor(style, path, listener_, port_);
    if (error_.empty() && style == Style::unixSocket) socketPath_ = path;
  }
}

Session::~Session() {
  closeIfOpen({&caller_, &door_, &listener_});
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
}

Outcome Session::run(const std::vector<std::string>& argv, int handle, int seconds,
                     const std::function<void(std::string_view)>& toCaller) {
  Outcome outcome;
  launcher::Relay relay;  // which closes what it reads
  launcher::Spawn spawn;
  spawn.argv = argv;
  spawn.cwd = nodeFolder_;
  spawn.terminal = style_ == Style::pty ? door_ : -1;
  if (style_ == Style::handle) spawn.passed = {{door_, handle}};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (style_ != Style::pty && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
    outcome.startError = because("cannot set up the command's handles");
  }
  if (style_ != Style::pty) {
    spawn.standard = {-1, out[1], err[1]};
    spawn.group = launcher::Group::own;
  }
  relay.read(out[0], [&](std::string_view bytes) { outcome.outBytes += bytes.size(); });
  relay.read(err[0], [&](std::string_view bytes) { outcome.errText += bytes; });
  if (outcome.startError.empty() && !relay.catchInterruptions()) {
    outcome.startError = because("pipe");
  }
  std::optional<launcher::Child> child;
  if (outcome.startError.empty()) child.emplace(spawn);
  closeIfOpen({&door_, &out[1], &err[1]});  // the command has its own copies
  if (child && !child->started()) {
    outcome.startError = "cannot run " + argv.front() + ": " + child->error();
  }
  if (!outcome.startError.empty()) return outcome;

  const int caller = std::exchange(caller_, -1);
  relay.read(caller, toCaller);
  relay.watch(listener_, [this, &relay, &outcome, &toCaller] {
    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return;
    outcome.connected = true;
    // The BBS takes its caller back when the door's connection ends.
    relay.read(accepted, toCaller);
    relay.drop(listener_);
    closeIfOpen({&listener_});
  });
  outcome.exit = relay.untilEnd(*child, child->startedAt() + std::chrono::seconds(seconds),
                                std::chrono::seconds(2));
  outcome.took = outcome.exit.at - child->startedAt();
  outcome.stoppedBy = outcome.exit.killed ? launcher::Relay::interruption() : 0;
  // A pty relay that stops the moment its door exits loses what is still in the pty; the other
  // ends keep what the door wrote before it ended.
  if (style_ == Style::pty) relay.drop(caller);
  relay.drain();
  return outcome;
}

}  // namespace brivet_try
