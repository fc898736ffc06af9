#include <signal.h>

#include <csignal>

#include "driver/line_signals.h"

namespace driver {

namespace {

volatile std::sig_atomic_t signalled = 0;
bool watching = false;
struct sigaction savedHangup {};
struct sigaction savedTerminate {};

extern "C" void noteLineSignal(int /*signal*/) { signalled = 1; }

}  // namespace

void watchLineSignals() {
  if (watching) return;
  struct sigaction action {};
  action.sa_handler = noteLineSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep in poll() must end at once so that the carrier is looked at.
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

}  // namespace driver
