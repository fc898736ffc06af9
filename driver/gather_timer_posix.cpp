#include <pthread.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "driver/gather_timer.h"

namespace driver {

namespace {

// A timer descriptor rather than a timed wait on a condition: a flush taken back (the door
// sleeping in the line) costs one system call and wakes no thread, so a paced door's sleeps
// are its only wake-ups.
class GatherThread final : public GatherTimer {
 public:
  explicit GatherThread(std::function<void()> flush) : flush_(std::move(flush)) {}
  ~GatherThread() override {
    stop();
    if (timer_ >= 0) ::close(timer_);
  }
  GatherThread(const GatherThread&) = delete;
  GatherThread& operator=(const GatherThread&) = delete;

  void arm() override {
    // Armed already: the common case, with no lock and no system call.
    if (armed_.load(std::memory_order_acquire) && due_.load(std::memory_order_relaxed)) return;
    const std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    if (ending_) keepOrEndThread();
    if (!started_ && !start()) return;
    if (!due_.load(std::memory_order_relaxed)) {
      setTimer(std::chrono::nanoseconds(kGatherTime).count());
      until_.store(nowNs() + std::chrono::nanoseconds(kGatherTime).count(),
                   std::memory_order_relaxed);
    }
    armed_.store(true, std::memory_order_release);
  }

  // A flush taken back leaves the bytes on their way until the while would have ended.
  [[nodiscard]] bool armed() const override {
    if (!armed_.load(std::memory_order_acquire)) return false;
    return due_.load(std::memory_order_relaxed) || nowNs() < until_.load(std::memory_order_relaxed);
  }

  void cancel() override {
    if (!due_.load(std::memory_order_relaxed)) return;
    const std::lock_guard<std::mutex> hold(mutex_);
    if (due_.load(std::memory_order_relaxed)) setTimer(0);
  }

  // No lock: a flush the thread runs meanwhile only ends the while early, which costs at most
  // one block sent at once rather than gathered.
  void markSent() override {
    if (due_.load(std::memory_order_relaxed)) return;  // the arranged flush covers the while
    until_.store(nowNs() + std::chrono::nanoseconds(kGatherTime).count(),
                 std::memory_order_relaxed);
    armed_.store(true, std::memory_order_release);
  }

  void windDown() override {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!started_ || stopping_ || ending_) {
      if (due_.load(std::memory_order_relaxed)) setTimer(0);
      return;
    }
    ending_ = true;
    // At once, with no flush arranged: the thread wakes, sees ending_ and ends.
    setTimer(1);
    due_.store(false, std::memory_order_relaxed);
  }

  // Read by the door's thread only, which is the one that starts the timer's.
  [[nodiscard]] bool running() const override { return started_; }

  void stop() override {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
      // At once: the thread sees stopping_ and ends; one that has ended needs no wake-up.
      if (started_ && !ended_) setTimer(1);
    }
    if (started_) {
      ::pthread_join(thread_, nullptr);
      started_ = false;
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    if (timer_ >= 0) setTimer(0);
    stopping_ = false;
    ending_ = false;
    ended_ = false;
    armed_.store(false, std::memory_order_release);
  }

 private:
  static std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Under mutex_. nanoseconds 0 takes the flush back; due_ says whether one is arranged.
  void setTimer(std::int64_t nanoseconds) {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    ::timerfd_settime(timer_, 0, &when, nullptr);
    due_.store(nanoseconds != 0, std::memory_order_relaxed);
  }

  // The new thread inherits the signal mask: with every signal blocked there, the kernel
  // delivers them to the door's own thread, whose waits they must end. A plain POSIX thread,
  // because std::thread frees its start state on the new thread, and that first free makes the
  // C library set up a heap of its own for a thread that otherwise never allocates.
  bool start() {
    if (timer_ < 0) timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer_ < 0) return false;
    sigset_t all;
    sigset_t found;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &found);
    started_ = ::pthread_create(&thread_, nullptr, &GatherThread::runThread, this) == 0;
    ::pthread_sigmask(SIG_SETMASK, &found, nullptr);
    return started_;
  }

  // Under mutex_, after a windDown(): a thread that has not ended yet is kept, one that has is
  // joined, so that the caller starts another. A kept thread may have read the wake-up meant to
  // end it already, and then runs the flush now arranged at once: early, which only sends the
  // gathered bytes sooner.
  void keepOrEndThread() {
    ending_ = false;
    if (!ended_) return;
    ended_ = false;
    ::pthread_join(thread_, nullptr);  // it has left its loop: this waits for nothing else
    started_ = false;
  }

  static void* runThread(void* timer) {
    static_cast<GatherThread*>(timer)->run();
    return nullptr;
  }

  void run() {
    for (;;) {
      // Sleeps until the timer runs out; a flush taken back meanwhile never ends the read.
      std::uint64_t expirations = 0;
      const ssize_t n = ::read(timer_, &expirations, sizeof expirations);
      std::unique_lock<std::mutex> hold(mutex_);
      if (stopping_) return;
      if (ending_) {
        ended_ = true;
        return;
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) return;  // no timer to sleep on
      // Taken back or set anew just as it ran out: nothing is due yet.
      if (n <= 0 || !due_.load(std::memory_order_relaxed)) continue;
      due_.store(false, std::memory_order_relaxed);
      armed_.store(false, std::memory_order_release);
      hold.unlock();
      flush_();
    }
  }

  std::function<void()> flush_;
  std::mutex mutex_;
  std::atomic<bool> armed_{false};
  // A flush is arranged (the timer runs). Written under mutex_; read outside it only to skip
  // work that is already done.
  std::atomic<bool> due_{false};
  std::atomic<std::int64_t> until_{0};  // when the last arranged while ends, on the steady clock
  bool stopping_ = false;
  // windDown() asked the thread to end, and it has: both under mutex_, and cleared by the next
  // arm() or stop().
  bool ending_ = false;
  bool ended_ = false;
  int timer_ = -1;
  pthread_t thread_{};
  // thread_ runs. Written by the door's thread only; the timer's thread reads it (in arm())
  // only while it runs, when it stays true.
  bool started_ = false;
};

}  // namespace

std::unique_ptr<GatherTimer> makeGatherThread(std::function<void()> flush) {
  return std::make_unique<GatherThread>(std::move(flush));
}

}  // namespace driver
