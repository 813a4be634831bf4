/*
 * Exercises the stability log from its first line to its crash entries. start_diagnostics opens
 * the log and starts a watchdog thread, guards from begin_activity mark the current step and log
 * it if it was slow, and the crash hook adds failures. Tests that need a file write into a
 * TempFolder and read the text back, and a FakeClock makes elapsed times exact where they matter.
 * The tests own the log: once it is dropped, the watchdog ends and an installed hook only passes
 * reports on.
 */
#include "kelvarin/engine/stability_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <semaphore>
#include <sstream>
#include <thread>

namespace kelvarin::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempFolder {
  fs::path path;
  TempFolder() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char name[] = "/tmp/kelvarin-stability-XXXXXX";
    path = mkdtemp(name);
  }
  // Tests declare the folder before the log, so the log variable is destroyed first and the folder
  // after it.
  ~TempFolder() { fs::remove_all(path); }
  fs::path log() const { return path / "diagnostics" / "stability.log"; }
};

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at line feeds, so an entry that contains one counts as several lines; the feed at the end
// of the file adds no empty line.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(read(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Linux lists each thread of the process as a folder here, and comm holds its name followed by a
// line feed. The count covers the whole process, so tests compare it with one taken beforehand.
int watchdog_threads() {
  int n = 0;
  for (auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name = read(task.path() / "comm");
    if (name == "ui-watchdog\n") ++n;
  }
  return n;
}

// A monotonic clock the test moves by hand.
struct FakeClock {
  // Shared and atomic: the watchdog thread may read the time while the test moves it, and the
  // function from clock() stays usable after the FakeClock is gone, as with a temporary passed to
  // quiet_watchdog.
  std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(1'000'000);
  MonotonicClock clock() const {
    return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
  }
  void advance(int64_t by) { *ms += by; }
};

DiagnosticsOptions quiet_watchdog(const FakeClock& clock) {
  DiagnosticsOptions options;
  // An hour between rounds keeps the watchdog out of a short test, so no stall lines mix with the
  // entries under test.
  options.watchdog_interval = 1h;
  options.clock = clock.clock();
  return options;
}

