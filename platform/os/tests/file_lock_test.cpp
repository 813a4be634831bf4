/*
 * Checks that a lock excludes other handles in this process and in others, and ends with release,
 * destruction or the holder's death. The fixture gives each test its own folder and lock path; a
 * helper program acts as the second process and can report by exit code what it found.
 */
#include "kelvarin/os/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kelvarin/os/process.h"

namespace kelvarin::os {
namespace {

namespace fs = std::filesystem;
const fs::path helper = KELVARIN_OS_TEST_HELPER;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvarin-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    lock_path_ = dir_ / "profile.lock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Exit code 0 means the helper got the lock, 3 that it was already held, 4 another failure. -1
  // means the helper could not be run or did not end within 10 seconds.
  int helper_lock_exit() {
    auto result = run_process(helper, {"lock", lock_path_.string()}, {}, std::chrono::seconds(10));
    return result ? result->exit_code : -1;
  }

  fs::path dir_, lock_path_;
};

TEST_F(FileLockTest, SecondOpenInTheSameProcessFailsUntilReleased) {
  auto first = FileLock::acquire(lock_path_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->held());
  EXPECT_EQ(first->path(), lock_path_);
  EXPECT_TRUE(fs::exists(lock_path_));

  auto second = FileLock::acquire(lock_path_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, LockError::AlreadyLocked);

  // Moving keeps the lock; only the last owner's release frees it.
  FileLock moved = std::move(*first);
  // The moved-from lock has given up its descriptor, so its destructor cannot release what moved
  // holds.
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(FileLock::acquire(lock_path_));
  moved.release();
  EXPECT_FALSE(moved.held());

  {
    auto again = FileLock::acquire(lock_path_);
    ASSERT_TRUE(again);
  }
  EXPECT_TRUE(FileLock::acquire(lock_path_)) << "destruction releases the lock";
}

TEST_F(FileLockTest, AnotherProcessCannotTakeAHeldLock) {
  auto lock = FileLock::acquire(lock_path_);
  ASSERT_TRUE(lock);
  EXPECT_EQ(helper_lock_exit(), 3);
  lock->release();
  EXPECT_EQ(helper_lock_exit(), 0);
}

TEST_F(FileLockTest, LockEndsWhenTheHolderIsKilled) {
  const fs::path ready = dir_ / "ready";
  // The helper makes the ready file after taking the lock, so its presence means the lock is held.
  // The loop below sleeps at most 500 times 10 ms, about 5 seconds.
  auto pid = spawn_process(helper, {"hold-lock", lock_path_.string(), ready.string()});
  ASSERT_TRUE(pid) << pid.error().message;
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));

  auto blocked = FileLock::acquire(lock_path_);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, LockError::AlreadyLocked);

  ASSERT_EQ(kill(*pid, SIGKILL), 0);
  // Waiting until the process is reaped ensures its descriptors are closed before the next
  // attempt. SIGKILL is 9, so the code is 137.
  EXPECT_EQ(wait_process(*pid).value(), 128 + SIGKILL);
  EXPECT_TRUE(FileLock::acquire(lock_path_));
}

TEST_F(FileLockTest, ChildrenDoNotKeepTheLockAlive) {
  auto lock = FileLock::acquire(lock_path_);
  ASSERT_TRUE(lock);
  // A child started while the lock is held must not inherit it.
  auto sleeper = spawn_process(helper, {"sleep", "20000"});
  ASSERT_TRUE(sleeper);
  lock->release();
  // With an inherited descriptor the open file description would outlive release(), and the helper
  // would exit with 3 while the sleeper runs.
  EXPECT_EQ(helper_lock_exit(), 0);
  kill(*sleeper, SIGKILL);
  wait_process(*sleeper);
}

TEST_F(FileLockTest, MissingFolderIsAnOpenFailure) {
  auto lock = FileLock::acquire(dir_ / "missing" / "profile.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::OpenFailed);
  EXPECT_NE(lock.error().message.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace kelvarin::os
