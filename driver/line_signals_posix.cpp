#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "driver/line_signals.h"

namespace driver {

namespace {

volatile std::sig_atomic_t signalled = 0;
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
  signalled = 1;
  // Non-blocking: a second signal with the pipe already full changes nothing.
  if (pipeWrite >= 0) (void)::write(pipeWrite, "!", 1);
  const int blocking = blockingWrites;
  if (blocking >= 0) {
    const int flags = ::fcntl(blocking, F_GETFL);
    if (flags >= 0) (void)::fcntl(blocking, F_SETFL, flags | O_NONBLOCK);
  }
  errno = savedErrno;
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
  watching = true;
}

void unwatchLineSignals() {
  if (!watching) return;
  ::sigaction(SIGHUP, &savedHangup, nullptr);
  ::sigaction(SIGTERM, &savedTerminate, nullptr);
  watching = false;
}

bool lineSignalled() { return signalled != 0; }

int lineSignalDescriptor() { return pipeRead; }

void interruptOnLineSignal(int fd) { blockingWrites = fd; }

}  // namespace driver
