#pragma once

#include <atomic>
#include <cstdint>

namespace driver {

/// The lock between the door's calls into a line and the gather timer's flush. The door takes
/// it in every call, so a free lock costs one atomic instruction to take and one to give back,
/// with no system call. A thread that finds it held sleeps in the kernel until it is let go,
/// never spinning. The flush only tries it: finding it held, it leaves a mark, and the holder
/// learns from unlock() that a flush was turned away and must be arranged again.
class LineLock {
 public:
  /// Takes the lock, sleeping while another thread holds it.
  void lock() {
    std::uint32_t expected = kFree;
    if (!word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      lockContended();
    }
  }

  /// Takes the lock when it is free, and changes nothing when it is not: for a holder that then
  /// goes the way of lock().
  [[nodiscard]] bool takeIfFree() {
    std::uint32_t expected = kFree;
    return word_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }

  /// Takes the lock when it is free; else marks it as refused and returns false.
  [[nodiscard]] bool tryLock() {
    std::uint32_t seen = word_.load(std::memory_order_relaxed);
    for (;;) {
      // A free lock carries no marks: they are cleared as it is let go.
      if (seen == kFree) {
        if (word_.compare_exchange_weak(seen, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
          return true;
        }
        continue;
      }
      if ((seen & kRefused) != 0) return false;
      // Release: what the refused thread did before it tried is the holder's to see.
      if (word_.compare_exchange_weak(seen, seen | kRefused, std::memory_order_release,
                                      std::memory_order_relaxed)) {
        return false;
      }
    }
  }

  /// Lets go of the lock; true when a tryLock() was refused while it was held.
  [[nodiscard]] bool unlock() {
    std::uint32_t was = 0;
    return !release(was) && settle(was);
  }

  /// unlock() in two steps, for a holder whose common path makes no call: lets go of the lock
  /// and is true when it was only held; else settle(was) does the rest.
  [[nodiscard]] bool release(std::uint32_t& was) {
    was = word_.exchange(kFree, std::memory_order_acq_rel);
    return was == kHeld;
  }

  /// The rest of an unlock() whose release() found marks in was: wakes a sleeper; true when a
  /// tryLock() was refused while the lock was held.
  [[nodiscard]] bool settle(std::uint32_t was) {
    if ((was & kSleeper) != 0) wakeSleeper();
    return (was & kRefused) != 0;
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kSleeper = 2;  // a thread sleeps, or slept, in lock()
  static constexpr std::uint32_t kRefused = 4;  // a tryLock() found the lock held

  /// Marks the lock as slept on and sleeps until it is free, then takes it.
  void lockContended();
  void wakeSleeper();

  std::atomic<std::uint32_t> word_{kFree};
};

}  // namespace driver
