/*
 * Starts programs as child processes, gathers what they print on a separate thread, and reports
 * how they ended and what they used. The constructor launches the child and, when a stream is to
 * be collected, the collector thread; wait() reaps the child, wakes the collector through a pipe,
 * joins it and completes the result both have written to. Scripts and the built door go through
 * the same class: the helpers further down only put the words of a wrapper or emulator in front of
 * the command line, or write them into a shell script.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher/relay_posix.h"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// This process's environment less every BRIVET setting, with changes applied: "NAME=value"
// sets NAME, a bare "NAME" removes it.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "BRIVET_", 7) != 0 && std::strncmp(*e, "BRIVET=", 7) != 0) {
      env.emplace_back(*e);
    }
  }
  // The changes come after the filter, so a BRIVET setting named here does reach the program.
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // Matching the name with its "=" spares longer names: a change to "HOME" leaves "HOMEDIR=x"
    // alone. Erasing before adding keeps one entry per name, so the last change wins. "NAME=" is
    // longer than its name and sets an empty value.
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    if (change.size() > name.size()) env.push_back(change);
  }
  return env;
}

// User time of 1 s and 250000 us plus system time of 0 s and 500000 us gives 1750000 us.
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
  launcher::Spawn spawn;
  spawn.argv = {program};
  spawn.argv.insert(spawn.argv.end(), arguments.begin(), arguments.end());
  spawn.environment = environmentWith(options.env);
  spawn.cwd = options.cwd;
  for (const int fd : options.inheritedFds) spawn.passed.emplace_back(fd, fd);
  spawn.passed.insert(spawn.passed.end(), options.placedFds.begin(), options.placedFds.end());
  spawn.terminal = options.terminal;
  if (options.newSession) spawn.group = launcher::Group::session;

  const bool onTerminal = options.terminal >= 0;
  const bool collectOut = !onTerminal && options.output < 0;
  const bool collectErr = !onTerminal && options.errors < 0;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  const auto close = [](std::initializer_list<int*> fds) {
    for (int* fd : fds) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  };
  // On failure child_ stays empty, so started() is false and wait() returns the initial result
  // with status -1. The stop pipe is needed only when there is a collector to wake.
  if ((collectOut && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (collectErr && ::pipe2(errPipe, O_CLOEXEC) != 0) ||
      ((collectOut || collectErr) && ::pipe2(stopPipe_, O_CLOEXEC) != 0)) {
    close({&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &stopPipe_[0], &stopPipe_[1]});
    return;
  }
  spawn.standard = {-1, collectOut ? outPipe[1] : options.output,
                    collectErr ? errPipe[1] : options.errors};
  child_.emplace(spawn);
  result_.startedAt = child_->startedAt();
  // The child has its own copies of the write ends. While this process kept one open, the read
  // ends would never report end of file.
  close({&outPipe[1], &errPipe[1]});
  if (!child_->started()) {
    close({&outPipe[0], &errPipe[0], &stopPipe_[0], &stopPipe_[1]});
    return;
  }
  if (!collectOut && !collectErr) return;
  // The pipe ends are captured by value because the arrays end with the constructor. The thread
  // also holds this, so the object must stay at its address until the join in wait().
  collector_ = std::thread([this, out = outPipe[0], err = errPipe[0], stop = stopPipe_[0]] {
    collectOutput(out, err, stop);
  });
}

RunningProgram::~RunningProgram() {
  // A zero timeout kills a program that is still running. It also joins the collector, since
  // destroying a joinable std::thread would terminate the process.
  if (started() && !reaped_) (void)wait(0);
}

void RunningProgram::collectOutput(int outFd, int errFd, int stopFd) {
  launcher::Relay relay;
  // These run on the collector thread; out and err may be read elsewhere only after wait() has
  // joined it.
  if (outFd >= 0) relay.read(outFd, [this](std::string_view bytes) { result_.out += bytes; });
  if (errFd >= 0) relay.read(errFd, [this](std::string_view bytes) { result_.err += bytes; });
  // Once the program has been reaped everything it wrote is in the pipes: take what is there
  // and stop, whether or not something it started still holds a pipe open.
  bool reaped = false;
  relay.watch(stopFd, [&reaped] { reaped = true; });
  // No deadline is needed: the byte that wait() writes to the stop pipe sets reaped.
  while (!reaped && relay.step(Clock::time_point::max())) {
  }
  relay.drain();
}

bool RunningProgram::running() const { return child_ && child_->running(); }

ProgramResult RunningProgram::wait(int timeoutMs) {
  if (!started() || reaped_) return result_;
  const auto deadline = timeoutMs < 0 ? Clock::time_point::max()
                                      : Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::optional<launcher::Exit> ended = child_->reap(deadline);
  if (!ended) {
    // A zero timeout asks for a kill, as the destructor does, and is not reported as a timeout.
    // With 20000, a program still running after 20 s is killed and marked timed out.
    result_.timedOut = timeoutMs > 0;
    child_->signal(SIGKILL);
    // This reap needs no deadline, because SIGKILL can be neither caught nor ignored.
    ended = child_->reap();
  }
  result_.endedAt = ended->at;
  reaped_ = true;
  // The order matters: the byte is sent after the reap, when the program can write no more, and
  // the stop pipe is closed only after the join, because the collector watches its read end until
  // then.
  if (stopPipe_[1] >= 0) {
    [[maybe_unused]] const ssize_t told = ::write(stopPipe_[1], "", 1);
  }
  if (collector_.joinable()) collector_.join();
  for (int& fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  result_.status = ended->status;
  result_.signal = ended->signal;
  result_.cpuTime = cpuTimeOf(ended->usage);
  result_.usage = ended->usage;
  return result_;
}

namespace {

std::vector<std::string> scriptArguments(const ScriptLaunch& launch) {
  // The script's path comes first, so sh reads its commands from that file and passes it the rest
  // as $1, $2 and so on.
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

namespace {

// words split at blanks, the first looked up in PATH: a program is started with execve, which
// does not search it.
std::vector<std::string> programWords(const char* words) {
  std::vector<std::string> split;
  // A null pointer, as getenv gives for an unset variable, yields no words. Quotes mean nothing
  // here, so a word cannot contain a blank.
  std::istringstream text(words != nullptr ? words : "");
  for (std::string word; text >> word;) split.push_back(word);
  if (!split.empty() && split[0].find('/') == std::string::npos) {
    const std::string found = findOnPath(split[0]);
    if (!found.empty()) split[0] = found;
  }
  return split;
}

// With wrapper {"/usr/bin/valgrind", "-q"}, program "/b/door" and argument "-P0", the result
// starts /usr/bin/valgrind with "-q", "/b/door", "-P0".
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
  // Read once, at the first call; a later change to the variable has no effect in this process.
  static const std::vector<std::string> words = programWords(std::getenv("BRIVET_TEST_WRAPPER"));
  return words;
}

const std::vector<std::string>& doorWrapper() {
  static const std::vector<std::string> words = [] {
    // The test wrapper stands outermost: it starts the emulator, which in turn runs the door.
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
  // The braces build the object directly in the caller's place, which a class that cannot be
  // copied requires.
  return {command.program, command.arguments, options};
}

RunningProgram startBrivetRedirected(const std::string& redirection,
                                     const std::vector<std::string>& arguments,
                                     const StartOptions& options) {
  const Command door = brivetCommand(arguments);
  // Only the redirection is parsed as shell text; the program arrives as $0 and its arguments as
  // "$@", so blanks or quotes in them survive. For ">&5", descriptor 5 must be among the inherited
  // ones in options.
  std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" " + redirection, door.program};
  sh.insert(sh.end(), door.arguments.begin(), door.arguments.end());
  return {"/bin/sh", sh, options};
}

std::string programUnder(const std::vector<std::string>& wrapper, const std::string& program,
                         const std::string& scriptPath) {
  if (wrapper.empty()) return program;
  std::vector<std::string> words = wrapper;
  words.push_back(program);
  const std::string line = "exec " + launcher::shellLine(words) + " \"$@\"\n";
  const std::filesystem::path path(scriptPath);
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the script is complete
  // before anyone runs it; Linux refuses to execute a file still open for writing.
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
