#pragma once

#include <csignal>

namespace driver {

/// Watches SIGHUP (the BBS or the tty hanging up) and SIGTERM (the BBS telling a lingering door
/// to go) while a port is open: either makes the carrier count as lost at the next status call,
/// so the run ends the way a lost carrier ends it. Blocking calls they interrupt return early;
/// they are never blocked, so waits elsewhere in the door are interrupted by them too.
/// SIGINT, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM, unless the door was started with them ignored,
/// put the registered line back as it was found and then end the door by the same signal.
/// These two because they are how a caller's going reaches a door: the kernel hangs up the tty
/// of a dropped line, and a BBS ends a node's door with SIGHUP or SIGTERM; a gone caller ends
/// the run as a lost carrier does (status 100, IN_USE.flg removed), which the BBS already reads.
void watchLineSignals();
/// SIGHUP and SIGTERM back to the dispositions found, once no port is open. The ending signals
/// stay caught: with no line registered they end the door as their default action does.
void unwatchLineSignals();
/// True once SIGHUP or SIGTERM has arrived while watched.
inline bool lineSignalled();

namespace line_signals_detail {
// Set by the handler; read at every status call, so the look is inline.
extern volatile std::sig_atomic_t signalled;
}  // namespace line_signals_detail

inline bool lineSignalled() { return line_signals_detail::signalled != 0; }

/// A descriptor that becomes readable when SIGHUP or SIGTERM arrives while watched, and stays
/// so: a driver's wait includes it, so a signal that lands between looking at lineSignalled()
/// and going to sleep still ends the sleep. -1 before the first watchLineSignals().
int lineSignalDescriptor();
/// fd is written to by blocking writes, which a signal interrupts; one that lands just before
/// such a write begins makes fd non-blocking, so the write returns at once instead of waiting
/// for room. Only for a description the driver opened itself; -1 forgets it.
void interruptOnLineSignal(int fd);

/// A line that must be put back as it was found when a signal ends the door.
class LineRestorer {
 public:
  /// Puts the line's modes and flags back as found. Runs inside a signal handler: it may make
  /// async-signal-safe calls only, and must not take long.
  virtual void restoreInSignalHandler() const noexcept = 0;

 protected:
  LineRestorer() = default;
  LineRestorer(const LineRestorer&) = default;
  LineRestorer& operator=(const LineRestorer&) = default;
  ~LineRestorer() = default;
};

/// Makes restorer the line that an ending signal puts back, in place of any other.
void restoreOnEndingSignal(const LineRestorer* restorer);
/// No line is put back any more, when restorer is the one registered.
void stopRestoringOnEndingSignal(const LineRestorer* restorer);

}  // namespace driver
