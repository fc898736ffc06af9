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

}  // namespace platform
