#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "try/session.h"

namespace brivet_try {

namespace {

using Clock = std::chrono::steady_clock;

// Where SIGCHLD is told, so that the relay's poll wakes when the command ends.
int childSignalPipe[2] = {-1, -1};

void onChildSignal(int /*signal*/) {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t woken = ::write(childSignalPipe[1], &byte, 1);
  errno = saved;
}

// The signal that told brivet-try to stop (Ctrl-C at the sysop's terminal), which it passes on
// to the command's group: the command is in a group of its own, which the terminal's signals
// miss.
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
  stopSignal = signal;
  onChildSignal(signal);
}

std::string because(const std::string& what) { return what + ": " + std::strerror(errno); }

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Every descriptor from 3 up close-on-exec, so the command gets only what it is given. Runs
// between fork and exec: system calls only.
void closeOnExecFromThreeUp() {
  if (::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// A BBS starts its door with the signals at their defaults, whatever brivet-try set up.
void startWithDefaultSignals() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (const int s : {SIGCHLD, SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
    (void)::sigaction(s, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The caller's side of the launch, and the door's.
struct Line {
  int caller = -1;  // what brivet-try reads as the caller (tcp, unix: once accepted)
  int door = -1;    // handle: the socket's other end; pty: the slave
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
    if (line.caller < 0 || ::grantpt(line.caller) != 0 || ::unlockpt(line.caller) != 0) {
      line.error = because("cannot open a pty");
      closeIfOpen(line.caller);
      return line;
    }
    const char* name = ::ptsname(line.caller);
    line.door = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.door < 0) {
      line.error = because("cannot open the pty's terminal");
      closeIfOpen(line.caller);
      return line;
    }
    // The size of the screen a BBS caller has.
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    (void)::ioctl(line.door, TIOCSWINSZ, &size);
  }
  return line;
}

// Reads what fd has now; false at its end (EOF, or EIO from a pty whose terminal has closed).
bool readInto(int fd, const std::function<void(std::string_view)>& take) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) take(std::string_view(buffer, static_cast<std::size_t>(n)));
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

// What fd still holds once the command has ended, without waiting for a writer that outlived it.
void takeWhatIsThere(int fd, const std::function<void(std::string_view)>& take) {
  if (fd < 0) return;
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (;;) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      take(std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
      return;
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

Listener listenOnLoopback() {
  Listener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(l.fd, 1) != 0 ||
      ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    l.error = because("cannot listen on a loopback port");
    closeIfOpen(l.fd);
    return l;
  }
  l.port = ntohs(address.sin_port);
  return l;
}

Listener listenOnUnixSocket(const std::string& path) {
  Listener l;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    l.error =
        "the socket's path is too long for a Unix-domain socket (set a shorter TMPDIR): " + path;
    return l;
  }
  std::copy(path.begin(), path.end(), address.sun_path);
  l.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(l.fd, 1) != 0) {
    l.error = because("cannot listen on " + path);
    closeIfOpen(l.fd);
    return l;
  }
  l.path = path;
  return l;
}

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

Outcome runCommand(Launch launch, const std::function<void(std::string_view)>& toCaller) {
  Outcome outcome;
  Line line = openLine(launch.style);
  const bool onPty = launch.style == Style::pty;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int report[2] = {-1, -1};
  int devNull = -1;
  const auto closeEverything = [&] {
    for (int* fd : {&line.caller, &line.door, &outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1],
                    &report[0], &report[1], &devNull, &launch.listener.fd}) {
      closeIfOpen(*fd);
    }
  };
  if (!line.error.empty()) {
    outcome.startError = line.error;
    closeEverything();
    return outcome;
  }
  if ((!onPty && (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
                  (devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0)) ||
      ::pipe2(report, O_CLOEXEC) != 0) {
    outcome.startError = because("cannot set up the command's handles");
    closeEverything();
    return outcome;
  }
  if (childSignalPipe[0] < 0 && ::pipe2(childSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    outcome.startError = because("pipe");
    closeEverything();
    return outcome;
  }
  struct sigaction onChild {};
  onChild.sa_handler = onChildSignal;
  onChild.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&onChild.sa_mask);
  ::sigaction(SIGCHLD, &onChild, nullptr);
  struct sigaction onStop = onChild;
  onStop.sa_handler = onStopSignal;
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &onStop, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> argvText = launch.argv;
  std::vector<char*> argv = pointersTo(argvText);
  const int handle = launch.handle;
  // Descriptors to be placed go above every number they are placed at first, so that placing
  // one cannot overwrite another.
  const int above = std::max(64, handle + 1);

  const Clock::time_point started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int toParent = ::fcntl(report[1], F_DUPFD_CLOEXEC, above);
    const int socketEnd =
        launch.style == Style::handle ? ::fcntl(line.door, F_DUPFD_CLOEXEC, above) : -1;
    const auto fail = [&] {
      const int code = errno;
      [[maybe_unused]] const ssize_t told = ::write(toParent, &code, sizeof code);
      ::_exit(127);
    };
    if (toParent < 0 || (launch.style == Style::handle && socketEnd < 0)) ::_exit(127);
    startWithDefaultSignals();
    closeOnExecFromThreeUp();
    if (onPty) {
      if (::setsid() < 0 || ::ioctl(line.door, TIOCSCTTY, 0) != 0) fail();
      for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(line.door, fd) < 0) fail();
      }
    } else if (::setpgid(0, 0) != 0 || ::dup2(devNull, 0) < 0 || ::dup2(outPipe[1], 1) < 0 ||
               ::dup2(errPipe[1], 2) < 0) {
      fail();
    }
    // dup2 leaves the copy open across exec.
    if (socketEnd >= 0 && ::dup2(socketEnd, handle) < 0) fail();
    if (::chdir(launch.cwd.c_str()) != 0) fail();
    ::execvp(argv[0], argv.data());
    fail();
  }
  closeIfOpen(line.door);
  closeIfOpen(outPipe[1]);
  closeIfOpen(errPipe[1]);
  closeIfOpen(report[1]);
  closeIfOpen(devNull);
  if (pid < 0) {
    outcome.startError = because("fork");
    closeEverything();
    return outcome;
  }
  // The report's pipe closes at the exec; an errno comes through it when the exec failed.
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  closeIfOpen(report[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    errno = code;
    outcome.startError = because("cannot run " + launch.argv.front());
    (void)::waitpid(pid, nullptr, 0);
    closeEverything();
    return outcome;
  }

  const auto toCallerCounted = [&](std::string_view bytes) {
    outcome.callerBytes += bytes.size();
    toCaller(bytes);
  };
  const auto toOut = [&](std::string_view bytes) { outcome.outBytes += bytes.size(); };
  const auto toErr = [&](std::string_view bytes) {
    outcome.errBytes += bytes.size();
    outcome.errText += bytes;
  };

  const Clock::time_point giveUpAt = started + std::chrono::seconds(launch.seconds);
  Clock::time_point killAt = Clock::time_point::max();
  int waitStatus = 0;
  bool ended = false;
  while (!ended) {
    enum { kChild, kCaller, kListener, kOut, kErr, kCount };
    pollfd fds[kCount] = {{childSignalPipe[0], POLLIN, 0},
                          {line.caller, POLLIN, 0},
                          {line.caller < 0 ? launch.listener.fd : -1, POLLIN, 0},
                          {outPipe[0], POLLIN, 0},
                          {errPipe[0], POLLIN, 0}};
    const Clock::time_point next = outcome.killed ? killAt : giveUpAt;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    const int ready = ::poll(fds, kCount, static_cast<int>(std::clamp<long long>(wait, 0, 60000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      if (fds[kCaller].revents != 0 && !readInto(line.caller, toCallerCounted)) {
        // tcp, unix: the BBS takes its caller back when the door's connection ends.
        closeIfOpen(line.caller);
      }
      if (fds[kListener].revents != 0) {
        line.caller = ::accept4(launch.listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (line.caller >= 0) {
          outcome.connected = true;
          closeIfOpen(launch.listener.fd);
        }
      }
      if (fds[kOut].revents != 0 && !readInto(outPipe[0], toOut)) closeIfOpen(outPipe[0]);
      if (fds[kErr].revents != 0 && !readInto(errPipe[0], toErr)) closeIfOpen(errPipe[0]);
      if (fds[kChild].revents != 0) {
        char drained[64];
        while (::read(childSignalPipe[0], drained, sizeof drained) > 0) {
        }
      }
    }
    ended = ::waitpid(pid, &waitStatus, WNOHANG) == pid;
    if (ended) break;
    const Clock::time_point now = Clock::now();
    if (!outcome.killed && stopSignal != 0) {
      outcome.killed = true;
      outcome.stoppedBy = stopSignal;
      ::kill(-pid, SIGTERM);
      killAt = now + std::chrono::seconds(2);
    } else if (!outcome.killed && now >= giveUpAt) {
      // As a BBS ends a door: SIGTERM to the whole group, SIGKILL for one that stays.
      outcome.killed = true;
      ::kill(-pid, SIGTERM);
      killAt = now + std::chrono::seconds(2);
    } else if (outcome.killed && now >= killAt) {
      ::kill(-pid, SIGKILL);
      killAt = Clock::time_point::max();
    }
  }
  if (!ended) (void)::waitpid(pid, &waitStatus, 0);
  outcome.took = Clock::now() - started;
  if (WIFEXITED(waitStatus)) outcome.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) outcome.signal = WTERMSIG(waitStatus);

  // A pty relay that stops the moment its door exits loses what is still in the pty; the other
  // ends keep what the door wrote before it ended.
  if (!onPty) takeWhatIsThere(line.caller, toCallerCounted);
  takeWhatIsThere(outPipe[0], toOut);
  takeWhatIsThere(errPipe[0], toErr);
  if (outcome.killed) ::kill(-pid, SIGKILL);
  closeEverything();
  return outcome;
}

}  // namespace brivet_try
