/*
 * Opens browser profiles against real temporary folders and SQLite files, then checks the returned
 * Profile, its status text and what is left on disk. One fixture seeds rows while the profile is
 * closed and reopens it; the other builds an older per-user layout to see whether it is moved. An
 * error that stops the opening comes back as text in std::expected, while trouble with a saved
 * session or a later save lands in `status` and leaves the profile usable. An open non-private
 * profile holds a lock on its folder, so a test must let go of it before opening the same one
 * again.
 */
#include "kelvarin/core/profile.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

#include "kelvarin/base/time.h"
#include "support/core_test_support.h"

namespace kelvarin::core {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::TempDir;

// Compared whole, both with the error of an opening in this process and with the output of a child
// process, so both must use the same wording.
constexpr const char* kAlreadyOpen = "This profile is already open. Use a different profile for a separate window.";

// The members are public because the case table with `prepare` functions reaches them through a
// ProfileOpening&, which a derived test class could not do with protected members.
class ProfileOpening : public ::testing::Test {
 public:
  // Must stay the first member: `data` and `folder` are initialised from dir.path(), and members
  // are initialised in the order of declaration.
  TempDir dir;
  DataFolder data{dir.path() / "data", DataFolderSource::Environment};
  // With a folder set by the environment, profiles sit under an extra "profiles" level. A portable
  // folder has no such level.
  fs::path folder = dir.path() / "data" / "profiles" / "Default";

  // Passes no local folder, so the move of an older profile plays no part in the tests that open
  // through this helper.
  std::expected<Profile, std::string> open(std::string_view name = "Default", bool is_private = false) {
    return open_profile_in(data, std::nullopt, name, is_private);
  }
  // Stores a record in a profile that is not open.
  void seed(std::string_view key, std::string_view value) {
    // SQLite creates a missing database file but not the folders above it.
    fs::create_directories(folder);
    auto db = open_database(folder / "browser.sqlite");
    // A failed ASSERT leaves only this helper; the calling test records the failure and carries
    // on.
    ASSERT_TRUE(db);
    ASSERT_TRUE(kv_put(*db, key, value));
  }
  // Flattens the two layers of kv_get, a result around an optional. A database that cannot be
  // opened, a failed read and an absent key all give nullopt.
  std::optional<std::string> stored(std::string_view key) {
    auto db = open_database(folder / "browser.sqlite");
    if (!db) return std::nullopt;
    auto value = kv_get(*db, key);
    return value ? *value : std::nullopt;
  }
};

// Turns the result into an optional, so that a test can close the profile with reset() while the
// variable is still in scope; std::expected has no such call.
std::optional<Profile> opened(std::expected<Profile, std::string> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

TEST_F(ProfileOpening, NamesAreCheckedBeforeAnythingIsCreated) {
  // 1 and 40 characters are the accepted ends of the length range; 0 and 41 are refused below.
  for (const std::string& name : {std::string("Default"), std::string("x"), std::string(40, 'a'),
                                  std::string("Window-1734567890123"), std::string("a-B_9")}) {
    auto p = open(name);
    // The streamed text is evaluated only when the check fails, and only then does p hold an
    // error.
    EXPECT_TRUE(p) << name << ": " << p.error();
  }
  for (const std::string& name : {std::string(""), std::string(41, 'a'), std::string("two words"),
                                  std::string("Ünïcode"), std::string("a/b"), std::string(".."), std::string("a.b")}) {
    // Each refused name gets an untouched folder. The shared one already has content from the
    // accepted names, so a missing "data" there could not show that the name is checked first.
    TempDir other;
    auto p =
        open_profile_in(DataFolder{other.path() / "data", DataFolderSource::Environment}, std::nullopt, name, false);
    ASSERT_FALSE(p) << name;
    EXPECT_EQ(p.error(), "Profile names may contain only letters, numbers, hyphens, and underscores.");
    EXPECT_FALSE(fs::exists(other.path() / "data")) << name;
  }
}

TEST_F(ProfileOpening, NewProfileHasItsFolderDefaultsAndOneHomeTab) {
  auto p = open();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->folder, folder);
  EXPECT_TRUE(fs::is_regular_file(folder / "profile.lock"));
  EXPECT_TRUE(fs::is_regular_file(folder / "browser.sqlite"));
  EXPECT_TRUE(p->lock && p->lock->held());
  EXPECT_EQ(p->settings, default_settings());
  EXPECT_EQ(p->tabs, tabs::new_tab_list());
  EXPECT_EQ(p->name, "Default");
  EXPECT_FALSE(p->status);
  EXPECT_FALSE(p->is_private);
  EXPECT_FALSE(p->database.in_memory());
  // The arrow passes through the result to the inner optional, so this asks whether the row
  // exists. Defaults stay in memory until something saves them.
  EXPECT_FALSE(kv_get(p->database, "settings")->has_value()) << "a new record needs no upgrade";
}

TEST_F(ProfileOpening, SecondOpenInThisProcessIsRefusedUntilTheFirstCloses) {
  auto first = opened(open());
  ASSERT_TRUE(first);
  auto second = open();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kAlreadyOpen);
  // The temporary profile closes at the end of this statement; its lock lies in its own folder and
  // does not meet the one held by `first`.
  EXPECT_TRUE(open("Other")) << "another profile is independent";
  // Destroying the Profile releases its lock, which is what lets the next opening succeed.
  first.reset();
  EXPECT_TRUE(open());
}

