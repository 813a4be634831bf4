#include "kelvarin/engine/stability_log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "kelvarin/base/time.h"

namespace kelvarin::engine {
namespace {

namespace fs = std::filesystem;

void append_whole(const fs::path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void watchdog(std::weak_ptr<StabilityLog> weak, DiagnosticsOptions options) {
  pthread_setname_np(pthread_self(), "ui-watchdog");
  for (;;) {
    if (options.sleep)
      options.sleep(options.watchdog_interval);
    else
      std::this_thread::sleep_for(options.watchdog_interval);
    auto log = weak.lock();
    if (!log) return;
    std::optional<Activity> current;
    {
      std::lock_guard lock(log->current_mutex);
      current = log->current;
    }
    if (!current) continue;
    uint64_t ms = elapsed_ms(current->started, log->now());
    if (ms > static_cast<uint64_t>(options.stall_threshold.count()))
      write_stability_line(*log, "UI stall: " + std::string(current->label) + ", " + std::to_string(ms) + " ms");
  }
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
FailureHook& hook_slot() {  // guarded by hook_mutex()
  static FailureHook hook = [](std::string_view description) {
    std::fprintf(stderr, "Panic: %.*s\n", static_cast<int>(description.size()), description.data());
  };
  return hook;
}

std::string stack_trace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out;
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    if (!out.empty()) out += '\n';
    out += "  at ";
    out += names ? names[i] : "?";
  }
  std::free(names);
  return out;
}

}  // namespace

std::shared_ptr<StabilityLog> start_diagnostics(const std::optional<std::filesystem::path>& profile_folder,
                                                DiagnosticsOptions options) {
  auto log = std::make_shared<StabilityLog>();
  if (options.clock) log->now = options.clock;
  if (!profile_folder) return log;
  std::error_code ec;
  fs::path folder = *profile_folder / "diagnostics";
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return log;
  log->path = folder / "stability.log";
  try {
    std::thread(watchdog, std::weak_ptr<StabilityLog>(log), options).detach();
  } catch (const std::system_error&) {
    // The log works without its watchdog.
  }
  write_stability_line(*log, "Browser started; local timing and crash diagnostics enabled");
  return log;
}

void write_stability_line(StabilityLog& log, std::string_view text) {
  if (!log.path) return;
  std::unique_lock lock(log.write_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  int64_t seconds = kelvarin::base::unix_seconds_now();
  if (seconds < 0) seconds = 0;
  // The cut counts characters, not bytes: step back to a UTF-8 boundary.
  size_t cut = 0, chars = 0;
  while (cut < text.size() && chars < kStabilityEntryLimit) {
    unsigned char c = static_cast<unsigned char>(text[cut]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    cut = std::min(text.size(), cut + len);
    ++chars;
  }
  std::string line = std::to_string(seconds) + " " + std::string(text.substr(0, cut)) + "\n";
  std::error_code ec;
  auto size = fs::file_size(*log.path, ec);
  if (!ec && size + line.size() > kStabilityLogLimit) {
    fs::path previous = log.path->parent_path() / "previous.log";
    fs::remove(previous, ec);
    fs::rename(*log.path, previous, ec);
  }
  append_whole(*log.path, line);
}

ActivityGuard::ActivityGuard(std::shared_ptr<StabilityLog> log, std::string_view label)
    : log_(std::move(log)), label_(label), started_(log_->now()) {
  std::unique_lock lock(log_->current_mutex);
  previous_ = std::exchange(log_->current, Activity{label_, started_});
}

ActivityGuard::~ActivityGuard() {
  uint64_t ms = elapsed_ms(started_, log_->now());
  if (label_ == "ui-frame") {
    uint64_t seen = log_->longest_ui_frame_ms.load();
    while (ms > seen && !log_->longest_ui_frame_ms.compare_exchange_weak(seen, ms)) {
    }
  }
  {
    std::lock_guard lock(log_->current_mutex);
    log_->current = previous_;
  }
  if (ms >= 250)
    write_stability_line(*log_, "Slow operation: " + std::string(label_) + ", " + std::to_string(ms) + " ms");
}

ActivityGuard begin_activity(std::shared_ptr<StabilityLog> log, std::string_view label) {
  return ActivityGuard(std::move(log), label);
}

FailureHook set_failure_hook(FailureHook hook) {
  std::lock_guard lock(hook_mutex());
  return std::exchange(hook_slot(), std::move(hook));
}

void install_crash_hook(const std::shared_ptr<StabilityLog>& log) {
  if (!log || !log->path) return;
  std::weak_ptr<StabilityLog> weak = log;
  std::lock_guard lock(hook_mutex());
  FailureHook previous = hook_slot();
  hook_slot() = [weak, previous](std::string_view description) {
    if (auto log = weak.lock()) {
      std::string entry = "Panic: " + std::string(description) + "\n" + stack_trace();
      write_stability_line(*log, entry);
    }
    if (previous) previous(description);
  };
}

void report_failed_invariant(std::string_view description) {
  FailureHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook(description);
}

void fail_invariant(std::string_view description) {
  report_failed_invariant(description);
  std::abort();
}

}  // namespace kelvarin::engine
