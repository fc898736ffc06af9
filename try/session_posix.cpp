#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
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
#include <optional>

#include "launcher/child_posix.h"
#include "launcher/relay_posix.h"
#include "try/session.h"

namespace brivet_try {

namespace {

using launcher::Clock;

// Where SIGCHLD and the signals that tell brivet-try to stop are told, so that the relay's wait
// wakes for them.
int wakePipe[2] = {-1, -1};

// The signal that told brivet-try to stop (Ctrl-C at the sysop's terminal), which it passes on
// to the command's group: the command is in a group of its own, which the terminal's signals
// miss.
volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int signal) {
  const int saved = errno;
  if (signal != SIGCHLD) stopSignal = signal;
  const char byte = 0;
  (void)::write(wakePipe[1], &byte, 1);
  errno = saved;
}

// Before the command starts, so that its end cannot come unseen.
bool watchSignals() {
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction on {};
  on.sa_handler = onSignal;
  on.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&on.sa_mask);
  for (const int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &on, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

std::string because(const std::string& what) { return what + ": " + std::strerror(errno); }

void closeIfOpen(std::initializer_list<int*> fds) {
  for (int* fd : fds) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// The caller's side of the launch, and the door's.
struct Line {
  int caller = -1;        // what brivet-try reads as the caller (tcp, unix: once accepted)
  int door = -1;          // handle: the socket's other end; pty: the slave
  int out[2] = {-1, -1};  // the door's standard output and error, off the pty
  int err[2] = {-1, -1};
  std::string error;
};

Line openLine(Style style) {
  Line line;
  if (style == Style::handle) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      line.error = because("socketpair");
      return line;
    }
    line.caller = pair[0];
    line.door = pair[1];
  } else if (style == Style::pty) {
    line.caller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name =
        line.caller < 0 || ::grantpt(line.caller) != 0 || ::unlockpt(line.caller) != 0
            ? nullptr
            : ::ptsname(line.caller);
    line.door = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.door < 0) {
      line.error = because("cannot open a pty");
      closeIfOpen({&line.caller});
      return line;
    }
    // The size of the screen a BBS caller has.
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    (void)::ioctl(line.door, TIOCSWINSZ, &size);
  }
  if (style != Style::pty &&
      (::pipe2(line.out, O_CLOEXEC) != 0 || ::pipe2(line.err, O_CLOEXEC) != 0)) {
    line.error = because("cannot set up the command's handles");
  }
  return line;
}

launcher::Spawn spawnOf(const Launch& launch, const Line& line) {
  launcher::Spawn spawn;
  spawn.argv = launch.argv;
  spawn.cwd = launch.cwd;
  if (launch.style == Style::pty) {
    spawn.terminal = line.door;
  } else {
    spawn.standard = {-1, line.out[1], line.err[1]};
    spawn.group = launcher::Group::own;
  }
  if (launch.style == Style::handle) spawn.passed = {{line.door, launch.handle}};
  return spawn;
}

// Relays until the command ends, and ends it as a BBS ends a door when it outlasts its time or
// brivet-try is told to stop: SIGTERM to the whole group, SIGKILL for one that stays.
void relayUntilEnd(launcher::Child& child, launcher::Relay& relay, int seconds, Outcome& outcome) {
  const Clock::time_point giveUpAt = child.startedAt() + std::chrono::seconds(seconds);
  Clock::time_point killAt = Clock::time_point::max();
  while (relay.step(outcome.killed ? killAt : giveUpAt) && !child.reap(Clock::time_point::min())) {
    const Clock::time_point now = Clock::now();
    if (!outcome.killed && (stopSignal != 0 || now >= giveUpAt)) {
      outcome.killed = true;
      outcome.stoppedBy = stopSignal;
      child.signal(SIGTERM, true);
      killAt = now + std::chrono::seconds(2);
    } else if (outcome.killed && now >= killAt) {
      child.signal(SIGKILL, true);
      killAt = Clock::time_point::max();
    }
  }
}

}  // namespace