TEST_F(ProfileOpening, SecondProcessIsRefusedWhileWeHoldTheProfile) {
  auto held = opened(open());
  ASSERT_TRUE(held);
  // The child works on the same data folder. It reports a refusal with exit code 3 and the
  // sentence as output, and a successful opening with 0.
  auto refused = testing::run_role("try-profile", data.path);
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_EQ(refused.output, kAlreadyOpen);
  held.reset();
  // From here on the local variable hides the helper function of the same name.
  auto opened = testing::run_role("try-profile", data.path);
  EXPECT_EQ(opened.exit_code, 0) << opened.output;
}

TEST_F(ProfileOpening, ProfileHeldByAnotherProcessOpensOnceThatProcessEnds) {
  // The destructor ends the child even when an ASSERT leaves the test early, so no process stays
  // behind holding files in the temporary folder.
  struct Holder {
    int pid;
    ~Holder() { testing::kill_role(pid); }
  } holder{testing::spawn_role("hold-profile", data.path)};
  ASSERT_GT(holder.pid, 0);
  // The child runs at its own pace. Without this wait our opening could come first and succeed,
  // and the refusal below would not be tested.
  ASSERT_TRUE(testing::wait_for_file(data.path / "ready"));
  auto refused = open();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("already open"), std::string::npos);
  // The exchange stores -1 before the kill, so the destructor does not name the same process id
  // again after the system may have given it to another process.
  testing::kill_role(std::exchange(holder.pid, -1));  // a crashed browser leaves no stale lock
  EXPECT_TRUE(open());
}

TEST_F(ProfileOpening, FolderAndLockFailuresHaveTheirSentences) {
  // A regular file stands where the data folder should be, so no folder can be created below it.
  testing::write_text(dir.path() / "data", "a file, not a folder");
  auto no_folder = open();
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Could not create the profile directory.");

  TempDir other;
  const DataFolder d{other.path(), DataFolderSource::Environment};
  // A folder with the name of the lock file lets the profile folder exist while the lock file
  // itself cannot be opened as a file.
  fs::create_directories(other.path() / "profiles" / "Default" / "profile.lock");
  auto no_lock = open_profile_in(d, std::nullopt, "Default", false);
  ASSERT_FALSE(no_lock);
  EXPECT_EQ(no_lock.error(), "Could not lock the profile.");
}

