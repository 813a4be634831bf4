/*
 * Runs background jobs on detached threads and keeps a job's exception from ending the program.
 * launch_job wraps the body in a catch-all and gives it to the configured starter, or to
 * start_detached_thread when none is set. That one passes name and body to run_thread in a heap
 * record. A failure inside a job goes to the failure hook, while a failed start is returned to the
 * caller.
 */
#include "common/worker_jobs.h"

#include <pthread.h>

#include "kelvarin/engine/stability_log.h"

namespace kelvarin::app {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* run_thread(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

bool start_detached_thread(std::string_view name, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kJobStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Linux allows 16 bytes for a thread name with its terminator; a longer one would be refused,
  // not cut.
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name.substr(0, 15)), std::move(body)});
  pthread_t thread;
  const int made = pthread_create(&thread, &attr, run_thread, start.get());
  pthread_attr_destroy(&attr);
  // No thread took the record, so the unique_ptr still owns and frees it.
  if (made != 0) return false;
  start.release();  // the thread owns it now
  return true;
}

std::expected<void, std::string> launch_job(const WorkerShared& workers, std::string_view name,
                                            std::function<void()> body) {
  auto guarded = [body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) { engine::report_failed_invariant(e.what()); } catch (...) {
      engine::report_failed_invariant("worker job failed");
    }
  };
  const ThreadStarter& start = workers.start_thread ? workers.start_thread : ThreadStarter(start_detached_thread);
  if (!start(name, std::move(guarded))) return std::unexpected(std::string(kJobStartFailed));
  return {};
}

}  // namespace kelvarin::app
