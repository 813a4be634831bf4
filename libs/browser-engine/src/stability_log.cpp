/*
 * Keeps a local text log of slow, stalled and failed work. start_diagnostics creates the log and a
 * watchdog thread; an ActivityGuard publishes the running activity in the log for its scope, where
 * the watchdog polls it for stalls, and reports it itself if it ran long. Failed invariants and
 * std::terminate go through a replaceable hook, while fatal signals write straight to a path held
 * in a static buffer. install_crash_hook does nothing for a log without a path, so it has to
 * follow a start_diagnostics that found its folder.
 */
#include "kelvarin/engine/stability_log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "kelvarin/base/time.h"

namespace kelvarin::engine {
namespace {

namespace fs = std::filesystem;

// Opens the file for each line, so after a rotation the next line creates a new file. O_APPEND
// puts each write at the current end, and 0600 keeps a new file private to the user. Errors are
// dropped: logging must not fail its caller.
void append_whole(const fs::path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    // A signal can interrupt the write before any byte is taken; that is retried, while other
    // errors give up on the rest of the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  // The result is unsigned, so a clock that stands still or steps back must give 0 instead of a
  // huge number.
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Runs detached and holds only a weak pointer between rounds, so it does not keep the log alive.
// It ends at the first wake-up after the last owner has gone.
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
      // Copies the activity and lets go of the lock before any file work, so guards on the UI
      // thread do not wait for the disk.
      std::lock_guard lock(log->current_mutex);
      current = log->current;
    }
    if (!current) continue;
    // A stall is reported again each round while it lasts. With a threshold of 2000 ms and rounds
    // of 1000 ms, one activity can give lines near 3000, 4000 and so on, each with its age so far.
    uint64_t ms = elapsed_ms(current->started, log->now());
    if (ms > static_cast<uint64_t>(options.stall_threshold.count()))
      write_stability_line(*log, "UI stall: " + std::string(current->label) + ", " + std::to_string(ms) + " ms");
  }
}

// A local static is built on first use, so a failure reported during static initialization still
// finds a working mutex.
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
  // The names come in one allocated block, so a single free releases them all. If that allocation
  // fails, each frame is shown as "?" and free(nullptr) does nothing.
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    if (!out.empty()) out += '\n';
    out += "  at ";
    out += names ? names[i] : "?";
  }
  std::free(names);
  return out;
}

// What the process-wide handlers of fatal faults need, set before they are
// installed; a signal handler reads it and may only make async-signal-safe
// calls.
char crash_log_path[4096];              // the newest enabled log's file
// Shared by on_terminate and on_fatal_signal; whichever sets it first writes the record.
std::atomic<bool> crash_logged{false};  // a fault of this process is already in the log
std::atomic<bool> crash_handlers_set{false};