TEST_F(ProfileOpening, StoredDataThatCannotBeUsedStopsTheOpening) {
  struct Case {
    std::function<void(ProfileOpening&)> prepare;
    const char* sentence;
  };
  // A repeated key counts as undecodable, it is not settled by the last value. In the oversized
  // case the language text alone fills the limit and the JSON around it adds 15 bytes, so the
  // record is valid JSON but too long; that gives the address sentence, not the decoding one.
  const Case cases[] = {
      {[](ProfileOpening& t) { t.seed("settings", "not json"); }, "Local data could not be decoded."},
      {[](ProfileOpening& t) { t.seed("settings", R"({"dark_mode":true,"dark_mode":false})"); },
       "Local data could not be decoded."},
      {[](ProfileOpening& t) { t.seed("settings", "{\"language\":\"" + std::string(kMaxRecordBytes, 'x') + "\"}"); },
       "Invalid or restricted address."},
      {[](ProfileOpening& t) {
         fs::create_directories(t.folder);
         // The schema number is read before any table is needed: an otherwise empty database with
         // number 2 is already reported as newer.
         RawDb(t.folder / "browser.sqlite").exec("PRAGMA user_version=2");
       },
       "Profile was created by a newer browser version."},
      {[](ProfileOpening& t) {
         fs::create_directories(t.folder);
         // An SQLite file begins with a fixed header text, so 8192 equal letters cannot be taken
         // for a database.
         testing::write_text(t.folder / "browser.sqlite", std::string(8192, 'Z'));
       },
       "Local database operation failed."},
      {[](ProfileOpening& t) {
         fs::create_directories(t.folder);
         // The number 1 claims that the schema is in place although the browser's own tables are
         // missing, so the opening must fail instead of trusting the number.
         RawDb(t.folder / "browser.sqlite").exec("CREATE TABLE other(x); PRAGMA user_version=1");
       },
       "Local database operation failed."},
  };
  for (const Case& c : cases) {
    // Removes the files of the previous case. Nothing is open at this point, because each earlier
    // opening failed.
    fs::remove_all(folder);
    c.prepare(*this);
    // Stays empty when no settings row can be read, as with the file of letters, and the
    // comparison after the opening is then skipped.
    const std::string before = stored("settings").value_or("");
    auto p = open();
    ASSERT_FALSE(p) << c.sentence;
    EXPECT_EQ(p.error(), c.sentence);
    if (!before.empty()) { EXPECT_EQ(stored("settings").value_or(""), before) << "a damaged record is not replaced"; }
  }
  // The lock of a failed opening is released again.
  fs::remove_all(folder);
  EXPECT_TRUE(open());
}

TEST_F(ProfileOpening, OneTimeUpgradesRunOnceAndAreStored) {
  // The privacy and sidebar revisions are absent and so read as 0, and the filter revision is 1,
  // which makes all three upgrades due. Two lists share a name and differ in `builtin`, to show
  // that the name alone does not select the list to enable.
  seed("settings", R"({"privacy":{"block_third_party":true},"sidebar":true,"filter_defaults_version":1,)"
                   R"("filter_lists":[{"name":"AdGuard Annoyances","url":"u1","enabled":false,"builtin":true},)"
                   R"({"name":"AdGuard Annoyances","url":"u2","enabled":false,"builtin":false}]})");
  {
    auto p = open();
    ASSERT_TRUE(p) << p.error();
    EXPECT_FALSE(p->settings.privacy.block_third_party);
    EXPECT_FALSE(p->settings.sidebar);
    EXPECT_TRUE(p->settings.filter_lists[0].enabled);
    EXPECT_FALSE(p->settings.filter_lists[1].enabled) << "only the built-in list";
    EXPECT_EQ(p->settings.privacy_defaults_version, 1);
    EXPECT_EQ(p->settings.filter_defaults_version, 2);
    EXPECT_EQ(p->settings.sidebar_defaults_version, 1);
    // Reads the row before any explicit save, which proves that the opening itself stored the
    // upgraded record.
    auto back = parse_settings(**kv_get(p->database, "settings"));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p->settings);
    // The user's later choices survive the next opening.
    p->settings.privacy.block_third_party = true;
    p->settings.sidebar = true;
    // The revisions are now current, so the next opening must take these values as the user's
    // choice and not reset them.
    save_settings(*p);
    EXPECT_FALSE(p->status);
  }
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->settings.privacy.block_third_party);
  EXPECT_TRUE(again->settings.sidebar);

  fs::remove_all(folder);
  // 255 lies above the current revisions, so an upgrade may run only for a lower number, not for
  // any different one. The filter revision is left out on purpose to read as its default of 2. The
  // text names only a few fields; a rewrite would add the rest and break the exact comparison
  // below.
  seed("settings",
       R"({"privacy_defaults_version":255,"sidebar_defaults_version":255,"privacy":{"block_third_party":true}})");
  auto kept = open();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->settings.privacy.block_third_party);
  EXPECT_EQ(**kv_get(kept->database, "settings"),
            R"({"privacy_defaults_version":255,"sidebar_defaults_version":255,"privacy":{"block_third_party":true}})")
      << "no upgrade ran, nothing was rewritten";
}

