#include "platform/signals.h"
#include "platform/system_dos.h"

// DOS has no signals. What ends a DOS program from outside is Ctrl-C or Ctrl-Break at the local
// keyboard, which DOS reports through INT 23h: the door takes that vector, so that neither key
// ends it halfway through a caller's message, and gives it back as it ends.

namespace platform {

volatile std::sig_atomic_t signals_detail::hungUp = 0;

void takeOverSignals() { dos::takeBreakVector(); }

void ignoreStopSignals() {
  // Nothing can stop a DOS program and let it go on later.
}

void watchHangUps() {
  // No BBS tells a DOS door to go: the carrier is the only hang-up, and the link watches it.
}

void restoreOnEndingSignal(const LineRestorer* /*restorer*/) {
  // The FOSSIL driver keeps the line's settings; the door changes none of them.
}

void stopRestoringOnEndingSignal(const LineRestorer* /*restorer*/) {}

}  // namespace platform
