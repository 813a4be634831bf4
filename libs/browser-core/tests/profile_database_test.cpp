#include "kelvarin/core/profile_database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sqlite3.h>

#include "kelvarin/base/time.h"
#include "support/core_test_support.h"

namespace kelvarin::core {
namespace {

using testing::RawDb;
using testing::TempDir;
namespace fs = std::filesystem;

std::int64_t on_connection(ProfileDatabase& db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db.connection(), sql, -1, &st, nullptr), SQLITE_OK);
  std::int64_t v = -1;
  if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

class Database : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(file);
    ASSERT_TRUE(opened) << opened.error().detail;
    db.emplace(std::move(*opened));
  }
  // Rows inserted behind the API, with chosen visit times.
  void add_history(const std::string& url, const std::string& title, std::int64_t visited) {
    RawDb(file).exec("INSERT INTO history(url,title,visited) VALUES('" + url + "','" + title + "'," +
                     std::to_string(visited) + ")");
  }
  TempDir dir;
  fs::path file = dir.path() / "browser.sqlite";
  std::optional<ProfileDatabase> db;
};

TEST(StoreErrors, EachKindHasItsSentence) {
  const std::pair<StoreErrorKind, const char*> cases[] = {
      {StoreErrorKind::DatabaseFailed, "Local database operation failed."},
      {StoreErrorKind::DecodeFailed, "Local data could not be decoded."},
      {StoreErrorKind::AddressRefused, "Invalid or restricted address."},
      {StoreErrorKind::NewerProfile, "Profile was created by a newer browser version."},
  };
  for (const auto& [kind, sentence] : cases) {
    StoreError e{kind, "sqlite said: disk I/O error"};
    std::string sink = "Status: ";
    store_error_text(e, sink);
    EXPECT_EQ(sink, std::string("Status: ") + sentence);
    EXPECT_EQ(store_error_message(e), sentence) << "the detail is never shown";
  }
}

TEST_F(Database, NewFileHasSchemaPragmasAndVersion) {
  RawDb raw(file);
  EXPECT_EQ(raw.integer("PRAGMA user_version"), 1);
  EXPECT_EQ(
      raw.integer("SELECT count(*) FROM sqlite_master WHERE name IN ('history','bookmarks','kv','history_by_time')"),
      4);
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(on_connection(*db, "PRAGMA synchronous"), 2) << "FULL";
  EXPECT_EQ(on_connection(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(on_connection(*db, "PRAGMA busy_timeout"), 3000);
  EXPECT_FALSE(db->in_memory());

  ASSERT_TRUE(add_bookmark(*db, "https://kept.test/", "Kept"));
  db.reset();
  auto again = open_database(file);
  ASSERT_TRUE(again) << "the schema script must not run twice";
  EXPECT_EQ(search_bookmarks(*again, "")->size(), 1u);
}

TEST(DatabaseOpening, NewerVersionIsRefusedAndLeftUnchanged) {
  TempDir dir;
  const fs::path file = dir.path() / "browser.sqlite";
  {
    RawDb raw(file);
    raw.exec("CREATE TABLE kv(key TEXT PRIMARY KEY,value TEXT NOT NULL); PRAGMA user_version=2;");
  }
  const std::string before = testing::read_text(file);
  auto db = open_database(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, StoreErrorKind::NewerProfile);
  EXPECT_EQ(store_error_message(db.error()), "Profile was created by a newer browser version.");
  EXPECT_EQ(testing::read_text(file), before);
}

TEST(DatabaseOpening, FailuresAreDatabaseFailed) {
  TempDir dir;
  testing::write_text(dir.path() / "garbage.sqlite", std::string(4096, 'G'));
  const fs::path cases[] = {
      dir.path() / "missing-folder" / "browser.sqlite",
      dir.path() / "garbage.sqlite",
      dir.path() / "bad\xff name.sqlite",
  };
  for (const auto& path : cases) {
    auto db = open_database(path);
    ASSERT_FALSE(db) << path;
    EXPECT_EQ(db.error().kind, StoreErrorKind::DatabaseFailed) << path;
  }
}

TEST(DatabaseOpening, PrivateDatabaseLivesInMemory) {
  auto db = open_database(std::nullopt);
  ASSERT_TRUE(db);
  EXPECT_TRUE(db->in_memory());
  EXPECT_EQ(on_connection(*db, "PRAGMA user_version"), 1);
  ASSERT_TRUE(record_visit(*db, "https://a.test/", "A"));
  ASSERT_TRUE(update_history_title(*db, "https://a.test/", "B"));
  EXPECT_TRUE(search_history(*db, "")->empty());
  ASSERT_TRUE(add_bookmark(*db, "https://a.test/", "Mark"));
  auto marks = search_bookmarks(*db, "mark");
  ASSERT_EQ(marks->size(), 1u);
  EXPECT_EQ((*marks)[0].title, "Mark");
}

TEST_F(Database, RecordsAreReadWrittenAndDeleted) {
  EXPECT_FALSE(kv_get(*db, "settings")->has_value());
  ASSERT_TRUE(kv_put(*db, "settings", "{}"));
  EXPECT_EQ(**kv_get(*db, "settings"), "{}");
  const int changes = sqlite3_total_changes(db->connection());
  ASSERT_TRUE(kv_put(*db, "settings", "{}"));
  EXPECT_EQ(sqlite3_total_changes(db->connection()), changes) << "an identical value changes no row";
  ASSERT_TRUE(kv_put(*db, "settings", ""));
  EXPECT_EQ(**kv_get(*db, "settings"), "");
  ASSERT_TRUE(kv_delete(*db, "settings"));
  ASSERT_TRUE(kv_delete(*db, "settings"));
  EXPECT_FALSE(kv_get(*db, "settings")->has_value());

  RawDb(file).exec("INSERT INTO kv VALUES('blob', X'7B7D')");
  auto blob = kv_get(*db, "blob");
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().kind, StoreErrorKind::DatabaseFailed);
}

TEST_F(Database, VisitsAreCountedAndTitlesUpdated) {
  const auto t0 = base::unix_seconds_now();
  ASSERT_TRUE(record_visit(*db, "https://a.test/page", "First"));
  ASSERT_TRUE(record_visit(*db, "https://a.test/page", "Second"));
  auto rows = search_history(*db, "");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].visits, 2);
  EXPECT_EQ((*rows)[0].title, "Second");
  EXPECT_GE((*rows)[0].visited, t0);

  ASSERT_TRUE(update_history_title(*db, "https://a.test/page", "Third"));
  ASSERT_TRUE(update_history_title(*db, "https://missing.test/", "Nobody"));
  rows = search_history(*db, "");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].title, "Third");
  EXPECT_EQ((*rows)[0].visits, 2);
}