TEST_F(ProfileOpening, SavedSessionIsRestoredOrReplacedWithAReason) {
  const std::string ok_tabs = R"([{"id":3,"title":"A","address":"https://a.test/","pinned":false},)"
                              R"({"id":7,"title":"B","address":"kelvarin://settings","pinned":true,"group":"g"}])";
  struct Case {
    std::string session;
    // nullopt means the session was restored without remark.
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {R"({"version":1,"tabs":)" + ok_tabs + R"(,"active":7})", std::nullopt},
      {R"({"version":2,"tabs":)" + ok_tabs + R"(,"active":7})", "The previous session could not be restored."},
      {R"({"version":1,"tabs":[],"active":7,"x":1})", "The previous session could not be restored."},
      {std::string(kMaxRecordBytes + 1, ' '), "The previous session could not be restored."},
      {R"x({"version":1,"tabs":[{"id":1,"title":"","address":"javascript:alert(1)","pinned":false}],"active":1})x",
       "Unsafe recovery addresses were rejected."},
      {R"({"version":1,"tabs":[{"id":1,"title":"","address":"https://u:p@a.test/","pinned":false},)"
       R"({"id":2,"title":"","address":"https://fine.test/","pinned":false}],"active":1})",
       "Unsafe recovery addresses were rejected."},
      {R"({"version":1,"tabs":[{"id":1,"title":"","address":"https://a.test/)" + std::string(8193 - 15, 'p') +
           R"(","pinned":false}],"active":1})",
       "Unsafe recovery addresses were rejected."},
      {R"({"version":1,"tabs":[{"id":1,"title":"","address":"https://a.test/)" + std::string(8192 - 15, 'p') +
           R"(","pinned":false}],"active":1})",
       std::nullopt},
      {R"({"version":1,"tabs":[{"id":1,"title":"","address":"kelvarin games","pinned":false}],"active":1})",
       std::nullopt},
      {R"({"version":1,"tabs":[],"active":1})", "Recovery data was invalid; opened a fresh tab."},
      {R"({"version":1,"tabs":[{"id":0,"title":"","address":"https://a.test/","pinned":false}],"active":0})",
       "Recovery data was invalid; opened a fresh tab."},
      {R"({"version":1,"tabs":)" + ok_tabs + R"(,"active":9})", "Recovery data was invalid; opened a fresh tab."},
      {R"({"version":1,"tabs":[[5,"","https://a.test/",false,null],[5,"","https://b.test/",false,null]],"active":5})",
       "Recovery data was invalid; opened a fresh tab."},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    seed("session", c.session);
    auto p = open();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->status, c.status) << c.session.substr(0, 120);
    // A refused session is replaced as a whole by the single home tab; no part of it is kept.
    if (c.status) { EXPECT_EQ(p->tabs, tabs::new_tab_list()); }
  }

  fs::remove_all(folder);
  seed("session", R"({"version":1,"tabs":)" + ok_tabs + R"(,"active":7})");
  auto p = open();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->tabs.tabs.size(), 2u);
  EXPECT_EQ(p->tabs.tabs[0].address, "https://a.test/") << "the saved order, unpinned first, is kept";
  EXPECT_EQ(p->tabs.tabs[1].group, "g");
  EXPECT_EQ(p->tabs.active, 7u);
  // One above the highest restored id, 7, so a new tab cannot repeat an id in use.
  EXPECT_EQ(p->tabs.next_id, 8u);
  // The saved form has no field for closed tabs, so this list starts empty after a restart.
  EXPECT_TRUE(p->tabs.recently_closed.empty());
}

