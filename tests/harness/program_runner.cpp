#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Marks every descriptor from 3 up close-on-exec, so the program gets only what it is given,
// whatever other parts of the test process (or the libraries) left open. Runs between fork and
// exec, so it may only make system calls.
void closeOnExecFromThreeUp() {
#ifdef SYS_close_range
  constexpr unsigned kCloseRangeCloexec = 1U << 2;  // CLOSE_RANGE_CLOEXEC
  if (::syscall(SYS_close_range, 3U, UINT_MAX, kCloseRangeCloexec) == 0) return;
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) {
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// Every signal back at its default action and none blocked: exec keeps what is ignored and
// the mask, and a shell that started the tests in the background ignores SIGINT and SIGQUIT.
// Runs between fork and exec, so it may only make system calls.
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

// A descriptor (close-on-exec) that becomes readable when the process ends; -1 where the
// kernel has none, and then the waits look every half millisecond instead.
int openProcessDescriptor(pid_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, pid, 0U);
  return fd >= 0 ? static_cast<int>(fd) : -1;
}

// This process's environment less every BRIVET setting, with changes applied: "NAME=value"
// sets NAME, a bare "NAME" removes it.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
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

std::chrono::microseconds cpuTimeOf(const rusage& usage) {
  const auto micros = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

}  // namespace

RunningProgram::RunningProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const StartOptions& options) {
  // Everything the child needs is built before the fork: after it, in a process that may have
  // other threads, only system calls are safe.
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointersTo(argvText);
  std::vector<std::string> envText = environmentWith(options.env);
  std::vector<char*> envp = pointersTo(envText);

  for (const int fd : options.inheritedFds) {
    if (fd <= 2) return;  // it would be overwritten by a standard handle
  }
  // Placed descriptors first go above every number they are placed at, so that placing one
  // cannot overwrite another that is still to be placed.
  int above = 10;
  for (const auto& [here, there] : options.placedFds) {
    if (there <= 2) return;
    above = std::max(above, there + 1);
  }
  std::vector<int> moved(options.placedFds.size(), -1);

  const bool onTerminal = options.terminal >= 0;
  const int givenOut = onTerminal ? -1 : options.output;
  const int givenErr = onTerminal ? -1 : options.errors;
  if ((givenOut >= 0 && givenOut <= 2) || (givenErr >= 0 && givenErr <= 2)) return;
  const bool collectOut = !onTerminal && givenOut < 0;
  const bool collectErr = !onTerminal && givenErr < 0;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  const auto closeAll = [&] {
    for (const int fd :
         {outPipe[0], outPipe[1], errPipe[0], errPipe[1], stopPipe_[0], stopPipe_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    stopPipe_[0] = stopPipe_[1] = -1;
  };
  if ((collectOut && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (collectErr && ::pipe2(errPipe, O_CLOEXEC) != 0) ||
      ((collectOut || collectErr) && ::pipe2(stopPipe_, O_CLOEXEC) != 0)) {
    closeAll();
    return;
  }
  const int devNull = onTerminal ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  result_.startedAt = Clock::now();
  pid_ = ::fork();
  if (pid_ == 0) {
    for (std::size_t i = 0; i < moved.size(); ++i) {
      moved[i] = ::fcntl(options.placedFds[i].first, F_DUPFD_CLOEXEC, above);
      if (moved[i] < 0) ::_exit(127);
    }
    if ((options.newSession || onTerminal) && ::setsid() < 0) ::_exit(127);
    startWithDefaultSignals();
    closeOnExecFromThreeUp();
    if (onTerminal) {
      if (::ioctl(options.terminal, TIOCSCTTY, 0) != 0) ::_exit(127);
      for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(options.terminal, fd) < 0) ::_exit(127);
      }
    } else if (devNull < 0 || ::dup2(devNull, 0) < 0 ||
               ::dup2(collectOut ? outPipe[1] : givenOut, 1) < 0 ||
               ::dup2(collectErr ? errPipe[1] : givenErr, 2) < 0) {
      ::_exit(127);
    }
    for (const int fd : options.inheritedFds) {
      if (::fcntl(fd, F_SETFD, 0) != 0) ::_exit(127);
    }
    for (std::size_t i = 0; i < moved.size(); ++i) {
      // dup2 clears close-on-exec on the copy it makes.
      if (::dup2(moved[i], options.placedFds[i].second) < 0) ::_exit(127);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (devNull >= 0) ::close(devNull);
  for (const int fd : {outPipe[1], errPipe[1]}) {
    if (fd >= 0) ::close(fd);
  }
  outPipe[1] = errPipe[1] = -1;
  if (pid_ < 0) {
    closeAll();
    return;
  }
  pidFd_ = openProcessDescriptor(pid_);
  if (!collectOut && !collectErr) return;
  for (const int fd : {outPipe[0], errPipe[0]}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  collector_ = std::thread([this, out = outPipe[0], err = errPipe[0], stop = stopPipe_[0]] {
    collectOutput(out, err, stop);
  });
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && !reaped_) (void)wait(0);
}

void RunningProgram::collectOutput(int outFd, int errFd, int stopFd) {
  // A stream that is not collected has no pipe: poll passes over a negative descriptor.
  pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  std::string* sinks[2] = {&result_.out, &result_.err};
  int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
  bool stopping = false;
  while (open > 0) {
    // Once the program has been reaped everything it wrote is in the pipes: take what is there
    // and stop, whether or not something it started still holds a pipe open.
    if (!stopping && ::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) stopping = true;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents == 0 && !stopping)) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && (errno != EAGAIN || stopping))) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd >= 0) ::close(fds[i].fd);
  }
}

