// The per-window diagnostics log "stability.log": slow UI steps, UI stalls
// found by the "ui-watchdog" thread, engine failures and failed internal
// invariants. Kept locally, never sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::engine {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct Activity {
  std::string_view label;  // one of the fixed labels, never freed
  std::chrono::steady_clock::time_point started;
};

struct StabilityLog {
  std::optional<std::filesystem::path> path;  // absent: the log is disabled
  std::mutex current_mutex;                   // guards current
  std::optional<Activity> current;
  std::atomic<uint64_t> longest_ui_frame_ms{0};
  std::mutex write_mutex;  // serialises appends; never waited on
  MonotonicClock now = [] { return std::chrono::steady_clock::now(); };
};

struct DiagnosticsOptions {
  std::chrono::milliseconds watchdog_interval{3000};
  std::chrono::milliseconds stall_threshold{2000};
  MonotonicClock clock;  // the steady clock when empty
  // How the watchdog waits between rounds; a real sleep when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
};

inline constexpr std::uintmax_t kStabilityLogLimit = 1'048'576;
inline constexpr size_t kStabilityEntryLimit = 16'384;

// Creates "diagnostics" in the profile folder, starts the watchdog and
// writes the first entry. No folder (private window) or one that cannot be
// made gives a disabled log: no file, no thread.
std::shared_ptr<StabilityLog> start_diagnostics(const std::optional<std::filesystem::path>& profile_folder,
                                                DiagnosticsOptions options = {});

// Appends "<unix seconds> <text>\n"; any thread; drops the entry when
// another write is in progress. Rotates to "previous.log" past 1 MiB.
void write_stability_line(StabilityLog& log, std::string_view text);

// Marks a UI-thread step; when dropped, restores the step it replaced and
// logs "Slow operation: " for a step of 250 ms or more.
class ActivityGuard {
 public:
  ActivityGuard(std::shared_ptr<StabilityLog> log, std::string_view label);
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard();

 private:
  std::shared_ptr<StabilityLog> log_;
  std::optional<Activity> previous_;
  std::string_view label_;
  std::chrono::steady_clock::time_point started_;
};

// `label` must be a string literal (the marker keeps the view).
ActivityGuard begin_activity(std::shared_ptr<StabilityLog> log, std::string_view label);

// The process-wide failure hook for failed internal invariants.
using FailureHook = std::function<void(std::string_view description)>;
// Replaces the hook and returns the previous one. The default hook writes
// "Panic: " and the description to standard error.
FailureHook set_failure_hook(FailureHook hook);
// Installs a hook that writes "Panic: ", the description, a line feed and a
// stack trace of the failing thread to the log, then calls the previous
// hook. Nothing for a disabled log. It also catches what no code reports:
// std::terminate (an uncaught exception) on any thread goes through the hook
// before the process ends, and a fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) writes "Panic: fatal signal N" with the thread's name
// and its raw stack before the signal ends the process.
void install_crash_hook(const std::shared_ptr<StabilityLog>& log);
// Reports a failed invariant through the hook and returns.
void report_failed_invariant(std::string_view description);
// Reports it and ends the process (the rule inside engine callbacks).
[[noreturn]] void fail_invariant(std::string_view description);

}  // namespace kelvarin::engine