TEST_F(Database, UnstorableAddressesAreRefused) {
  const char* cases[] = {
      "ftp://files.test/a", "about:blank",         "file:///etc/passwd", "https://user@a.test/", "http://u:p@a.test/",
      "http://:p@a.test/",  "javascript:alert(1)", "data:text/html,hi",  "not an address",       "",
      "kelvarin://home",
  };
  for (const char* address : cases) {
    EXPECT_FALSE(is_storable_address(address)) << address;
    for (auto result :
         {record_visit(*db, address, "t"), update_history_title(*db, address, "t"), add_bookmark(*db, address, "t")}) {
      ASSERT_FALSE(result) << address;
      EXPECT_EQ(result.error().kind, StoreErrorKind::AddressRefused);
    }
  }
  EXPECT_TRUE(search_history(*db, "")->empty());
  EXPECT_TRUE(search_bookmarks(*db, "")->empty());
  EXPECT_TRUE(is_storable_address("HTTPS://Example.TEST:8443/x?y#z"));
}

TEST_F(Database, HistorySearchMatchesAsciiCaseInsensitivelyNewestFirst) {
  {
    RawDb raw(file);
    raw.exec("BEGIN");
    for (int i = 0; i < 250; ++i) {
      raw.exec("INSERT INTO history(url,title,visited) VALUES('https://site.test/" + std::to_string(i) + "','Page " +
               std::to_string(i) + "'," + std::to_string(1000 + i) + ")");
    }
    raw.exec("INSERT INTO history(url,title,visited) VALUES('https://cafe.test/','Café Éclair',5)");
    raw.exec("COMMIT");
  }
  auto all = search_history(*db, "");
  ASSERT_EQ(all->size(), 200u);
  EXPECT_EQ((*all)[0].visited, 1249);
  EXPECT_EQ((*all)[199].visited, 1050);

  struct Case {
    const char* text;
    std::size_t rows;
  };
  const Case cases[] = {
      {"PAGE 24", 11},                                   // 24, 240..249
      {"SITE.TEST/249", 1}, {"café", 1},   {"CAFÉ", 0},  // É is not folded
      {"éclair", 0},        {"Éclair", 1}, {"nothing like it", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(search_history(*db, c.text)->size(), c.rows) << c.text;

  auto page = history_page(*db, "page", 1010, 1020);
  ASSERT_EQ(page->size(), 10u);
  EXPECT_EQ(page->front().visited, 1019);
  EXPECT_EQ(page->back().visited, 1010);
  EXPECT_TRUE(history_page(*db, "", 1010, 1010)->empty());
  EXPECT_EQ(history_page(*db, "", 0, 1 << 30)->size(), 251u);
}

TEST_F(Database, HistoryPageIsLimitedToAThousandRows) {
  RawDb raw(file);
  raw.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1200) "
      "INSERT INTO history(url,title,visited) SELECT 'https://n.test/'||i, 't', i FROM n");
  EXPECT_EQ(history_page(*db, "", 0, 5000)->size(), 1000u);
  EXPECT_EQ(history_page(*db, "", 0, 5000)->front().visited, 1200);
}

