// Opening a large profile (100,000 history rows, 5,000 bookmarks) and the
// history and bookmark searches over it. Each benchmark is repeated and
// reports the median and the worst run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvarin/base/time.h"
#include "kelvarin/core/profile.h"
#include "large_profile_rows.h"

namespace fs = std::filesystem;
using namespace kelvarin;

namespace {

// The profile is built once per run in a fresh folder under /tmp.
class LargeProfile {
 public:
  // The order matters: the profile is opened once through the normal code, which sets up its
  // folder and database, and is closed again at the end of the inner block. Only then are the rows
  // written through a direct SQLite connection. Any failure checked here aborts, since no
  // benchmark could run without the profile.
  LargeProfile() {
    std::string templ = "/tmp/kelvarin-bench-profile-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
    // real path is known only afterwards.
    if (!::mkdtemp(templ.data())) std::abort();
    root_ = templ;
    data_ = core::DataFolder{root_, core::DataFolderSource::Environment};
    {
      auto p = core::open_profile_in(data_, std::nullopt, "Default", false);
      if (!p) std::abort();
      // Copied out because p ends with this block.
      folder_ = *p->folder;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open((folder_ / "browser.sqlite").c_str(), &db) != SQLITE_OK) std::abort();
    bench::write_large_profile_rows(db, base::unix_seconds_now(), "page");
    // Moves the write-ahead log into the main database file and empties it, so the measured opens
    // do not start with a large log left by the bulk insert.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~LargeProfile() {
    // With an error code the removal reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const core::DataFolder& data() const { return data_; }

 private:
  fs::path root_;
  fs::path folder_;
  core::DataFolder data_;
};

// Built on first use and shared by all benchmarks in the run. Being a static, it is destroyed at
// normal exit, which removes the folder.
LargeProfile& large_profile() {
  static LargeProfile profile;
  return profile;
}

double worst(const std::vector<double>& runs) {
  // The empty case is handled apart because max_element would return the end iterator, which must
  // not be read.
  return runs.empty() ? 0.0 : *std::max_element(runs.begin(), runs.end());
}

void BM_OpenProfile(benchmark::State& state) {
  // Fetched before the loop so that building the profile is not timed. Each timed round covers
  // closing the profile too, because p is destroyed at the end of the round.
  auto& lp = large_profile();
  for (auto _ : state) {
    auto p = core::open_profile_in(lp.data(), std::nullopt, "Default", false);
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
}

void BM_SearchHistory(benchmark::State& state, const char* text) {
  // Opened once outside the loop, so only the query is measured.
  auto p = core::open_profile_in(large_profile().data(), std::nullopt, "Default", false);
  if (!p) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = core::search_history(p->database, text);
    // Keeps the count from the last round, or 0 if the query failed, so a broken search shows up
    // as zero rows beside a very short time.
    rows = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_HistoryPage(benchmark::State& state, const char* text) {
  auto p = core::open_profile_in(large_profile().data(), std::nullopt, "Default", false);
  if (!p) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  // Taken once, so all rounds ask for the same span of 7 * 86400 = 604800 seconds.
  const std::int64_t now = base::unix_seconds_now();
  std::size_t rows = 0;
  for (auto _ : state) {
    // One week, as the history page shows it.
    auto r = core::history_page(p->database, text, now - 7 * 86400, now + 1);
    rows = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_SearchBookmarks(benchmark::State& state, const char* text) {
  auto p = core::open_profile_in(large_profile().data(), std::nullopt, "Default", false);
  if (!p) {
    state.SkipWithError(p.error().c_str());
    return;
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = core::search_bookmarks(p->database, text);
    rows = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// The nine results per benchmark go to worst, which adds a "max" line to the usual summary
// figures.
#define KELVARIN_REPEATED \
  ->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("max", worst)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_OpenProfile) KELVARIN_REPEATED;
// The second argument becomes part of the printed name and the third is passed on as text.
BENCHMARK_CAPTURE(BM_SearchHistory, empty, "") KELVARIN_REPEATED;
BENCHMARK_CAPTURE(BM_SearchHistory, common_word, "example") KELVARIN_REPEATED;
BENCHMARK_CAPTURE(BM_SearchHistory, upper_case, "ARTICLE 4242") KELVARIN_REPEATED;
BENCHMARK_CAPTURE(BM_SearchHistory, no_match, "zzzz-nothing") KELVARIN_REPEATED;
BENCHMARK_CAPTURE(BM_HistoryPage, week_all, "") KELVARIN_REPEATED;
BENCHMARK_CAPTURE(BM_HistoryPage, week_text, "wiki") KELVARIN_REPEATED;
BENCHMARK_CAPTURE(BM_SearchBookmarks, empty, "") KELVARIN_REPEATED;
BENCHMARK_CAPTURE(BM_SearchBookmarks, text, "page/49") KELVARIN_REPEATED;

}  // namespace

BENCHMARK_MAIN();
