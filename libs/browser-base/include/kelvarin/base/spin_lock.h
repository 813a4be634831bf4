// A lock for a few stores at a time that two threads hardly ever want at
// once, taken on every request a page makes: one exchange to take it and a
// plain store to give it back, both inline, where a mutex makes two calls
// into the C library and two exchanges. A thread that finds it taken for
// long (its holder was preempted) yields rather than spins its time away.
#pragma once

#include <atomic>
#include <thread>

namespace kelvarin::base {

class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() {
    while (taken_.test_and_set(std::memory_order_acquire)) {
      // Wait on plain loads, not exchanges, so that the holder's cache
      // line is not pulled back and forth.
      for (int spins = 0; taken_.test(std::memory_order_relaxed); ++spins)
        if (spins >= 64) std::this_thread::yield();
    }
  }
  bool try_lock() { return !taken_.test_and_set(std::memory_order_acquire); }
  void unlock() { taken_.clear(std::memory_order_release); }

 private:
  std::atomic_flag taken_;
};

}  // namespace kelvarin::base
