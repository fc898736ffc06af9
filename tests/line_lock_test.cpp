// The lock between the door's calls and the gather timer's flush.

#include "driver/line_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using driver::LineLock;
using namespace std::chrono_literals;

TEST(LineLock, ATryTurnedAwayIsReportedOnceToTheHolder) {
  LineLock lock;
  lock.lock();
  EXPECT_FALSE(lock.tryLock());
  EXPECT_FALSE(lock.tryLock());  // a second try changes nothing
  EXPECT_TRUE(lock.unlock());
  ASSERT_TRUE(lock.tryLock());  // free again, with the mark gone
  EXPECT_FALSE(lock.unlock());
  lock.lock();
  EXPECT_FALSE(lock.unlock());  // nobody tried meanwhile
}

TEST(LineLock, AThreadThatFindsItHeldSleepsUntilItIsLetGo) {
  LineLock lock;
  ASSERT_TRUE(lock.tryLock());
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    lock.lock();
    taken = true;
    (void)lock.unlock();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(taken.load());
  EXPECT_FALSE(lock.unlock());
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(lock.tryLock());  // and the waiter let it go in turn
  EXPECT_FALSE(lock.unlock());
}

TEST(LineLock, KeepsTwoThreadsApartUnderContention) {
  // One thread takes the lock as the door does, the other only tries, as the flush does; each
  // counts what it did while holding it. A lock that let both in would lose counts.
  LineLock lock;
  long counted = 0;
  long tries = 0;
  long refusals = 0;
  constexpr long kRounds = 20000;
  std::thread flusher([&] {
    for (long i = 0; i < kRounds; ++i) {
      if (!lock.tryLock()) continue;
      ++counted;
      ++tries;
      (void)lock.unlock();
    }
  });
  for (long i = 0; i < kRounds; ++i) {
    lock.lock();
    ++counted;
    if (lock.unlock()) ++refusals;
  }
  flusher.join();
  EXPECT_EQ(counted, kRounds + tries);
  EXPECT_LE(refusals, kRounds - tries);
}

}  // namespace
