#include "script_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

std::vector<std::string> scriptEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "BRIVET_", 7) != 0 && std::strncmp(*e, "BRIVET=", 7) != 0) {
      env.emplace_back(*e);
    }
  }
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    if (change.size() > name.size()) env.push_back(change);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  p.reserve(texts.size() + 1);
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Between fork and exec: only async-signal-safe calls, and _exit on any failure.
[[noreturn]] void becomeScript(const ScriptLaunch& launch, char* const* argv, char* const* envp,
                               const int* outPipe, const int* errPipe) {
  // Inherited descriptors go out of the way first, so that placing one cannot overwrite another.
  constexpr std::size_t kMostInherited = 8;
  int moved[kMostInherited] = {};
  if (launch.inherited.size() > kMostInherited) ::_exit(127);
  for (std::size_t i = 0; i < launch.inherited.size(); ++i) {
    moved[i] = ::fcntl(launch.inherited[i].first, F_DUPFD_CLOEXEC, 100);
    if (moved[i] < 0) ::_exit(127);
  }
  if (launch.terminal >= 0) {
    if (::setsid() < 0 || ::ioctl(launch.terminal, TIOCSCTTY, 0) != 0) ::_exit(127);
    for (int fd = 0; fd <= 2; ++fd) {
      if (::dup2(launch.terminal, fd) < 0) ::_exit(127);
    }
  } else {
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(outPipe[1], 1) < 0 ||
        ::dup2(errPipe[1], 2) < 0) {
      ::_exit(127);
    }
  }
  for (std::size_t i = 0; i < launch.inherited.size(); ++i) {
    // dup2 clears close-on-exec on the copy it makes.
    if (::dup2(moved[i], launch.inherited[i].second) < 0) ::_exit(127);
  }
  if (::chdir(launch.cwd.c_str()) != 0) ::_exit(127);
  ::execve("/bin/sh", argv, envp);
  ::_exit(127);
}

}  // namespace

RunningScript::RunningScript(const ScriptLaunch& launch) {
  std::vector<std::string> argvText{"/bin/sh", launch.script};
  argvText.insert(argvText.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> envText = scriptEnvironment(launch.env);
  const std::vector<char*> argv = pointers(argvText);
  const std::vector<char*> envp = pointers(envText);

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (launch.terminal < 0 &&
      (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ == 0) becomeScript(launch, argv.data(), envp.data(), outPipe, errPipe);
  if (launch.terminal < 0) {
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

RunningScript::~RunningScript() {
  if (!ended_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

void RunningScript::noteEnd(int waitStatus) {
  ended_ = true;
  if (WIFEXITED(waitStatus)) result_.status = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) result_.signal = WTERMSIG(waitStatus);
}

bool RunningScript::ended() {
  if (ended_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) noteEnd(status);
  return ended_;
}

ScriptResult RunningScript::finish(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto msLeft = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
  };
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  std::string* sinks[2] = {&result_.out, &result_.err};
  // Output is read to its end; without pipes (a terminal) the process is polled for its end.
  while ((fds[0].fd >= 0 || fds[1].fd >= 0 || !ended()) && msLeft() > 0) {
    const int bound = static_cast<int>(std::min<long long>(msLeft(), 10));
    if (::poll(fds, 2, bound) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
      }
    }
  }
  if (!ended()) {
    result_.timedOut = true;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    noteEnd(status);
  }
  return result_;
}

}  // namespace testing_support