TEST_F(ProfileOpening, SessionIsSavedAsCompactTextAndDeletedWhenRestoreIsOff) {
  {
    auto p = open();
    ASSERT_TRUE(p);
    p->tabs.tabs.push_back(Tab{2, "Two", "https://two.test/", false, std::nullopt});
    p->tabs.active = 2;
    save_session(*p);
    EXPECT_FALSE(p->status);
    // Compared character for character: an absent group is written as null, and no blanks stand
    // between the parts.
    EXPECT_EQ(
        **kv_get(p->database, "session"),
        R"({"version":1,"tabs":[{"id":1,"title":"New Tab","address":"kelvarin://home","pinned":false,"group":null},)"
        R"({"id":2,"title":"Two","address":"https://two.test/","pinned":false,"group":null}],"active":2})");
  }
  {
    auto p = open();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tabs.tabs.size(), 2u);
    // Only the setting is stored here. The session row stays until the next save_session, which
    // the checks below tell apart from merely ignoring it at opening.
    p->settings.restore_session = false;
    save_settings(*p);
  }
  auto p = open();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tabs, tabs::new_tab_list()) << "the stored session is ignored";
  EXPECT_TRUE(kv_get(p->database, "session")->has_value());
  // With restoring switched off this call deletes the row instead of writing one.
  save_session(*p);
  EXPECT_FALSE(kv_get(p->database, "session")->has_value());
}

TEST_F(ProfileOpening, SaveFailuresGoToTheStatusLine) {
  auto p = open();
  ASSERT_TRUE(p);
  // The byte 0xff never occurs in UTF-8, so the title has no JSON form.
  p->tabs.tabs[0].title = "\xff";
  save_session(*p);
  EXPECT_EQ(p->status, "Local data could not be decoded.");

  p->status.reset();
  // The title alone is as long as the limit, so the record around it is certain to exceed it.
  p->tabs.tabs[0].title = std::string(kMaxRecordBytes, 't');
  save_session(*p);
  EXPECT_EQ(p->status, "Invalid or restricted address.");

  p->status.reset();
  p->settings.homepage = std::string(kMaxRecordBytes, 'h');
  save_settings(*p);
  EXPECT_EQ(p->status, "Invalid or restricted address.");
  EXPECT_EQ(p->settings.homepage.size(), kMaxRecordBytes) << "the record in memory keeps the change";

  p->status.reset();
  // Puts back records that can be written, so the dropped table is the only cause left for the two
  // failures that follow.
  p->settings = default_settings();
  p->tabs = tabs::new_tab_list();
  RawDb(folder / "browser.sqlite").exec("DROP TABLE kv");
  save_settings(*p);
  EXPECT_EQ(p->status, "Local database operation failed.");
  p->status.reset();
  save_session(*p);
  EXPECT_EQ(p->status, "Local database operation failed.");
}

TEST_F(ProfileOpening, OldHistoryIsPrunedAtEachOpening) {
  {
    auto p = open();
    ASSERT_TRUE(p);
    ASSERT_TRUE(record_visit(p->database, "https://new.test/", "new"));
  }
  const auto now = base::unix_seconds_now();
  // The default is 90 days, so a visit 91 days old is just past it. The row is added while the
  // profile is closed, because pruning happens during the opening.
  RawDb(folder / "browser.sqlite")
      .exec("INSERT INTO history(url,title,visited) VALUES('https://old.test/','old'," +
            std::to_string(now - 91 * 86400) + ")");
  auto p = open();
  ASSERT_TRUE(p);
  // An empty search text returns every visit, so the row count shows what survived.
  auto rows = search_history(p->database, "");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].url, "https://new.test/");
}

TEST_F(ProfileOpening, StoredHistoryDaysOutsideTheSliderRangeArePrunedAsItsEnds) {
  // (stored days, age of a visit in days, kept)
  const std::tuple<std::uint32_t, std::int64_t, bool> cases[] = {
      {0, 0, true},       // a visit of an hour ago survives a stored 0
      {0, 2, false},      // 0 counts as 1 day
      {400, 370, false},  // above 365 counts as 365
      {400, 300, true},
  };
  for (const auto& [days, age, kept] : cases) {
    {
      // This opening creates the tables and stores the number of days. It closes at the end of the
      // block, so the next one has to read that number back.
      auto p = open();
      ASSERT_TRUE(p);
      p->settings.history_days = days;
      save_settings(*p);
    }
    const auto now = base::unix_seconds_now();
    // Rows are cleared first because a visit kept in one round would be counted in the next. The
    // extra 3600 seconds keep the age off a day boundary: age 2 becomes 2 days and 1 hour, past
    // the limit of 1 day, and age 300 stays well inside 365.
    RawDb(folder / "browser.sqlite")
        .exec("DELETE FROM history; INSERT INTO history(url,title,visited) VALUES('https://v.test/','v'," +
              std::to_string(now - age * 86400 - 3600) + ")");
    auto p = open();
    ASSERT_TRUE(p);
    EXPECT_EQ(search_history(p->database, "")->size(), kept ? 1u : 0u) << days << " " << age;
  }
}