TEST_F(Database, RowOfTheWrongTypeFailsTheWholeQuery) {
  add_history("https://good.test/", "Good", 10);
  RawDb(file).exec("INSERT INTO history(url,title,visited) VALUES('https://bad.test/', X'4142', 20)");
  auto rows = search_history(*db, "");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind, StoreErrorKind::DatabaseFailed);
}

TEST_F(Database, PruningKeepsTheLastDays) {
  const std::int64_t now = base::unix_seconds_now();
  add_history("https://old.test/", "old", now - 91 * 86400);
  add_history("https://edge.test/", "edge", now - 90 * 86400 - 5);
  add_history("https://recent.test/", "recent", now - 89 * 86400);
  add_history("https://future.test/", "future", now + 100);
  ASSERT_TRUE(prune_history(*db, 90));
  auto rows = search_history(*db, "");
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].url, "https://future.test/");
  EXPECT_EQ((*rows)[1].url, "https://recent.test/");

  add_history("https://second-ago.test/", "s", now - 2);
  ASSERT_TRUE(prune_history(*db, 0));
  EXPECT_EQ(search_history(*db, "")->size(), 1u);
  ASSERT_TRUE(prune_history(*db, 4294967295u)) << "the largest day count does not overflow";
  ASSERT_TRUE(clear_history(*db));
  EXPECT_TRUE(search_history(*db, "")->empty());
}

// The bytes of the database and of its write-ahead log, as anyone who can
// read the files sees them.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Database, ClearedHistoryCannotBeReadFromTheFiles) {
  const std::string secret = "c1eared-7f3a9b2e";
  // Enough rows to span several pages, and a later write after the clear.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(record_visit(*db, "https://site.test/" + std::to_string(i) + "?secret=" + secret, "Title " + secret));
  }
  ASSERT_TRUE(kv_put(*db, "note", "kept"));
  ASSERT_TRUE(clear_history(*db));
  ASSERT_TRUE(kv_put(*db, "note", "kept again"));
  for (const fs::path& path : {file, fs::path(file.string() + "-wal")}) {
    EXPECT_EQ(file_bytes(path).find(secret), std::string::npos) << path;
  }
  db.reset();  // closing checkpoints what is left
  EXPECT_EQ(file_bytes(file).find(secret), std::string::npos);
}

TEST_F(Database, BookmarksKeepTheirIdAndSortByTitleBytes) {
  ASSERT_TRUE(add_bookmark(*db, "https://b.test/", "beta"));
  ASSERT_TRUE(add_bookmark(*db, "https://a.test/", "Alpha"));
  ASSERT_TRUE(add_bookmark(*db, "https://c.test/", "alpha"));
  auto before = search_bookmarks(*db, "");
  ASSERT_EQ(before->size(), 3u);
  EXPECT_EQ((*before)[0].title, "Alpha");
  EXPECT_EQ((*before)[1].title, "alpha");
  EXPECT_EQ((*before)[2].title, "beta");
  EXPECT_EQ((*before)[0].visits, 0);

  const auto id = (*before)[2].id;
  ASSERT_TRUE(add_bookmark(*db, "https://b.test/", "Zeta"));
  auto found = search_bookmarks(*db, "ZETA");
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].id, id);

  ASSERT_TRUE(delete_bookmark(*db, id));
  EXPECT_EQ(search_bookmarks(*db, "")->size(), 2u);
  add_history("https://h.test/", "h", 1);
  ASSERT_TRUE(delete_history_entry(*db, search_history(*db, "")->at(0).id));
  EXPECT_TRUE(search_history(*db, "")->empty());
}

}  // namespace
}  // namespace kelvarin::core
