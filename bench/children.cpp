#include "children.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace bench {

namespace {

// Where the program is: as named when the name has a folder in it, else the first in PATH.
std::string programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string found = testing_support::findOnPath(name);
  if (found.empty()) fail("cannot start " + name + ": not found in PATH");
  return found;
}

int openOutput(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) failErrno("cannot open " + path);
  return fd;
}

testing_support::StartOptions startOptions(const Command& command, int out, int err) {
  testing_support::StartOptions options;
  options.env = command.env;
  options.cwd = command.cwd;
  if (command.lend >= 0) options.placedFds = {{command.lend, kLentDescriptor}};
  options.output = command.outFd >= 0 ? command.outFd : out;
  options.errors = err;
  return options;
}

}  // namespace

Child::Outputs::Outputs(const Command& command)
    : out_(command.outFd >= 0 ? -1 : openOutput(command.out)), err_(openOutput(command.err)) {}

void Child::Outputs::close() {
  for (int* fd : {&out_, &err_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

Child::Child(const Command& command)
    : outputs_(command),
      program_(programPath(command.argv.at(0)), {command.argv.begin() + 1, command.argv.end()},
               startOptions(command, outputs_.out(), outputs_.err())) {
  outputs_.close();  // the child has its own copies
  if (!program_.started()) fail("cannot start " + command.argv[0]);
  // The benchmark times the end by polling this beside the line.
  if (program_.exitFd() < 0) fail("no process descriptor for " + command.argv[0]);
}

void Child::reap() {
  if (exited_) return;
  result_ = program_.wait(-1);
  exited_ = true;
}

double Child::cpuSeconds() const {
  return secondsOf(result_.usage.ru_utime) + secondsOf(result_.usage.ru_stime);
}

double Child::contextSwitches() const {
  return static_cast<double>(result_.usage.ru_nvcsw) + static_cast<double>(result_.usage.ru_nivcsw);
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
  // Starting it would fail outright when strace is not on the path; a fork-free check first.
  const bool found = !testing_support::findOnPath("strace").empty();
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