TEST_F(ProfileOpening, PrivateProfileKeepsNothingOnDisk) {
  // The second round would see dark_mode set if the first had left anything behind.
  for (int round = 0; round < 2; ++round) {
    auto p = open("Default", true);
    ASSERT_TRUE(p) << p.error();
    auto second = open("Default", true);
    EXPECT_TRUE(second) << "no lock is taken";
    EXPECT_TRUE(p->is_private);
    EXPECT_FALSE(p->folder);
    EXPECT_FALSE(p->lock);
    EXPECT_TRUE(p->database.in_memory());
    EXPECT_EQ(p->settings, default_settings()) << "round " << round;
    p->settings.dark_mode = true;
    save_settings(*p);
    p->tabs.tabs[0].title = "changed";
    save_session(*p);
    // Saving in a private profile reports success although no row is written.
    EXPECT_FALSE(p->status);
    EXPECT_FALSE(kv_get(p->database, "settings")->has_value());
    EXPECT_FALSE(kv_get(p->database, "session")->has_value());
  }
  // Not even the data folder is created, in either round.
  EXPECT_FALSE(fs::exists(data.path));
  // The name is checked in private mode too, although no folder is named after it.
  auto bad = open("no good", true);
  ASSERT_FALSE(bad);
}

// Lays out a profile in the older place below a local application folder, which the tests pass to
// open_profile_in as its second argument.
class LegacyProfile : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path local = dir.path() / "local";
  fs::path legacy = local / "Kelvarin" / "profiles" / "Default";
};

TEST_F(LegacyProfile, IsMovedToThePortableFolderWithoutItsLock) {
  fs::create_directories(legacy / "shortcut-icons");
  {
    // The block closes the database before the move, so that no handle of this test still holds
    // the file.
    auto db = open_database(legacy / "browser.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(kv_put(*db, "settings", R"({"dark_mode":true})"));
  }
  // The text makes the old lock file recognisable; an empty file in the new place shows that it
  // was not carried over.
  testing::write_text(legacy / "profile.lock", "old lock");
  testing::write_text(legacy / "shortcut-icons" / "a.png", "png");
  const DataFolder data{dir.path() / "app" / "Users", DataFolderSource::Portable};
  auto p = open_profile_in(data, local, "Default", false);
  ASSERT_TRUE(p) << p.error();
  // A portable folder holds the profiles directly, without the "profiles" level.
  EXPECT_EQ(p->folder, data.path / "Default");
  EXPECT_TRUE(p->settings.dark_mode);
  EXPECT_EQ(testing::read_text(data.path / "Default" / "shortcut-icons" / "a.png"), "png");
  EXPECT_EQ(testing::read_text(data.path / "Default" / "profile.lock"), "") << "a new lock file";
  // The old folder is gone afterwards, so this is a move and not a copy.
  EXPECT_FALSE(fs::exists(legacy));
}

TEST_F(LegacyProfile, IsLeftAloneWhenItIsTheCurrentLocationOrTheFolderIsSetByTheEnvironment) {
  fs::create_directories(legacy);
  testing::write_text(legacy / "marker", "1");
  // This data folder resolves to the legacy path itself, so source and target of a move would be
  // the same folder.
  auto same =
      opened(open_profile_in(DataFolder{local / "Kelvarin", DataFolderSource::LocalAppData}, local, "Default", false));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->folder, legacy);
  EXPECT_TRUE(fs::exists(legacy / "marker"));
  // Closes the profile in the legacy folder, so that an open one cannot influence the second half.
  same.reset();

  const DataFolder env{dir.path() / "env", DataFolderSource::Environment};
  auto from_env = open_profile_in(env, local, "Default", false);
  ASSERT_TRUE(from_env);
  // Checks both sides: nothing arrived in the new folder and nothing left the old one.
  EXPECT_FALSE(fs::exists(env.path / "profiles" / "Default" / "marker"));
  EXPECT_TRUE(fs::exists(legacy / "marker"));
}

}  // namespace
}  // namespace kelvarin::core
