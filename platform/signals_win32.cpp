#include "platform/signals_win32.h"

#include <atomic>
#include <csignal>

#include "platform/signals.h"

// Windows has no signals for a console program to catch; it has console control events,
// delivered on a thread of their own. They are mapped onto the door's signal handling:
// - Ctrl-C is SIGINT: the line's modes go back and the door ends as the event ends a program
//   (status 0xC000013A), leaving IN_USE.flg alone;
// - Ctrl-Break, the console window closing, log-off and shut-down are SIGHUP and SIGTERM: once
//   a port is open they are a hang-up (status 100); before that they end the door as Ctrl-C
//   does, with nothing of the line changed.
// A crash (an access violation and the like) puts the line back too, as SIGSEGV does.

namespace platform {

volatile std::sig_atomic_t signals_detail::hungUp = 0;

namespace {

std::atomic<const LineRestorer*> restorerToRun{nullptr};
std::atomic<bool> watching{false};
HANDLE hungUpEvent = nullptr;
HANDLE mainThread = nullptr;
std::atomic<bool> cancelling{false};

void restoreLine() {
  if (const LineRestorer* restorer = restorerToRun.exchange(nullptr)) {
    restorer->restoreInSignalHandler();
  }
}

BOOL WINAPI onControlEvent(DWORD event) {
  const bool hangUp = event != CTRL_C_EVENT;
  if (hangUp && watching.load()) {
    signals_detail::hungUp = 1;
    if (hungUpEvent != nullptr) SetEvent(hungUpEvent);
    if (cancelling.load() && mainThread != nullptr) CancelSynchronousIo(mainThread);
    // The main thread ends the run now, with status 100. Windows ends the process once this
    // returns from a close, log-off or shut-down, so those wait here for it (the system
    // allows about five seconds); a Ctrl-Break needs no waiting.
    if (event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
  }
  restoreLine();
  // Not handled: the default handler ends the process, as the event always did.
  return FALSE;
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* /*exception*/) {
  restoreLine();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void takeOverSignals() {
  // A door started with Ctrl-C ignored (a BBS can start it so) keeps it ignored; the system's
  // handling of it is then off, and the handler is never called for it.
  // The events come on a thread of their own; a hang-up may have to cancel a call of this one.
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(onControlEvent, TRUE);
  SetUnhandledExceptionFilter(onCrash);
}

void ignoreStopSignals() {
  // A Windows console program cannot be stopped by its console: nothing to ignore.
}

void watchHangUps() {
  if (watching.load()) return;
  hungUpEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  watching.store(true);
}

HANDLE hangUpEvent() { return hungUpEvent; }

void cancelOnHangUp(bool on) { cancelling.store(on); }

void restoreOnEndingSignal(const LineRestorer* restorer) { restorerToRun.store(restorer); }

void stopRestoringOnEndingSignal(const LineRestorer* restorer) {
  const LineRestorer* expected = restorer;
  restorerToRun.compare_exchange_strong(expected, nullptr);
}

}  // namespace platform
