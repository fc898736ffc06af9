#pragma once

#include <windows.h>

namespace platform {

/// A manual-reset event that is set when a console control event that counts as a hang-up
/// (Ctrl-Break, the console closing, log-off, shut-down) arrives while hang-ups are watched,
/// and stays set: a wait that includes it ends even when the event lands between a look at
/// hangUpNoted() and the wait. Null before watchHangUps().
HANDLE hangUpEvent();

}  // namespace platform
