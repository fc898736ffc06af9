#pragma once

#include "platform/signals.h"

namespace platform {

/// A descriptor that becomes readable when SIGHUP or SIGTERM arrives while watched, and stays so:
/// a wait that includes it ends even when the signal lands between a look at hangUpNoted() and
/// the sleep. -1 before watchHangUps().
int hangUpDescriptor();

/// fd is written to by blocking writes, which a signal interrupts; one that lands just before
/// such a write begins makes fd non-blocking, so the write returns at once instead of waiting
/// for room. Only for a description the driver opened itself; -1 forgets it.
void interruptOnHangUp(int fd);

/// From now on every byte the door sent has been delivered (the line is released): an ending
/// signal from outside (SIGINT, SIGQUIT, SIGUSR1, SIGALRM and the like; not SIGHUP or SIGTERM,
/// nor a fault of the door's own such as SIGSEGV) no longer ends the door by itself, but is
/// noted, and the waits left (the -W wait, the connection back's last wait) end at once, so that
/// the run ends with the status it has earned. One the door was started with ignored stays
/// ignored.
void finishOnEndingSignals();

/// True once an ending signal has arrived after finishOnEndingSignals().
bool finishNoted();

/// The caller's line as the driver holds it, from its opening on and, where it outlives the
/// release (a lent descriptor, a connection back), through the door's last wait: a wait outside
/// the line (for a diagnostic to take bytes, the -W wait) ends when it hangs up, as on SIGHUP.
/// -1: none.
void watchCallerLine(int fd);

/// What watchCallerLine() was last given.
int callerLine();

}  // namespace platform
