#include "launcher/child_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace launcher {

namespace {

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Every descriptor from 3 up close-on-exec, so that the program gets only what it is given,
// whatever other parts of this process (or its libraries) left open. Runs between fork and
// exec: system calls only.
void closeOnExecFromThreeUp() {
  if (::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// Between fork and exec: system calls only.
void startWithDefaultSignals() {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) (void)::sigaction(s, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What the child does between fork and exec, with everything it needs made before the fork: in
// a process that may have other threads, only system calls are safe after it. An errno goes up
// through report when a step fails, and the pipe's closing at the exec says it succeeded.
struct InChild {
  const Spawn& spawn;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<int> moved;
  int devNull;
  int report;

  [[noreturn]] void fail() const {
    const int code = errno;
    [[maybe_unused]] const ssize_t told = ::write(report, &code, sizeof code);
    ::_exit(127);
  }

  void setStandardHandles() const {
    if (spawn.terminal >= 0) {
      if (::ioctl(spawn.terminal, TIOCSCTTY, 0) != 0) fail();
      for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(spawn.terminal, fd) < 0) fail();
      }
      return;
    }
    for (int fd = 0; fd <= 2; ++fd) {
      const int given = spawn.standard.at(static_cast<std::size_t>(fd));
      if (::dup2(given >= 0 ? given : devNull, fd) < 0) fail();
    }
  }

  [[noreturn]] void run(int above) {
    // Each descriptor to be placed first goes above every number one is placed at, so that
    // placing one cannot overwrite another still to be placed; the report too.
    report = ::fcntl(report, F_DUPFD_CLOEXEC, above);
    if (report < 0) ::_exit(127);
    for (std::size_t i = 0; i < moved.size(); ++i) {
      moved[i] = ::fcntl(spawn.passed[i].first, F_DUPFD_CLOEXEC, above);
      if (moved[i] < 0) fail();
    }
    const bool session = spawn.group == Group::session || spawn.terminal >= 0;
    if ((session && ::setsid() < 0) || (spawn.group == Group::own && ::setpgid(0, 0) != 0)) fail();
    startWithDefaultSignals();
    closeOnExecFromThreeUp();
    setStandardHandles();
    for (std::size_t i = 0; i < moved.size(); ++i) {
      // dup2 leaves the copy open across exec.
      if (::dup2(moved[i], spawn.passed[i].second) < 0) fail();
    }
    if (!spawn.cwd.empty() && ::chdir(spawn.cwd.c_str()) != 0) fail();
    if (spawn.environment) environ = envp.data();
    ::execvp(argv[0], argv.data());
    fail();
  }
};

// A descriptor (close-on-exec) that becomes readable when the process ends; -1 where the
// kernel has none, and then the waits look every half millisecond instead.
int openProcessDescriptor(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0U);
  return fd >= 0 ? static_cast<int>(fd) : -1;
}

}  // namespace

Child::Child(const Spawn& spawn) {
  int above = 3;
  for (const auto& [here, there] : spawn.passed) above = std::max(above, there + 1);
  const auto standardOne = [](int fd) { return fd >= 0 && fd <= 2; };
  if (spawn.argv.empty() ||
      std::ranges::any_of(spawn.passed, [](const auto& p) { return p.second <= 2; }) ||
      (spawn.terminal < 0 && std::ranges::any_of(spawn.standard, standardOne))) {
    error_ = "nothing to run, or a descriptor placed on a standard one";
    return;
  }
  std::vector<std::string> argvText = spawn.argv;
  std::vector<std::string> envText = spawn.environment.value_or(std::vector<std::string>{});
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  InChild child{spawn,
                pointersTo(argvText),
                pointersTo(envText),
                std::vector<int>(spawn.passed.size(), -1),
                spawn.terminal < 0 ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1,
                report[1]};
  leadsGroup_ = spawn.group != Group::inherited || spawn.terminal >= 0;
  startedAt_ = Clock::now();
  pid_ = ::fork();
  if (pid_ == 0) child.run(above);
  const int forkErrno = errno;
  for (const int fd : {report[1], child.devNull}) {
    if (fd >= 0) ::close(fd);
  }
  int code = forkErrno;
  ssize_t got = pid_ < 0 ? static_cast<ssize_t>(sizeof code) : 0;
  while (pid_ > 0 && (got = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof code)) {
    error_ = std::string(pid_ < 0 ? "fork: " : "") + std::strerror(code);
    if (pid_ > 0) (void)::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return;
  }
  pidFd_ = openProcessDescriptor(pid_);
}

Child::~Child() {
  if (!started() || exit_) return;
  signal(SIGKILL);
  (void)reap();
}

bool Child::running() const {
  if (!started() || exit_) return false;
  siginfo_t info{};
  // WNOWAIT leaves the ended child to reap(), which takes its resource use.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid == 0;
}

void Child::signal(int signal, bool wholeGroup) const {
  if (!started()) return;
  if (wholeGroup && leadsGroup_) {
    (void)::kill(-pid_, signal);
  } else if (!exit_) {
    (void)::kill(pid_, signal);
  }
}

void Child::awaitEnd(Clock::time_point deadline) const {
  if (pidFd_ < 0) {
    ::usleep(500);
    return;
  }
  int waitMs = -1;
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    waitMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, INT_MAX));
  }
  pollfd ended{pidFd_, POLLIN, 0};
  (void)::poll(&ended, 1, waitMs);  // an interruption only means another look
}

std::optional<Exit> Child::reap(Clock::time_point deadline) {
  if (!started()) return Exit{};
  while (!exit_) {
    int status = 0;
    rusage usage{};
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) {
      exit_ = Exit{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   WIFSIGNALED(status) ? WTERMSIG(status) : 0, usage, Clock::now()};
    } else if (done < 0 && errno != EINTR) {
      exit_ = Exit{.at = Clock::now()};  // reaped elsewhere: ended, its status lost
    } else if (Clock::now() >= deadline) {
      return std::nullopt;
    } else {
      awaitEnd(deadline);
    }
  }
  if (pidFd_ >= 0) ::close(pidFd_);
  pidFd_ = -1;
  return exit_;
}

std::string shellLine(const std::vector<std::string>& words) {
  constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_./=:,+%@{}";
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    std::string candidate = folder;
    candidate.append("/").append(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace launcher
