#include "driver/gather_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace {

using driver::GatherTimer;
using namespace std::chrono_literals;

// Generous for a loaded machine and for valgrind: the flush is expected in 20 ms.
constexpr auto kFlushBound = 10s;
// Long enough that a flush still arranged would have run.
constexpr auto kQuietWhile = GatherTimer::kGatherTime * 10;

struct CountedTimer {
  std::atomic<int> flushes{0};
  std::unique_ptr<GatherTimer> timer = driver::makeGatherThread([this] { ++flushes; });

  bool awaitFlushes(int n) const {
    const auto deadline = std::chrono::steady_clock::now() + kFlushBound;
    while (flushes.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return flushes.load() >= n;
  }
};

TEST(GatherThread, AnArmedFlushRunsOnceAndThenTheTimerIsQuiet) {
  CountedTimer t;
  t.timer->arm();
  t.timer->arm();  // armed already: still one flush
  EXPECT_TRUE(t.timer->armed());
  ASSERT_TRUE(t.awaitFlushes(1));
  std::this_thread::sleep_for(kQuietWhile);
  EXPECT_EQ(t.flushes.load(), 1);
  EXPECT_FALSE(t.timer->armed());
}

TEST(GatherThread, AFlushTakenBackNeverRunsAndTheNextArmArrangesOneAgain) {
  CountedTimer t;
  t.timer->arm();
  t.timer->cancel();
  // The bytes went a moment ago, whoever moves the rest.
  EXPECT_TRUE(t.timer->armed());
  std::this_thread::sleep_for(kQuietWhile);
  EXPECT_EQ(t.flushes.load(), 0);
  EXPECT_FALSE(t.timer->armed());  // the while is over
  t.timer->arm();
  EXPECT_TRUE(t.awaitFlushes(1));
  t.timer->cancel();  // nothing arranged: nothing to take back
  t.timer->arm();
  EXPECT_TRUE(t.awaitFlushes(2));
}

TEST(GatherThread, NoFlushRunsAfterStopAndArmingAgainStartsAfresh) {
  CountedTimer t;
  t.timer->arm();
  t.timer->stop();
  EXPECT_FALSE(t.timer->armed());
  std::this_thread::sleep_for(kQuietWhile);
  EXPECT_EQ(t.flushes.load(), 0);
  t.timer->arm();  // a port opened again after its release
  EXPECT_TRUE(t.awaitFlushes(1));
}

std::ptrdiff_t threadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

TEST(GatherThread, BytesMarkedSentGatherTheNextBlocksWithoutAThreadOrAFlush) {
  const std::ptrdiff_t before = threadsOfThisProcess();
  CountedTimer t;
  t.timer->markSent();
  EXPECT_TRUE(t.timer->armed());
  EXPECT_EQ(threadsOfThisProcess(), before);  // a door that drains next needs no thread
  std::this_thread::sleep_for(kQuietWhile);
  EXPECT_EQ(t.flushes.load(), 0);
  EXPECT_FALSE(t.timer->armed());
  t.timer->markSent();
  t.timer->arm();  // bytes left gathered still get their flush
  EXPECT_TRUE(t.awaitFlushes(1));
  t.timer->stop();
}

bool awaitThreads(std::ptrdiff_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kFlushBound;
  while (threadsOfThisProcess() != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  return threadsOfThisProcess() == count;
}

TEST(GatherThread, AThreadWoundDownEndsAloneAndTheNextArmStillFlushes) {
  const std::ptrdiff_t before = threadsOfThisProcess();
  CountedTimer t;
  t.timer->arm();
  ASSERT_EQ(threadsOfThisProcess(), before + 1);
  t.timer->windDown();  // the flush arranged is taken back, and the thread ends unasked
  EXPECT_TRUE(awaitThreads(before));
  std::this_thread::sleep_for(kQuietWhile);
  EXPECT_EQ(t.flushes.load(), 0);
  t.timer->arm();  // a thread again
  EXPECT_TRUE(t.awaitFlushes(1));
  t.timer->arm();
  t.timer->windDown();
  t.timer->arm();  // at once: the thread is kept or started again, and the flush still runs
  EXPECT_TRUE(t.awaitFlushes(2));
  t.timer->windDown();
  EXPECT_TRUE(awaitThreads(before));
  t.timer->stop();  // nothing left to wait for
  t.timer->arm();
  EXPECT_TRUE(t.awaitFlushes(3));
  t.timer->stop();
  EXPECT_EQ(threadsOfThisProcess(), before);
}

}  // namespace
