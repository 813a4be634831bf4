// A lock for a few stores at a time that two threads hardly ever want at
// once, taken on every request a page makes: one exchange to take it and a
// plain store to give it back, where a mutex makes two calls into the C
// library and two exchanges. A thread that finds it taken for long (its
// holder was preempted) yields rather than spins its time away.
#pragma once

#include <pthread.h>
#include <sched.h>

namespace kelvarin::base {

class SpinLock {
 public:
  SpinLock() { pthread_spin_init(&lock_, PTHREAD_PROCESS_PRIVATE); }
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;
  ~SpinLock() { pthread_spin_destroy(&lock_); }

  void lock() {
    for (int tries = 0; pthread_spin_trylock(&lock_) != 0; ++tries)
      if (tries >= 64) sched_yield();
  }
  bool try_lock() { return pthread_spin_trylock(&lock_) == 0; }
  void unlock() { pthread_spin_unlock(&lock_); }

 private:
  pthread_spinlock_t lock_;
};

}  // namespace kelvarin::base
