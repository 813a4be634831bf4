/*
 * Checks how background jobs are launched: which thread they run on, how an outcome or a thrown
 * error comes back through a channel, what a refused start returns, and that the launcher does not
 * wait for the job. The reporting tests raise a shared busy flag before the launch and expect it
 * lowered in the end. They take the result from the channel first and then poll the flag, so they
 * do not depend on the flag falling before the result arrives.
 */
#include "common/worker_jobs.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  bool ok = false;
  std::string text;
};

// Waits (in the test, never in the browser) until the channel has a value.
template <class T>
std::optional<T> receive_within(Channel<T>& channel, std::chrono::milliseconds limit) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait. A
  // limit of zero returns nullopt without looking at the channel.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (auto v = channel.try_receive()) return v;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

TEST(WorkerJobs, AJobRunsOnItsOwnNamedThreadAndReportsThroughTheChannel) {
  WorkerShared workers;
  std::atomic<int> repaints{0};
  workers.repaint = [&] { ++repaints; };
  auto busy = std::make_shared<std::atomic<bool>>(true);
  auto results = std::make_shared<Channel<Outcome>>();
  const auto caller = std::this_thread::get_id();
  std::thread::id worker;
  std::string name;
  ASSERT_TRUE((launch_reporting_job<Outcome>(
      workers, "shield-scan", busy, results,
      [&] {
        // The test reads worker and name only after the result has arrived, so the job has to fill
        // both before it returns.
        worker = std::this_thread::get_id();
        // Linux thread names hold at most 15 characters and a terminator, so 16 bytes fit any of
        // them.
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        return Outcome{true, "done"};
      },
      [](std::string e) {
        return Outcome{false, e};
      })));
  auto got = receive_within(*results, 5000ms);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ok);
  EXPECT_NE(worker, caller);
  EXPECT_EQ(name, "shield-scan");
  // The result may be seen before the flag falls or the repaint is asked for, so this polls for
  // both, for at least a second (500 times 2 ms).
  for (int i = 0; i < 500 && (busy->load() || repaints.load() == 0); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(busy->load());
  EXPECT_EQ(repaints.load(), 1);
}

TEST(WorkerJobs, AFailingJobLowersItsBusyFlagAndSendsAnError) {
  WorkerShared workers;
  auto busy = std::make_shared<std::atomic<bool>>(true);
  auto results = std::make_shared<Channel<Outcome>>();
  ASSERT_TRUE((launch_reporting_job<Outcome>(
      workers, "", busy, results, []() -> Outcome { throw std::runtime_error("disk gone"); },
      [](std::string e) {
        return Outcome{false, e};
      })));
  auto got = receive_within(*results, 5000ms);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->text, "disk gone");
  for (int i = 0; i < 500 && busy->load(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(busy->load()) << "a later job of the same kind would be refused until restart";
}

TEST(WorkerJobs, AThreadThatCannotStartIsASentenceAndLowersTheFlag) {
  WorkerShared workers;
  // No real part fails to start a thread on demand; this starter does.
  workers.start_thread = [](std::string_view, std::function<void()>) { return false; };
  auto busy = std::make_shared<std::atomic<bool>>(true);
  auto results = std::make_shared<Channel<Outcome>>();
  auto started = launch_reporting_job<Outcome>(
      workers, "", busy, results,
      [] {
        return Outcome{true, ""};
      },
      [](std::string e) {
        return Outcome{false, e};
      });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kJobStartFailed);
  EXPECT_FALSE(busy->load());
  // A refused start is told through the return value alone; no error outcome is put in the channel
  // as well.
  EXPECT_FALSE(results->try_receive());
}

TEST(WorkerJobs, TheLauncherNeverWaitsForTheJob) {
  WorkerShared workers;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(launch_job(workers, "", [&] {
    // The predicate lets the job go on even if release was set before it reached the wait, so an
    // early notify is not lost.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  }));
  // The job cannot end before release is set below, so a launcher that waited for it would hang
  // above and never get here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  std::this_thread::sleep_for(20ms);  // let the job leave before its state goes
}

}  // namespace
}  // namespace kelvarin::app
