#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "driver/line_lock.h"

namespace driver {

namespace {

// The word itself is what the kernel compares and sleeps on.
std::uint32_t* address(std::atomic<std::uint32_t>& word) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

void LineLock::lockContended() {
  std::uint32_t seen = word_.load(std::memory_order_relaxed);
  for (;;) {
    if (seen == kFree) {
      // Taken with the sleeper mark: others may still sleep, and the next unlock wakes one.
      if (word_.compare_exchange_weak(seen, kHeld | kSleeper, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if ((seen & kSleeper) == 0) {
      if (!word_.compare_exchange_weak(seen, seen | kSleeper, std::memory_order_relaxed)) {
        continue;
      }
      seen |= kSleeper;
    }
    // Returns at once when the word is no longer what was seen; a wake or a signal ends it too.
    ::syscall(SYS_futex, address(word_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    seen = word_.load(std::memory_order_relaxed);
  }
}

void LineLock::wakeSleeper() {
  ::syscall(SYS_futex, address(word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace driver