std::string makeNodeFolder(int node, std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/brivet-try-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = because("cannot make a folder in " + base);
    return {};
  }
  std::string node_folder = pattern + "/node" + std::to_string(node);
  if (::mkdir(node_folder.c_str(), 0700) != 0) {
    error = because("cannot make " + node_folder);
    return {};
  }
  return node_folder;
}

Listener listenFor(Style style, const std::string& unixPath) {
  Listener l;
  sockaddr_storage address{};
  socklen_t length = sizeof(sockaddr_in);
  if (style == Style::tcp) {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& un = reinterpret_cast<sockaddr_un&>(address);
    un.sun_family = AF_UNIX;
    if (unixPath.size() >= sizeof un.sun_path) {
      l.error = "the socket's path is too long for a Unix-domain socket (set a shorter TMPDIR): " +
                unixPath;
      return l;
    }
    std::ranges::copy(unixPath, un.sun_path);
    length = sizeof un;
    l.path = unixPath;
  }
  l.fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  auto* where = reinterpret_cast<sockaddr*>(&address);
  if (l.fd < 0 || ::bind(l.fd, where, length) != 0 || ::listen(l.fd, 1) != 0 ||
      ::getsockname(l.fd, where, &length) != 0) {
    l.error = because(style == Style::tcp ? "cannot listen on a loopback port"
                                          : "cannot listen on " + unixPath);
    closeIfOpen({&l.fd});
    return l;
  }
  if (style == Style::tcp) l.port = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  return l;
}

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

Outcome runCommand(Launch launch, const std::function<void(std::string_view)>& toCaller) {
  Outcome outcome;
  Line line = openLine(launch.style);
  if (line.error.empty() && !watchSignals()) line.error = because("pipe");
  std::optional<launcher::Child> child;
  if (line.error.empty()) child.emplace(spawnOf(launch, line));
  // The relay owns what it reads; the rest is the command's alone now.
  closeIfOpen({&line.door, &line.out[1], &line.err[1]});
  if (line.error.empty() && !child->started()) {
    line.error = "cannot run " + launch.argv.front() + ": " + child->error();
  }
  launcher::Relay relay;
  const auto toCallerCounted = [&](std::string_view bytes) {
    outcome.callerBytes += bytes.size();
    toCaller(bytes);
  };
  if (line.caller >= 0) relay.read(line.caller, toCallerCounted);
  relay.read(line.out[0], [&](std::string_view bytes) { outcome.outBytes += bytes.size(); });
  relay.read(line.err[0], [&](std::string_view bytes) {
    outcome.errBytes += bytes.size();
    outcome.errText += bytes;
  });
  if (!line.error.empty()) {
    outcome.startError = line.error;
    closeIfOpen({&launch.listener.fd});
    return outcome;
  }
  relay.watch(wakePipe[0], [] {
    char drained[64];
    while (::read(wakePipe[0], drained, sizeof drained) > 0) {
    }
  });
  relay.watch(launch.listener.fd, [&] {
    const int caller = ::accept4(launch.listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller < 0) return;
    outcome.connected = true;
    // The BBS takes its caller back when the door's connection ends.
    relay.read(caller, toCallerCounted);
    relay.drop(launch.listener.fd);
    closeIfOpen({&launch.listener.fd});
  });
  relayUntilEnd(*child, relay, launch.seconds, outcome);
  const launcher::Exit ended = child->reap();
  outcome.took = ended.at - child->startedAt();
  outcome.status = ended.status;
  outcome.signal = ended.signal;
  // A pty relay that stops the moment its door exits loses what is still in the pty; the other
  // ends keep what the door wrote before it ended.
  if (launch.style == Style::pty) relay.drop(line.caller);
  relay.drain();
  if (outcome.killed) child->signal(SIGKILL, true);
  closeIfOpen({&launch.listener.fd});
  return outcome;
}

}  // namespace brivet_try
