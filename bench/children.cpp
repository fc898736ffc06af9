#include "children.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace bench {

Child::Child(const Command& command) {
  std::vector<std::string> argvText = command.argv;
  std::vector<char*> argv;
  argv.reserve(argvText.size() + 1);
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "BRIVET_", 7) != 0) envText.emplace_back(*e);
  }
  envText.insert(envText.end(), command.env.begin(), command.env.end());
  std::vector<char*> envp;
  envp.reserve(envText.size() + 1);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (command.outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, command.outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, command.out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, command.err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  // dup2 onto itself would keep close-on-exec, so a lent descriptor that already is 3 is copied
  // out of the way first.
  int lent = command.lend;
  int copy = -1;
  if (lent == kLentDescriptor) {
    copy = ::fcntl(lent, F_DUPFD_CLOEXEC, kLentDescriptor + 1);
    if (copy < 0) failErrno("fcntl");
    lent = copy;
  }
  if (lent >= 0) posix_spawn_file_actions_adddup2(&actions, lent, kLentDescriptor);
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());
  // The children meet hang-ups and broken pipes as a caller's programs would, whatever this
  // process does with those signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : {SIGPIPE, SIGHUP, SIGTERM, SIGINT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  started_ = Clock::now();
  const int error = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (copy >= 0) ::close(copy);
  if (error != 0) fail("cannot start " + command.argv[0] + ": " + std::strerror(error));
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) failErrno("pidfd_open");
}

Child::~Child() {
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    reap();
  }
  ::close(pidfd_);
}

void Child::reap() {
  if (exited_) return;
  int status = 0;
  pid_t got = -1;
  do {
    got = ::wait4(pid_, &status, 0, &usage_);
  } while (got < 0 && errno == EINTR);
  ended_ = Clock::now();
  exited_ = true;
  status_ = status;
}

int Child::exitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

double Child::cpuSeconds() const { return secondsOf(usage_.ru_utime) + secondsOf(usage_.ru_stime); }

double Child::contextSwitches() const {
  return static_cast<double>(usage_.ru_nvcsw) + static_cast<double>(usage_.ru_nivcsw);
}

bool runToEnd(const Command& command) {
  Child child(command);
  child.reap();
  return child.succeeded();
}

Command underStrace(const Command& command, const fs::path& summary) {
  Command traced = command;
  traced.argv.insert(traced.argv.begin(), {"strace", "-f", "-c", "-o", summary.string(), "--"});
  return traced;
}

bool straceWorks(const fs::path& scratch) {
  const fs::path summary = scratch / "strace-check.txt";
  Command probe;
  probe.argv = {"true"};
  probe.err = (scratch / "strace-check.err").string();
  // posix_spawnp fails outright when strace is not on the path; a fork-free check first.
  bool found = false;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (!dir.empty() && ::access((fs::path(dir) / "strace").c_str(), X_OK) == 0) found = true;
    }
  }
  if (!found || !runToEnd(underStrace(probe, summary))) return false;
  return straceCalls(summary) > 0;
}

double straceCalls(const fs::path& summary) {
  // The columns are right-aligned under their heads, and a total line may leave some out, so
  // the count is the figure that ends where the "calls" head ends.
  std::stringstream lines(readWhole(summary));
  std::string::size_type callsEnd = std::string::npos;
  for (std::string line; std::getline(lines, line);) {
    if (const auto head = line.find("calls"); head != std::string::npos && line.find('%') == 0) {
      callsEnd = head + 5;
      continue;
    }
    if (callsEnd == std::string::npos || line.find("total") == std::string::npos) continue;
    if (line.size() < callsEnd) break;
    auto begin = callsEnd;
    while (begin > 0 && line[begin - 1] != ' ') --begin;
    return std::atof(line.substr(begin, callsEnd - begin).c_str());
  }
  fail("no total in the strace summary " + summary.string());
}

}  // namespace bench
