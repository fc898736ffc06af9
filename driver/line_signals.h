#pragma once

namespace driver {

/// Watches SIGHUP (the BBS or the tty hanging up) and SIGTERM (the BBS telling a lingering door
/// to go) while a port is open: either makes the carrier count as lost at the next status call,
/// so the run ends the way a lost carrier ends it. Blocking calls they interrupt return early.
void watchLineSignals();
/// Back to the dispositions found, once no port is open.
void unwatchLineSignals();
/// True once SIGHUP or SIGTERM has arrived while watched.
bool lineSignalled();

}  // namespace driver