bool RunningProgram::running() const {
  if (pid_ <= 0 || reaped_) return false;
  siginfo_t info{};
  // WNOWAIT leaves the ended program to wait(), which takes its resource use.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid == 0;
}

void RunningProgram::awaitEnd(Clock::time_point deadline, bool endless) const {
  if (pidFd_ < 0) {
    ::usleep(500);
    return;
  }
  int waitMs = -1;
  if (!endless) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    waitMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, INT_MAX));
  }
  pollfd ended{pidFd_, POLLIN, 0};
  (void)::poll(&ended, 1, waitMs);  // an interruption only means another look
}

ProgramResult RunningProgram::wait(int timeoutMs) {
  if (pid_ <= 0 || reaped_) return result_;
  const bool endless = timeoutMs < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(endless ? 0 : timeoutMs);
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (!endless && Clock::now() >= deadline) {
      result_.timedOut = timeoutMs > 0;
      ::kill(pid_, SIGKILL);
      while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      break;
    }
    awaitEnd(deadline, endless);
  }
  result_.endedAt = Clock::now();
  reaped_ = true;
  if (pidFd_ >= 0) ::close(pidFd_);
  pidFd_ = -1;
  if (stopPipe_[1] >= 0) (void)::write(stopPipe_[1], "", 1);
  if (collector_.joinable()) collector_.join();
  for (int& fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result_.cpuTime = cpuTimeOf(usage);
  result_.usage = usage;
  return result_;
}

namespace {

std::vector<std::string> scriptArguments(const ScriptLaunch& launch) {
  std::vector<std::string> arguments{launch.script};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  return arguments;
}

StartOptions scriptOptions(const ScriptLaunch& launch) {
  StartOptions options;
  options.env = launch.env;
  options.cwd = launch.cwd;
  options.placedFds = launch.inherited;
  options.terminal = launch.terminal;
  return options;
}

}  // namespace

RunningScript::RunningScript(const ScriptLaunch& launch)
    : program_("/bin/sh", scriptArguments(launch), scriptOptions(launch)) {}

ScriptResult RunningScript::finish(int timeoutMs) { return program_.wait(timeoutMs); }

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

namespace {

// words split at blanks, the first looked up in PATH: a program is started with execve, which
// does not search it.
std::vector<std::string> programWords(const char* words) {
  std::vector<std::string> split;
  std::istringstream text(words != nullptr ? words : "");
  for (std::string word; text >> word;) split.push_back(word);
  if (!split.empty() && split[0].find('/') == std::string::npos) {
    const std::string found = findOnPath(split[0]);
    if (!found.empty()) split[0] = found;
  }
  return split;
}

Command under(const std::vector<std::string>& wrapper, const std::string& program,
              const std::vector<std::string>& arguments) {
  if (wrapper.empty()) return {program, arguments};
  std::vector<std::string> wrapped(wrapper.begin() + 1, wrapper.end());
  wrapped.push_back(program);
  wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
  return {wrapper.front(), wrapped};
}

}  // namespace

const std::vector<std::string>& emulator() {
  static const std::vector<std::string> words = programWords(BRIVET_EMULATOR);
  return words;
}

const std::vector<std::string>& testWrapper() {
  static const std::vector<std::string> words = programWords(std::getenv("BRIVET_TEST_WRAPPER"));
  return words;
}

const std::vector<std::string>& doorWrapper() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> all = testWrapper();
    all.insert(all.end(), emulator().begin(), emulator().end());
    return all;
  }();
  return words;
}

Command targetCommand(const std::string& program, const std::vector<std::string>& arguments) {
  return under(emulator(), program, arguments);
}

Command brivetCommand(const std::vector<std::string>& arguments) {
  return under(doorWrapper(), BRIVET_BINARY, arguments);
}

RunningProgram startBrivet(const std::vector<std::string>& arguments, const StartOptions& options) {
  const Command command = brivetCommand(arguments);
  return {command.program, command.arguments, options};
}

RunningProgram startBrivetRedirected(const std::string& redirection,
                                     const std::vector<std::string>& arguments,
                                     const StartOptions& options) {
  const Command door = brivetCommand(arguments);
  std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" " + redirection, door.program};
  sh.insert(sh.end(), door.arguments.begin(), door.arguments.end());
  return {"/bin/sh", sh, options};
}

std::string programUnder(const std::vector<std::string>& wrapper, const std::string& program,
                         const std::string& scriptPath) {
  if (wrapper.empty()) return program;
  const auto quoted = [](const std::string& word) {
    std::string q = "'";
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string line = "exec";
  for (const auto& word : wrapper) line += " " + quoted(word);
  line += " " + quoted(program) + " \"$@\"\n";
  const std::filesystem::path path(scriptPath);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << line;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return scriptPath;
}

std::string brivetUnderWrapper(const std::string& scriptPath) {
  return programUnder(doorWrapper(), BRIVET_BINARY, scriptPath);
}

ProgramResult runBrivet(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& env, const std::string& cwd,
                        int timeoutMs) {
  RunningProgram program = startBrivet(arguments, {env, cwd, {}, false});
  return program.wait(timeoutMs);
}

}  // namespace testing_support