TEST(StabilityLog, StartsWithItsFirstEntryAndTheWatchdog) {
  TempFolder folder;
  int before = watchdog_threads();
  auto log = start_diagnostics(folder.path);
  ASSERT_TRUE(log->path.has_value());
  EXPECT_EQ(*log->path, folder.log());
  // The thread names itself as it starts.
  for (int i = 0; i < 500 && watchdog_threads() != before + 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(watchdog_threads(), before + 1);
  auto lines = lines_of(folder.log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d+ Browser started; local timing and crash diagnostics enabled)")))
      << lines[0];
  // stoll stops at the first character that is no digit, so this reads just the time at the start
  // of the line.
  int64_t seconds = std::stoll(lines[0]);
  EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(StabilityLog, WithoutAUsableFolderNothingIsWrittenOrStarted) {
  TempFolder folder;
  std::ofstream(folder.path / "not-a-folder") << "x";
  int before = watchdog_threads();
  // Two ways to have no folder: none given, and a path that is a plain file, in which no subfolder
  // can be made. Both still return a log object, only without a path, so callers can use it as
  // usual.
  for (auto& where : {std::optional<fs::path>(), std::optional<fs::path>(folder.path / "not-a-folder")}) {
    auto log = start_diagnostics(where);
    EXPECT_FALSE(log->path.has_value());
    write_stability_line(*log, "Slow operation: ui-frame, 300 ms");
    { auto guard = begin_activity(log, "ui-frame"); }  // markers still work
  }
  EXPECT_EQ(watchdog_threads(), before);
  EXPECT_FALSE(fs::exists(folder.path / "diagnostics"));
}

TEST(StabilityLog, EntriesAreCutAtTheirCharacterLimit) {
  TempFolder folder;
  auto log = start_diagnostics(folder.path);
  std::string long_entry;
  for (int i = 0; i < 20000; ++i) long_entry += "\xc3\xa9";  // two bytes each
  write_stability_line(*log, long_entry);
  write_stability_line(*log, "Panic: first line\nsecond line");
  std::string text = read(folder.log());
  // Finds the second entry of the file: past the start line, then past the time and the space
  // after it.
  auto first_end = text.find('\n');
  auto entry_start = text.find(' ', first_end + 1) + 1;
  auto entry_end = text.find('\n', entry_start);
  // The limit counts characters. Each one here takes two bytes, so the part that is kept measures
  // twice the limit in bytes.
  EXPECT_EQ(entry_end - entry_start, kStabilityEntryLimit * 2);
  // Line feeds inside an entry are written as they are.
  EXPECT_NE(text.find(" Panic: first line\nsecond line\n"), std::string::npos);
}

TEST(StabilityLog, RotatesPastOneMebibyte) {
  TempFolder folder;
  auto log = start_diagnostics(folder.path);
  // An earlier generation is already there, so rotation has to replace it; the size checked below
  // shows that it did.
  std::ofstream(folder.path / "diagnostics" / "previous.log") << "old generation\n";
  // With the line feed this makes 1,048,500 bytes. The 100 bytes of the next entry would bring it
  // to 1,048,600, past the 1,048,576 of one mebibyte, so the file is moved away before the entry
  // is written.
  std::ofstream(folder.log(), std::ios::trunc) << std::string(1'048'499, 'x') << '\n';
  ASSERT_EQ(fs::file_size(folder.log()), 1'048'500u);
  std::string entry(100 - 12, 'e');  // with "<10 digits> " and the line feed: 100 bytes
  write_stability_line(*log, entry);
  EXPECT_EQ(fs::file_size(folder.path / "diagnostics" / "previous.log"), 1'048'500u);
  auto lines = lines_of(folder.log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" " + entry));

  // A file that stays under the limit keeps growing in place.
  write_stability_line(*log, "small");
  EXPECT_EQ(lines_of(folder.log()).size(), 2u);
}

TEST(ActivityMarkers, SlowStepsAreLoggedFromTwoHundredFiftyMilliseconds) {
  TempFolder folder;
  FakeClock clock;
  auto log = start_diagnostics(folder.path, quiet_watchdog(clock));
  struct Case {
    const char* label;
    int64_t ms;
    bool logged;
  } cases[] = {{"navigate", 249, false}, {"navigate", 250, true}, {"reload", 1200, true}, {"reload", 0, false}};
  for (auto& c : cases) {
    auto guard = begin_activity(log, c.label);
    // The guard measures until the end of the loop body, so the step lasts exactly this long.
    clock.advance(c.ms);
  }
  auto lines = lines_of(folder.log());
  // The start line and the two steps of 250 ms or more; 249 ms leaves no trace.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].ends_with(" Slow operation: navigate, 250 ms")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" Slow operation: reload, 1200 ms")) << lines[2];
}

TEST(ActivityMarkers, NestedStepsHandTheMarkerBack) {
  FakeClock clock;
  // Without a folder nothing reaches a file, so this test reads the marker and the longest frame
  // from memory.
  auto log = start_diagnostics(std::nullopt, quiet_watchdog(clock));
  log->now = clock.clock();
  auto current_label = [&]() -> std::string {
    // The marker is shared with the watchdog thread, so the label is copied out under the lock.
    std::lock_guard lock(log->current_mutex);
    return log->current ? std::string(log->current->label) : "";
  };
  {
    auto frame = begin_activity(log, "ui-frame");
    clock.advance(10);
    {
      // The inner guard takes over the marker and, when it ends, puts the outer step back.
      auto events = begin_activity(log, "engine-events");
      EXPECT_EQ(current_label(), "engine-events");
      clock.advance(30);
    }
    EXPECT_EQ(current_label(), "ui-frame");
  }
  EXPECT_EQ(current_label(), "");
  // The outer step counts the time of the nested one too: 10 + 30 = 40 ms.
  EXPECT_EQ(log->longest_ui_frame_ms.load(), 40u);
  {
    // A frame of 5 ms must not lower the longest time, which stays at 40.
    auto shorter = begin_activity(log, "ui-frame");
    clock.advance(5);
  }
  {
    auto backwards = begin_activity(log, "ui-frame");
    clock.advance(-500);  // a clock that runs backwards gives no elapsed time
  }
  EXPECT_EQ(log->longest_ui_frame_ms.load(), 40u);
}

TEST(Watchdog, ReportsAStuckStepWithItsTimeSoFar) {
  TempFolder folder;
  FakeClock clock;
  DiagnosticsOptions options;
  // The interval is real time while the step's age follows the fake clock, so many rounds pass
  // with the age standing still.
  options.watchdog_interval = 5ms;
  options.clock = clock.clock();
  int before = watchdog_threads();
  auto log = start_diagnostics(folder.path, options);
  {
    auto guard = begin_activity(log, "ui-frame");
    clock.advance(2000);  // exactly 2 s is not yet a stall
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read(folder.log()).find("UI stall"), std::string::npos);
    clock.advance(500);
    bool seen = false;
    // Waits up to five seconds for the line instead of relying on one fixed pause, as the thread
    // may be scheduled late.
    for (int i = 0; i < 500 && !seen; ++i) {
      std::this_thread::sleep_for(10ms);
      seen = read(folder.log()).find(" UI stall: ui-frame, 2500 ms\n") != std::string::npos;
    }
    EXPECT_TRUE(seen);
    clock.advance(3000);
  }
  // The watchdog ends with the window's log.
  log.reset();
  bool ended = false;
  // The thread notices that the log is gone only at a later wake, so its end has to be waited for.
  for (int i = 0; i < 500 && !ended; ++i) {
    std::this_thread::sleep_for(10ms);
    ended = watchdog_threads() == before;
  }
  EXPECT_TRUE(ended);
}

