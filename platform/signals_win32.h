#pragma once

#include <windows.h>

namespace platform {

/// A manual-reset event that is set when a console control event that counts as a hang-up
/// (Ctrl-Break, the console closing, log-off, shut-down) arrives while hang-ups are watched,
/// and stays set: a wait that includes it ends even when the event lands between a look at
/// hangUpNoted() and the wait. Null before watchHangUps().
HANDLE hangUpEvent();

/// While on, a hang-up cancels the blocking call the main thread is in (a write to a serial
/// port lent without overlapped I/O), so that it returns at once, as a signal ends a blocking
/// write on Linux.
void cancelOnHangUp(bool on);

}  // namespace platform
