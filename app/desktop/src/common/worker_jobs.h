// Worker jobs: each runs on a thread of its own (2 MiB of stack, named when
// asked), is never joined, and hands its outcome back through a channel or
// a guarded slot, then asks for a repaint. The UI thread never waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::app {

inline constexpr std::size_t kJobStackBytes = 2 * 1024 * 1024;
inline constexpr std::string_view kJobStartFailed = "The background task could not be started.";

// Any number of senders, one receiver (the UI thread) that never blocks.
template <class T>
class Channel {
 public:
  void send(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
  }
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;  // held only for a push or a pop
  std::deque<T> items_;
};

// Lowers a busy flag when the job's body leaves, however it leaves.
class BusyGuard {
 public:
  explicit BusyGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() {
    if (flag_) flag_->store(false);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// How a job thread is started; replaced in tests to make the start fail.
using ThreadStarter = std::function<bool(std::string_view name, std::function<void()> body)>;
// A detached pthread with kJobStackBytes of stack, named (at most 15 bytes).
bool start_detached_thread(std::string_view name, std::function<void()> body);

struct WorkerShared {
  ThreadStarter start_thread = start_detached_thread;
  std::function<void()> repaint;  // asks the window for a frame at once
};

// Starts `body` on its own thread; a failure inside it is logged through the
// failure hook and ends only that job. Returns kJobStartFailed when the
// thread could not be started (the caller shows it as the status line).
std::expected<void, std::string> launch_job(const WorkerShared& workers, std::string_view name,
                                            std::function<void()> body);

// A job that reports one Result: on success body's value, on any failure
// inside the body `failed(message)`; the busy flag (raised by the caller)
// is lowered either way, then the window is asked for a frame. When the
// thread cannot start the flag is lowered at once and the error returned.
template <class Result>
std::expected<void, std::string> launch_reporting_job(const WorkerShared& workers, std::string_view name,
                                                      std::shared_ptr<std::atomic<bool>> busy,
                                                      std::shared_ptr<Channel<Result>> results,
                                                      std::function<Result()> body,
                                                      std::function<Result(std::string)> failed) {
  auto repaint = workers.repaint;
  auto started =
      launch_job(workers, name, [busy, results, body = std::move(body), failed = std::move(failed), repaint]() mutable {
        {
          BusyGuard guard(busy);
          try {
            results->send(body());
          } catch (const std::exception& e) { results->send(failed(e.what())); } catch (...) {
            results->send(failed("unknown failure"));
          }
        }
        if (repaint) repaint();
      });
  if (!started && busy) busy->store(false);
  return started;
}

}  // namespace kelvarin::app
