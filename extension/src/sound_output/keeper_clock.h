// The device keeper's clock: microseconds, and waits on them. The library keeps its devices on the
// steady clock. A hand clock moves only when it is told to, so that every wait of the keeper (the
// spacing of reopens, the give-up, the back-off, the device-list check, the probe's holds and delays,
// the late close, shutdown's wait) can be stepped through without sleeping; the threads that wait on
// it are counted, so whoever moves it can tell when they have reached their wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

namespace quillmere {

class KeeperClock {
 public:
  virtual ~KeeperClock() = default;
  virtual int64_t now_us() = 0;
  // Waits until the clock reads until_us. It may return sooner: callers look at what they wait for
  // again and wait once more.
  virtual void wait_until(int64_t until_us) = 0;
  // The main thread's own wait of that long, while the keeper's threads go on.
  virtual void pass(int64_t microseconds) = 0;
  // A keeper thread that waits on the clock is told to it from before it starts until it ends.
  virtual void thread_begins() {}
  virtual void thread_ends() {}
};

// The monotonic clock: its nanoseconds divided by 1000, truncated.
class SteadyKeeperClock final : public KeeperClock {
 public:
  int64_t now_us() override {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 1000;
  }
  void wait_until(int64_t until_us) override {
    const int64_t left = until_us - now_us();
    if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(left));
  }
  void pass(int64_t microseconds) override {
    if (microseconds > 0) std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  }
};

// A clock that stands still until it is moved, or until the main thread waits on it: nothing else can
// move it then, so the main thread's wait moves it itself, a step at a time, and after each step
// lets the keeper's threads run until each of them waits on the clock again or has ended.
class HandClock final : public KeeperClock {
 public:
  explicit HandClock(int64_t start_us) : now_(start_us) {}

  int64_t now_us() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return reading();
  }
  // Returns when the clock has been moved that far, or after a short real while, so that a waiter
  // who also watches something else (a hold's generation, a give-up) sees it change.
  void wait_until(int64_t until_us) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto target = targets_.insert(until_us);
    settled_.notify_all();
    moved_.wait_for(lock, kLookAgain, [&] { return reading() >= until_us; });
    targets_.erase(target);
  }
  void pass(int64_t microseconds) override {
    move(microseconds);
    std::unique_lock<std::mutex> lock(mutex_);
    // Bounded: a thread stuck for real (not on this clock) must not hold the main thread for long.
    // Settled: every keeper thread waits, and none for a time that has come.
    settled_.wait_for(lock, kLongestSettle, [&] {
      return free_ || (static_cast<int32_t>(targets_.size()) >= threads_ &&
                       (targets_.empty() || *targets_.begin() > reading()));
    });
  }
  void thread_begins() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++threads_;
  }
  void thread_ends() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --threads_;
    }
    settled_.notify_all();
  }
  // From now on the clock runs by itself at the steady clock's pace, from where it stands: for
  // threads left waiting on it once no one is left to move it.
  void run_free() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_) return;
      free_ = true;
      offset_ = now_ - steady_.now_us();
    }
    moved_.notify_all();
  }
  // Moves the clock forward (nothing for 0 or less) and wakes its waiters.
  void move(int64_t by_us) {
    if (by_us <= 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (free_) return;
      now_ += by_us;
    }
    moved_.notify_all();
  }
  // Threads inside wait_until now.
  int32_t waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(targets_.size());
  }

 private:
  int64_t reading() { return free_ ? steady_.now_us() + offset_ : now_; }  // under mutex_

  static constexpr auto kLookAgain = std::chrono::milliseconds(2);
  static constexpr auto kLongestSettle = std::chrono::seconds(1);
  std::mutex mutex_;
  std::condition_variable moved_;
  std::condition_variable settled_;
  int64_t now_;
  std::multiset<int64_t> targets_;  // what each thread inside wait_until waits for
  int32_t threads_ = 0;  // keeper threads alive that wait on this clock
  bool free_ = false;
  int64_t offset_ = 0;
  SteadyKeeperClock steady_;
};

}  // namespace quillmere
