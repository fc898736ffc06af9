#include "platform/signals_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/fd_io_posix.h"

namespace platform {

volatile std::sig_atomic_t signals_detail::hungUp = 0;

namespace {

// The self-pipe: written by the handler, read by nobody, so that it stays readable.
int pipeRead = -1;
int pipeWrite = -1;
volatile std::sig_atomic_t blockingWrites = -1;
bool watching = false;
volatile std::sig_atomic_t finished = 0;
int watchedLine = -1;

// Read inside the handler, so it must be a lock-free atomic.
std::atomic<const LineRestorer*> restorerToRun{nullptr};
static_assert(std::atomic<const LineRestorer*>::is_always_lock_free);

// The handlers' own stack: a door that overflows its stack still gets its line back.
alignas(16) std::array<char, 65536> handlerStack;

extern "C" void endBySignal(int signal) {
  if (const LineRestorer* restorer = restorerToRun.load()) restorer->restoreInSignalHandler();
  // The same signal again, now with its default action, so the BBS sees how the door ended.
  struct sigaction fallBack {};
  fallBack.sa_handler = SIG_DFL;
  sigemptyset(&fallBack.sa_mask);
  ::sigaction(signal, &fallBack, nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, signal);
  ::sigprocmask(SIG_UNBLOCK, &self, nullptr);
  ::raise(signal);
}

// Makes the hang-up descriptor readable, for the wait in progress. Non-blocking: a second
// signal with the pipe already full changes nothing.
void wakeWaiter() {
  if (pipeWrite >= 0) {
    [[maybe_unused]] const ssize_t woken = ::write(pipeWrite, "!", 1);
  }
}

extern "C" void noteHangUp(int /*signal*/) {
  const int savedErrno = errno;
  signals_detail::hungUp = 1;
  wakeWaiter();
  const int blocking = blockingWrites;
  if (blocking >= 0) {
    const int flags = ::fcntl(blocking, F_GETFL);
    if (flags >= 0) (void)::fcntl(blocking, F_SETFL, flags | O_NONBLOCK);
  }
  errno = savedErrno;
}

extern "C" void noteFinish(int /*signal*/) {
  const int savedErrno = errno;
  finished = 1;
  wakeWaiter();
  errno = savedErrno;
}

// The catchable signals whose default action ends the process, the real-time ones aside.
constexpr std::array kEndingSignals = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS};

// No SA_RESTART: a blocking call anywhere in the door must end at once, so that the line is
// looked at. Every ending signal is held while one handler runs: one restore at a time.
struct sigaction handling(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  return action;
}

void handle(int signal, void (*handler)(int)) {
  const struct sigaction action = handling(handler);
  ::sigaction(signal, &action, nullptr);
}

// One the door was started with ignored stays ignored: it would not have ended the door. Set
// and put back in that rare case, rather than asked first: a door starts for every caller. The
// caller holds every signal meanwhile, so none meets the handler of a moment.
void handleUnlessIgnored(int signal, void (*handler)(int)) {
  const struct sigaction action = handling(handler);
  struct sigaction found {};
  if (::sigaction(signal, &action, &found) == 0 && found.sa_handler == SIG_IGN) {
    ::sigaction(signal, &found, nullptr);
  }
}

void ignore(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void takeOverSignals() {
  ignore(SIGPIPE);
  ignore(SIGXFSZ);
  // At a soft CPU limit equal to the hard one (bash's and dash's ulimit -t set both) the kernel
  // sends SIGKILL, which leaves a lent tty raw; a second less, SIGXCPU comes first, and its
  // handler puts the line back. A soft limit of 0 would count as 1: one of 1 stays.
  rlimit cpu{};
  if (::getrlimit(RLIMIT_CPU, &cpu) == 0 && cpu.rlim_max != RLIM_INFINITY &&
      cpu.rlim_cur == cpu.rlim_max && cpu.rlim_max > 1) {
    cpu.rlim_cur = cpu.rlim_max - 1;
    (void)::setrlimit(RLIMIT_CPU, &cpu);
  }
  stack_t stack{};
  stack.ss_sp = handlerStack.data();
  stack.ss_size = handlerStack.size();
  ::sigaltstack(&stack, nullptr);
  sigset_t all;
  sigset_t found;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &found);
  for (const int s : kEndingSignals) handleUnlessIgnored(s, endBySignal);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) handleUnlessIgnored(s, endBySignal);
  // A BBS that starts the door with some of them blocked would have it deaf to them: above all
  // to SIGHUP and SIGTERM, which are how a caller's going reaches a door.
  for (const int s : kEndingSignals) sigdelset(&found, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigdelset(&found, s);
  ::sigprocmask(SIG_SETMASK, &found, nullptr);
}

void watchHangUps() {
  if (watching) return;
  watching = true;
  int ends[2];
  // Without it a signal still ends every wait, by EINTR, only not one it lands just before.
  if (leavesRoomFor(2) && ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    pipeRead = ends[0];
    pipeWrite = ends[1];
  }
  // Caught even when the door was started with them ignored: they are how a caller's going
  // reaches a door, and a door that ignored them would hold the node.
  handle(SIGHUP, noteHangUp);
  handle(SIGTERM, noteHangUp);
  ignoreStopSignals();
}

void ignoreStopSignals() {
  static bool ignored = false;
  if (ignored) return;
  ignored = true;
  for (const int s : {SIGTSTP, SIGTTIN, SIGTTOU}) ignore(s);
}

void finishOnEndingSignals() {
  // A fault of the door's own (SIGSEGV and the like) would come again on returning from its
  // handler, and SIGABRT is the door giving up: those end it as ever.
  static constexpr std::array kFaults = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
  const auto finishBy = [](int signal) {
    if (signal == SIGHUP || signal == SIGTERM ||
        std::find(kFaults.begin(), kFaults.end(), signal) != kFaults.end()) {
      return;
    }
    struct sigaction found {};
    if (::sigaction(signal, nullptr, &found) == 0 && found.sa_handler != SIG_IGN) {
      handle(signal, noteFinish);
    }
  };
  for (const int s : kEndingSignals) finishBy(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) finishBy(s);
}

bool finishNoted() { return finished != 0; }

void watchCallerLine(int fd) { watchedLine = fd; }

int callerLine() { return watchedLine; }

int hangUpDescriptor() { return pipeRead; }

void interruptOnHangUp(int fd) { blockingWrites = fd; }

void restoreOnEndingSignal(const LineRestorer* restorer) { restorerToRun.store(restorer); }

void stopRestoringOnEndingSignal(const LineRestorer* restorer) {
  const LineRestorer* expected = restorer;
  restorerToRun.compare_exchange_strong(expected, nullptr);
}

}  // namespace platform
