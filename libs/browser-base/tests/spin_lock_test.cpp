#include "kelvarin/base/spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvarin::base {
namespace {

// Four threads add to a plain counter and to a pair that must stay equal:
// a lock that let two in at once loses additions or is seen half written.
TEST(SpinLock, LetsOneThreadInAtATime) {
  SpinLock lock;
  long count = 0, first = 0, second = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        std::lock_guard hold(lock);
        ++count;
        ++first;
        if (first != second + 1) torn = true;
        ++second;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 200000);
  EXPECT_FALSE(torn.load());
}

// A holder that is slow to give the lock back (preempted, or at work under
// it) keeps the others out until it does, and they get in after.
TEST(SpinLock, WaitsForAHolderThatTakesItsTime) {
  SpinLock lock;
  lock.lock();
  EXPECT_FALSE(lock.try_lock());
  std::atomic<bool> in{false};
  std::thread waiter([&] {
    std::lock_guard hold(lock);
    in = true;
  });
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(in.load());
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(in.load());
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace kelvarin::base
