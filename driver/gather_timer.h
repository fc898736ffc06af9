#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace driver {

/// Runs the driver's flush a short while after it is asked to, whatever the door does
/// meanwhile: a DOS driver's interrupts keep sending while the program that filled the buffer
/// computes or waits elsewhere, and bytes the stand-in gathers must not wait for the door's
/// next call either.
class GatherTimer {
 public:
  virtual ~GatherTimer() = default;
  /// Arranges one call of the flush about kGatherTime from now, unless one is arranged already.
  /// The driver asks after a call that leaves bytes queued when it knows of no flush arranged.
  virtual void arm() = 0;
  /// True from arm() until the flush is called: bytes were sent or gathered a moment ago.
  [[nodiscard]] virtual bool armed() const = 0;
  /// No flush runs once this returns; one running is waited for. The caller must not hold
  /// what the flush takes.
  virtual void stop() = 0;
  /// The door is about to sleep in the line and moves its bytes itself: the flush arranged is
  /// not needed, and no one need wake for it. armed() stays true, since bytes are on their way;
  /// the next arm() arranges a flush again. A timer that cannot take one back keeps it.
  virtual void cancel() {}
  /// Bytes went to the kernel just now and none wait: armed() is true for about kGatherTime,
  /// so that the next blocks gather, but no flush is arranged, so a door that sends once and
  /// drains never needs the timer's thread. A timer that keeps no clock arms instead.
  virtual void markSent() { arm(); }
  /// The driver moves what is queued itself from here, in a drain, and needs no flush until the
  /// next arm(): the flush arranged is taken back, and a timer whose thread would only wait lets
  /// it end now, so that stop() finds it gone rather than waking it and waiting for its end.
  /// The next arm() keeps the thread if it has not ended yet, or starts one again.
  virtual void windDown() { cancel(); }
  /// True once an arm() is cheap: the timer's thread runs. Until then the driver gathers only
  /// what cannot go at once.
  [[nodiscard]] virtual bool running() const { return true; }

  /// How long gathered bytes may wait: long enough that a door sending lines as fast as it can
  /// fills half a buffer first (a kilobyte takes it well under a millisecond), short enough
  /// that the caller sees a slowly made text line by line, within a tenth of a second on a
  /// loaded machine.
  static constexpr std::chrono::milliseconds kGatherTime{20};
};

/// A GatherTimer that calls flush on a thread of its own, started at the first arm(). The
/// thread takes no signal, so SIGHUP and SIGTERM still interrupt the door's own waits.
std::unique_ptr<GatherTimer> makeGatherThread(std::function<void()> flush);

}  // namespace driver
