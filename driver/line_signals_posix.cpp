#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "driver/line_signals.h"

namespace driver {

namespace {

bool watching = false;
struct sigaction savedHangup {};
struct sigaction savedTerminate {};
// The self-pipe: written by the handler, read by nobody, so that it stays readable. Made once
// and kept for the process's life (a port may be opened again after release).
int pipeRead = -1;
int pipeWrite = -1;
volatile std::sig_atomic_t blockingWrites = -1;

extern "C" void noteLineSignal(int /*signal*/) {
  const int savedErrno = errno;
  line_signals_detail::signalled = 1;
  // Non-blocking: a second signal with the pipe already full changes nothing.
  if (pipeWrite >= 0) (void)::write(pipeWrite, "!", 1);
  const int blocking = blockingWrites;
  if (blocking >= 0) {
    const int flags = ::fcntl(blocking, F_GETFL);
    if (flags >= 0) (void)::fcntl(blocking, F_SETFL, flags | O_NONBLOCK);
  }
  errno = savedErrno;
}

// Signals whose default action ends the door at once, with no exit-time processing: a sysop's
// Ctrl-C at the BBS console, a stray kill. Each gets the line put back first.
constexpr std::array<int, 5> kEndingSignals = {SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
bool endingCaught = false;

// Read inside the handler, so it must be a lock-free atomic.
std::atomic<const LineRestorer*> restorerToRun{nullptr};
static_assert(std::atomic<const LineRestorer*>::is_always_lock_free);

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

// Caught once, for the process's life: with no line registered the handler ends the door just
// as the default action would, so there is nothing to put back when a port is released, and a
// port opened again (or the line abandoned at the end) costs no system calls here.
void catchEndingSignals() {
  if (endingCaught) return;
  endingCaught = true;
  struct sigaction action {};
  action.sa_handler = endBySignal;
  sigemptyset(&action.sa_mask);
  for (const int s : kEndingSignals) sigaddset(&action.sa_mask, s);  // one restore at a time
  action.sa_flags = 0;
  for (const int s : kEndingSignals) {
    // One the door was started with ignored stays ignored: it would not have ended the door.
    struct sigaction found {};
    if (::sigaction(s, nullptr, &found) == 0 && found.sa_handler != SIG_IGN) {
      ::sigaction(s, &action, nullptr);
    }
  }
}

}  // namespace

void watchLineSignals() {
  if (watching) return;
  if (pipeRead < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      pipeRead = ends[0];
      pipeWrite = ends[1];
    }
  }
  struct sigaction action {};
  action.sa_handler = noteLineSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking call anywhere in the door must end at once so that the carrier is
  // looked at.
  action.sa_flags = 0;
  ::sigaction(SIGHUP, &action, &savedHangup);
  ::sigaction(SIGTERM, &action, &savedTerminate);
  catchEndingSignals();
  watching = true;
}

void unwatchLineSignals() {
  if (!watching) return;
  ::sigaction(SIGHUP, &savedHangup, nullptr);
  ::sigaction(SIGTERM, &savedTerminate, nullptr);
  watching = false;
}

volatile std::sig_atomic_t line_signals_detail::signalled = 0;

int lineSignalDescriptor() { return pipeRead; }

void interruptOnLineSignal(int fd) { blockingWrites = fd; }
void restoreOnEndingSignal(const LineRestorer* restorer) { restorerToRun.store(restorer); }

void stopRestoringOnEndingSignal(const LineRestorer* restorer) {
  const LineRestorer* expected = restorer;
  restorerToRun.compare_exchange_strong(expected, nullptr);
}

}  // namespace driver