// Wakes the watchdog by hand: each wake is one round at the clock's time.
struct WatchdogGate {
  // The watchdog releases asleep as it goes to sleep and then blocks on wake. Once the test has
  // acquired asleep, the round before it is over and the clock may move.
  std::counting_semaphore<> asleep{0};
  std::counting_semaphore<> wake{0};
};

TEST(Watchdog, ReportsAtEveryThreeSecondWakeThatFindsAStepPastTwoSeconds) {
  struct Case {
    const char* name;
    int64_t begin;   // ms after start; wakes come at 3000, 6000, ...
    int64_t length;  // ms
    std::vector<std::string> reported;
  } cases[] = {
      {"2.5 s found once", 600, 2500, {"2400"}},
      {"2.5 s never found past 2 s", 2000, 2500, {}},
      {"10 s found three times", 500, 10000, {"2500", "5500", "8500"}},
      {"10 s found twice", 1500, 10000, {"4500", "7500"}},
      {"exactly 2 s at a wake is not a stall", 1000, 2600, {}},
  };
  // A step is reported by its age at a wake, not by its full length. Begun at 600 and lasting 2500
  // ms, it is 2400 old at the wake at 3000 and is reported, then ends at 3100. Begun at 2000, it
  // is only 1000 old at 3000 and ends at 4500, before the next wake, so it is never seen.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    FakeClock clock;
    // Shared with the sleep function, so the gate stays alive for the thread after this pass of
    // the loop has ended.
    auto gate = std::make_shared<WatchdogGate>();
    DiagnosticsOptions options;  // the real 3 s interval and 2 s threshold
    options.clock = clock.clock();
    options.sleep = [gate](std::chrono::milliseconds interval) {
      EXPECT_EQ(interval, 3000ms);
      gate->asleep.release();
      gate->wake.acquire();
    };
    auto log = start_diagnostics(folder.path, options);
    // Waits for the first sleep, so that no round can be running when the step begins.
    gate->asleep.acquire();
    int64_t now = 0;
    auto advance_to = [&](int64_t t) {
      clock.advance(t - now);
      now = t;
    };
    std::optional<ActivityGuard> step;
    advance_to(c.begin);
    step.emplace(log, "ui-frame");
    for (int64_t wake = 3000; wake <= 15000; wake += 3000) {
      // A step due to end by this wake is ended first, with the clock at its own end time, so its
      // guard sees the right length and the watchdog finds no step.
      if (step && c.begin + c.length <= wake) {
        advance_to(c.begin + c.length);
        step.reset();
      }
      advance_to(wake);
      gate->wake.release();
      gate->asleep.acquire();  // the round is done
    }
    std::vector<std::string> reported;
    for (auto& line : lines_of(folder.log())) {
      std::smatch m;
      // Picks out stall lines only; the start line and the slow-operation lines are passed over.
      if (std::regex_match(line, m, std::regex(R"(\d+ UI stall: ui-frame, (\d+) ms)"))) reported.push_back(m[1]);
    }
    EXPECT_EQ(reported, c.reported);
    // The log must go before the last wake. Woken with the log still there, the thread would do
    // another round and block on wake again with nobody left to release it.
    log.reset();
    gate->wake.release();  // the thread finds the log gone and ends
  }
}

