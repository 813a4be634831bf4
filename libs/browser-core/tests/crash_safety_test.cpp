// A browser killed at any moment while it saves must leave a profile that
// opens again with the last complete state: these tests kill a real child
// process in the middle of its writes, over and over, and reopen.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "kelvarin/core/profile.h"
#include "support/core_test_support.h"

namespace kelvarin::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kRounds = 8;

// Reads the writer's save counter as eight raw bytes in native order. A missing file or a short
// read counts as 0, so polling can begin before the child has written anything.
std::uint64_t read_progress(const fs::path& path) {
  std::uint64_t n = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (::pread(fd, &n, sizeof n, 0) != sizeof n) n = 0;
  ::close(fd);
  return n;
}

// Starts the writer, lets it complete a few saves, kills it after a random
// moment more and returns the last save it reported complete.
std::uint64_t run_and_kill(const char* role, const fs::path& dir, std::mt19937& rng) {
  // The count left by the previous round must go first, or it could be taken for progress of the
  // new child.
  fs::remove(dir / "progress");
  const int pid = testing::spawn_role(role, dir);
  EXPECT_GT(pid, 0);
  // The child may already have saved by now, so the three further saves are counted from this
  // value and not from zero.
  const std::uint64_t start = read_progress(dir / "progress");
  // The time limit keeps a child that never starts saving from hanging the test; the callers'
  // check for at least 3 saves then fails instead.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_progress(dir / "progress") < start + 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // A wait of 0 to 30 ms moves the kill to different points of a save.
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
  testing::kill_role(pid);
  // Read again after the kill, because more saves may have finished during the random wait.
  return read_progress(dir / "progress");
}

// Runs on the raw file before the browser code opens it, so damage is seen as the kill left it.
void expect_intact(const fs::path& file) {
  testing::RawDb raw(file);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
}

std::expected<Profile, std::string> reopen(const fs::path& dir) {
  return open_profile_in(DataFolder{dir, DataFolderSource::Environment}, std::nullopt, "Default", false);
}

TEST(CrashSafety, SettingsSurviveAKillMidWrite) {
  // The folder outlives the rounds, so each later writer starts on a profile that an earlier kill
  // left behind.
  TempDir dir;
  std::mt19937 rng(101);
  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t done = run_and_kill("settings-loop", dir.path(), rng);
    ASSERT_GE(done, 3u) << "the writer never got going";
    expect_intact(dir.path() / "profiles" / "Default" / "browser.sqlite");
    auto p = reopen(dir.path());
    ASSERT_TRUE(p) << p.error();
    const auto days = p->settings.history_days;
    // The kill can fall between a finished save and its report. With 7 reported, both 7 and 8 are
    // complete states; 6 would be a lost save.
    EXPECT_TRUE(days == done || days == done + 1) << "round " << round << ": found " << days << " after " << done;
    ASSERT_EQ(p->settings.shield_adult_keywords.size(), 3000u);
    // The last of the 3000 keywords carries the same number as history_days, so a record mixed
    // from two saves would show here.
    EXPECT_EQ(p->settings.shield_adult_keywords.back(), "keyword-" + std::to_string(days)) << "a whole record";
  }
}

TEST(CrashSafety, SessionSurvivesAKillMidWrite) {
  TempDir dir;
  std::mt19937 rng(202);
  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t done = run_and_kill("session-loop", dir.path(), rng);
    ASSERT_GE(done, 3u);
    expect_intact(dir.path() / "profiles" / "Default" / "browser.sqlite");
    auto p = reopen(dir.path());
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(p->status) << *p->status;
    auto saved = load_saved_session(p->database);
    ASSERT_TRUE(saved && saved->has_value());
    const Session& s = **saved;
    ASSERT_EQ(s.tabs.size(), 128u);
    // The last tab's address ends in the number of its save, which is read back by cutting off the
    // fixed prefix.
    const std::uint64_t round_written =
        std::stoull(s.tabs.back().address.substr(std::string("https://example.test/").size()));
    EXPECT_TRUE(round_written == done || round_written == done + 1) << round_written << " after " << done;
    // The active tab moves with the save number through 1 to 128: save 130 gives 1 + 2 = 3. A tab
    // list and an active tab from different saves would not match.
    EXPECT_EQ(s.active, 1 + round_written % 128);
    EXPECT_EQ(p->tabs.tabs, s.tabs) << "the saved tabs were restored";
  }
}

TEST(CrashSafety, HistorySurvivesAKillMidWrite) {
  TempDir dir;
  std::mt19937 rng(303);
  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t done = run_and_kill("history-loop", dir.path(), rng);
    ASSERT_GE(done, 3u);
    expect_intact(dir.path() / "browser.sqlite");
    auto db = open_database(dir.path() / "browser.sqlite");
    ASSERT_TRUE(db) << db.error().detail;
    ASSERT_TRUE(search_history(*db, "history.test"));
    testing::RawDb raw(dir.path() / "browser.sqlite");
    // This counts the whole table, including rows from earlier rounds, so the writer's reported
    // number has to be a running total too.
    const auto rows = static_cast<std::uint64_t>(raw.integer("SELECT count(*) FROM history"));
    EXPECT_TRUE(rows == done || rows == done + 1) << rows << " after " << done;
    // Each url must end in its own row id, so row 12 has to hold page/12.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM history WHERE url = 'https://history.test/page/' || id"),
              static_cast<std::int64_t>(rows))
        << "every page once, none skipped";
  }
}

}  // namespace
}  // namespace kelvarin::core