void write_all(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

// Decimal digits of `value` into `out` (at least 21 bytes); the length.
size_t digits(uint64_t value, char* out) {
  char reversed[21];
  size_t n = 0;
  // Runs once even for 0, which gives "0". Digits come out lowest first, 120 as 0, 2, 1, so they
  // are turned round below.
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

// A fatal signal on any thread: one "Panic:" line with the signal and the
// thread's name, the raw stack, then the signal's own end of the process.
void on_fatal_signal(int sig) {
  // Only the first fault writes. A second faulting thread, or the SIGABRT that follows a logged
  // std::terminate, goes straight to the default action.
  if (!crash_logged.exchange(true)) {
    int fd = ::open(crash_log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Built on the stack because the heap may be damaged or locked at this point. The parts add
      // up to fewer than 100 bytes, so 256 is enough; a longer text added here has to be counted
      // again.
      char line[256];
      size_t n = digits(static_cast<uint64_t>(std::max<time_t>(0, ::time(nullptr))), line);
      const char* head = " Panic: fatal signal ";
      std::memcpy(line + n, head, std::strlen(head));
      n += std::strlen(head);
      n += digits(static_cast<uint64_t>(sig), line + n);
      const char* name = sig == SIGSEGV   ? " (SIGSEGV)"
                         : sig == SIGBUS  ? " (SIGBUS)"
                         : sig == SIGFPE  ? " (SIGFPE)"
                         : sig == SIGILL  ? " (SIGILL)"
                         : sig == SIGABRT ? " (SIGABRT)"
                                          : "";
      std::memcpy(line + n, name, std::strlen(name));
      n += std::strlen(name);
      const char* on = " on thread ";
      std::memcpy(line + n, on, std::strlen(on));
      n += std::strlen(on);
      char thread[16] = {};
      if (pthread_getname_np(pthread_self(), thread, sizeof thread) == 0) {
        size_t len = strnlen(thread, sizeof thread);
        std::memcpy(line + n, thread, len);
        n += len;
      }
      line[n++] = '\n';
      write_all(fd, line, n);
      void* frames[64];
      int count = ::backtrace(frames, 64);
      ::backtrace_symbols_fd(frames, count, fd);
      ::close(fd);
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// std::terminate on any thread (an uncaught exception, most often): the
// failure hook logs it with its stack, then the process ends.
[[noreturn]] void on_terminate() {
  std::string description = "std::terminate called";
  // Rethrowing is the way to reach the exception's message. Without a current exception the plain
  // description stays.
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) { description = std::string("uncaught exception: ") + x.what(); } catch (...) {
      description = "uncaught exception of an unknown type";
    }
  }
  char thread[16] = {};
  if (pthread_getname_np(pthread_self(), thread, sizeof thread) == 0 && thread[0])
    description += std::string(" on thread ") + thread;
  // Sets the flag before reporting, so the SIGABRT raised by the abort below finds it set and adds
  // no second record.
  if (!crash_logged.exchange(true)) report_failed_invariant(description);
  std::abort();
}

void install_fatal_handlers(const fs::path& path) {
  std::string text = path.string();
  // A path that does not fit with its terminating zero changes nothing: an earlier path and its
  // handlers stay as they were.
  if (text.size() >= sizeof crash_log_path) return;
  std::memcpy(crash_log_path, text.c_str(), text.size() + 1);
  // The handlers are installed once per process; a later log only replaces the path above.
  if (crash_handlers_set.exchange(true)) return;
  // backtrace loads its unwinder on first use, which a signal handler must not do.
  void* warm[1];
  ::backtrace(warm, 1);
  std::set_terminate(on_terminate);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND restores the default action on entry, so a fault inside the handler ends the
  // process instead of looping. SA_ONSTACK uses the thread's alternate stack, if it has one, which
  // matters when the normal stack has overflowed.
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

}  // namespace

// Returns a log in any case. Without a folder, or when it cannot be created, the log has no path
// and writing to it does nothing. Clock and path are set before the thread starts, because the
// watchdog reads them without a lock.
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
  // If another thread is writing, this line is dropped rather than making the caller wait.
  std::unique_lock lock(log.write_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  int64_t seconds = kelvarin::base::unix_seconds_now();
  if (seconds < 0) seconds = 0;
  // The cut counts characters, not bytes: step back to a UTF-8 boundary.
  size_t cut = 0, chars = 0;
  while (cut < text.size() && chars < kStabilityEntryLimit) {
    unsigned char c = static_cast<unsigned char>(text[cut]);
    // The lead byte gives the length of the character: 0xC3 shifted right by 5 is 6, so two bytes.
    // A stray byte counts as one, and the min below stops a sequence cut off at the end from
    // running past the text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    cut = std::min(text.size(), cut + len);
    ++chars;
  }
  std::string line = std::to_string(seconds) + " " + std::string(text.substr(0, cut)) + "\n";
  std::error_code ec;
  auto size = fs::file_size(*log.path, ec);
  // The new line is counted before it is written, so the file is moved aside before it would pass
  // the limit. One older file is kept. On the first write the size query fails and nothing is
  // moved.
  if (!ec && size + line.size() > kStabilityLogLimit) {
    fs::path previous = log.path->parent_path() / "previous.log";
    fs::remove(previous, ec);
    fs::rename(*log.path, previous, ec);
  }
  append_whole(*log.path, line);
}

// The log must not be null, since the clock is read through it here and again in the destructor.
ActivityGuard::ActivityGuard(std::shared_ptr<StabilityLog> log, std::string_view label)
    : log_(std::move(log)), label_(label), started_(log_->now()) {
  std::unique_lock lock(log_->current_mutex);
  // Saves the outer activity so that guards can nest: when a reload navigates, the slot shows
  // "navigate" and then "reload" again with its original start time. Guards must end in reverse
  // order of their creation.
  previous_ = std::exchange(log_->current, Activity{label_, started_});
}

ActivityGuard::~ActivityGuard() {
  uint64_t ms = elapsed_ms(started_, log_->now());
  if (label_ == "ui-frame") {
    uint64_t seen = log_->longest_ui_frame_ms.load();
    // A failed exchange reloads `seen`. With 40 stored and 55 measured, another thread storing 60
    // first makes the exchange fail, and the loop ends because 55 is no longer the longest.
    while (ms > seen && !log_->longest_ui_frame_ms.compare_exchange_weak(seen, ms)) {}
  }
  {
    std::lock_guard lock(log_->current_mutex);
    log_->current = previous_;
  }
  if (ms >= 250)
    write_stability_line(*log_, "Slow operation: " + std::string(label_) + ", " + std::to_string(ms) + " ms");
}

// The guard measures until it is destroyed, so the caller has to keep the result in a variable; a
// discarded result ends at once.
ActivityGuard begin_activity(std::shared_ptr<StabilityLog> log, std::string_view label) {
  return ActivityGuard(std::move(log), label);
}

// Returns the replaced hook, so the caller can put it back later.
FailureHook set_failure_hook(FailureHook hook) {
  std::lock_guard lock(hook_mutex());
  return std::exchange(hook_slot(), std::move(hook));
}

void install_crash_hook(const std::shared_ptr<StabilityLog>& log) {
  if (!log || !log->path) return;
  install_fatal_handlers(*log->path);
  std::weak_ptr<StabilityLog> weak = log;
  std::lock_guard lock(hook_mutex());
  FailureHook previous = hook_slot();
  // Wraps the hook in place at this moment instead of replacing it. The weak pointer keeps the
  // hook from owning the log; once the log is gone, the earlier hook still runs.
  hook_slot() = [weak, previous](std::string_view description) {
    if (auto log = weak.lock()) {
      // Message and stack form one entry, so they share the entry limit and a long stack is cut at
      // its outer frames.
      std::string entry = "Panic: " + std::string(description) + "\n" + stack_trace();
      write_stability_line(*log, entry);
    }
    if (previous) previous(description);
  };
}

void report_failed_invariant(std::string_view description) {
  FailureHook hook;
  {
    // The hook is copied and called without the lock, so a hook that itself sets or reports
    // through the slot does not deadlock.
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