TEST(CrashHook, WritesPanicWithAStackTraceAndCallsThePreviousHook) {
  TempFolder folder;
  auto log = start_diagnostics(folder.path, quiet_watchdog(FakeClock{}));
  std::vector<std::string> previous_saw;
  std::mutex previous_mutex;
  // Set before the crash hook, which is then expected to call it. It refers to locals of this
  // test, so the hook that was there before is put back further down.
  FailureHook original = set_failure_hook([&](std::string_view d) {
    std::lock_guard lock(previous_mutex);
    previous_saw.emplace_back(d);
  });
  install_crash_hook(log);
  // Reported from a second thread; join makes sure that the entry is written before the file is
  // read.
  std::thread([] { report_failed_invariant("index 9 out of range at tab_list.cpp:40"); }).join();
  set_failure_hook(original);

  std::string text = read(folder.log());
  // The last part is the start of the first stack frame, on a line of its own below the message.
  auto at = text.find(" Panic: index 9 out of range at tab_list.cpp:40\n  at ");
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(previous_saw, std::vector<std::string>{"index 9 out of range at tab_list.cpp:40"});
}

TEST(CrashHook, DisabledOrGoneLogsOnlyPassTheReportOn) {
  int previous_calls = 0;
  FailureHook original = set_failure_hook([&](std::string_view) { ++previous_calls; });
  install_crash_hook(start_diagnostics(std::nullopt));  // a private window: no hook
  report_failed_invariant("first");
  EXPECT_EQ(previous_calls, 1);

  TempFolder folder;
  auto log = start_diagnostics(folder.path, quiet_watchdog(FakeClock{}));
  install_crash_hook(log);
  // The hook must not keep the log alive: if it did, the second report would be written as a Panic
  // line.
  log.reset();  // the window closed; the hook stays installed
  report_failed_invariant("second");
  set_failure_hook(original);
  EXPECT_EQ(previous_calls, 2);
  EXPECT_EQ(read(folder.log()).find("Panic"), std::string::npos);
}

TEST(CrashHook, ConcurrentWritersNeverInterleaveLines) {
  TempFolder folder;
  auto log = start_diagnostics(folder.path, quiet_watchdog(FakeClock{}));
  std::vector<std::thread> writers;
  // Each writer repeats a letter of its own, so bytes from two writers in one line would show.
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        write_stability_line(*log, "writer " + std::to_string(t) + " " + std::string(200, 'a' + t));
    });
  for (auto& w : writers) w.join();
  for (auto& line : lines_of(folder.log())) {
    if (line.find("writer") == std::string::npos) continue;
    // One letter followed by 199 more of the same, the full 200 that a writer puts in an entry.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d+ writer (\d) ([a-d])\2{199})"))) << line;
  }
}

// Faults nobody reports reach the log all the same, from any thread, and
// the process still ends as the fault would end it.
TEST(CrashHook, UncaughtExceptionsTerminateAndFatalSignalsAreLogged) {
  // Forked as it stands, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    void (*fault)();
    int signal;
    const char* logged;
  };
  // An uncaught exception in a thread ends in std::terminate and so in SIGABRT. The first two rows
  // also expect a stack frame after the message, while the signal rows check the message line
  // only.
  const Case cases[] = {
      {"exception", [] { throw std::runtime_error("lost message"); }, SIGABRT,
       " Panic: uncaught exception: lost message on thread faulty\n  at "},
      {"terminate", [] { std::terminate(); }, SIGABRT, " Panic: std::terminate called on thread faulty\n  at "},
      {"segfault", [] { ::raise(SIGSEGV); }, SIGSEGV, " Panic: fatal signal 11 (SIGSEGV) on thread faulty\n"},
      {"abort", [] { std::abort(); }, SIGABRT, " Panic: fatal signal 6 (SIGABRT) on thread faulty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // The block runs in a child process that dies of the fault; the parent checks the signal and
    // then reads the log the child left behind.
    EXPECT_EXIT(
        {
          auto log = start_diagnostics(folder.path, quiet_watchdog(FakeClock{}));
          install_crash_hook(log);
          std::thread([&] {
            // The entries name the thread, so it gets a name that can be searched for.
            pthread_setname_np(pthread_self(), "faulty");
            c.fault();
          }).join();
        },
        ::testing::KilledBySignal(c.signal), "");
    std::string text = read(folder.log());
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    // One entry per fault: the abort that ends a terminate is not logged again.
    size_t first = text.find("Panic:");
    EXPECT_EQ(text.find("Panic:", first + 1), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kelvarin::engine
