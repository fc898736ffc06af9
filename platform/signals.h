#pragma once

#include <csignal>

namespace platform {

/// A line that must be put back as it was found when a signal ends the door.
class LineRestorer {
 public:
  /// Puts the line's modes back as found. Runs inside a signal handler: it may make
  /// async-signal-safe calls only, and must not take long.
  virtual void restoreInSignalHandler() const noexcept = 0;

 protected:
  LineRestorer() = default;
  LineRestorer(const LineRestorer&) = default;
  LineRestorer& operator=(const LineRestorer&) = default;
  ~LineRestorer() = default;
};

/// Takes over the process's signals, first thing in main, before anything the BBS owns is
/// changed. SIGPIPE and SIGXFSZ are ignored: a write to a reader that has gone, or past the file
/// size limit, then fails as a full disk does. Every other catchable signal whose default action
/// ends the process (SIGHUP and SIGTERM until watchHangUps()) puts back the line registered with
/// restoreOnEndingSignal(), if any, and then ends the door by the same signal, on a stack of its
/// own so that a stack overflow is covered too. One the door was started with ignored stays
/// ignored; one it was started with blocked is unblocked.
void takeOverSignals();

/// From now on, for the rest of the run, SIGTSTP, SIGTTIN and SIGTTOU are ignored: a door stopped
/// with a line in its hands would hold the node, deaf to the BBS's SIGTERM, until someone sent
/// SIGCONT. For the moment before the first change to a line.
void ignoreStopSignals();

/// From now on, for the rest of the run: SIGHUP (the BBS or the tty hanging up) and SIGTERM (the
/// BBS telling a lingering door to go) are a hang-up, which the door ends on as on a lost carrier
/// (status 100, IN_USE.flg removed), where it next looks; blocking calls they interrupt return
/// early. The stop signals are ignored too.
void watchHangUps();

/// True once SIGHUP or SIGTERM has arrived while watched.
inline bool hangUpNoted();

namespace signals_detail {
// Set by the handler; read at every status call.
extern volatile std::sig_atomic_t hungUp;
}  // namespace signals_detail

inline bool hangUpNoted() { return signals_detail::hungUp != 0; }

/// Makes restorer the line that an ending signal puts back, in place of any other.
void restoreOnEndingSignal(const LineRestorer* restorer);
/// No line is put back any more, when restorer is the one registered.
void stopRestoringOnEndingSignal(const LineRestorer* restorer);

}  // namespace platform
