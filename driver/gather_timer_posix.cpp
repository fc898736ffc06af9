#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "driver/gather_timer.h"

namespace driver {

namespace {

class GatherThread final : public GatherTimer {
 public:
  explicit GatherThread(std::function<void()> flush) : flush_(std::move(flush)) {}
  ~GatherThread() override { stop(); }
  GatherThread(const GatherThread&) = delete;
  GatherThread& operator=(const GatherThread&) = delete;

  void arm() override {
    // Armed already: the common case, with no lock and no system call.
    if (armed_.load(std::memory_order_acquire)) return;
    const std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return;
    armed_.store(true, std::memory_order_release);
    if (!thread_.joinable()) {
      start();
    } else {
      wake_.notify_one();
    }
  }

  [[nodiscard]] bool armed() const override { return armed_.load(std::memory_order_acquire); }

  void stop() override {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    const std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = false;
    armed_.store(false, std::memory_order_release);
  }

 private:
  // The new thread inherits the signal mask: with every signal blocked there, the kernel
  // delivers them to the door's own thread, whose waits they must end.
  void start() {
    sigset_t all;
    sigset_t found;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &found);
    thread_ = std::thread([this] { run(); });
    ::pthread_sigmask(SIG_SETMASK, &found, nullptr);
  }

  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || armed_.load(std::memory_order_acquire); });
      if (stopping_) return;
      if (wake_.wait_for(hold, kGatherTime, [this] { return stopping_; })) return;
      armed_.store(false, std::memory_order_release);
      hold.unlock();
      flush_();
      hold.lock();
    }
  }

  std::function<void()> flush_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> armed_{false};
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<GatherTimer> makeGatherThread(std::function<void()> flush) {
  return std::make_unique<GatherThread>(std::move(flush));
}

}  // namespace driver
