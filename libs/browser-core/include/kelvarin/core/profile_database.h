#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/core/store_error.h"

struct sqlite3;

namespace kelvarin::core {

// The profile's SQLite connection. Opened without SQLite's own mutex: it
// belongs to the thread that owns the profile (the UI thread) and is never
// handed to a worker.
class ProfileDatabase {
 public:
  ProfileDatabase(ProfileDatabase&& other) noexcept;
  ProfileDatabase& operator=(ProfileDatabase&& other) noexcept;
  ProfileDatabase(const ProfileDatabase&) = delete;
  ProfileDatabase& operator=(const ProfileDatabase&) = delete;
  ~ProfileDatabase();

  // True for a private window's database; the writers of settings, the
  // session and history then write nothing.
  bool in_memory() const { return in_memory_; }
  sqlite3* connection() const { return db_; }

 private:
  friend std::expected<ProfileDatabase, StoreError> open_database(const std::optional<std::filesystem::path>&);
  ProfileDatabase(sqlite3* db, bool in_memory) : db_(db), in_memory_(in_memory) {}
  sqlite3* db_ = nullptr;
  bool in_memory_ = false;
};

// One history row.
struct HistoryEntry {
  std::int64_t id = 0;
  std::string title{};
  std::string url{};
  std::int64_t visited = 0;  // Unix seconds of the latest visit
  std::int64_t visits = 0;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// One bookmark row; `visited` and `visits` are always 0.
using BookmarkEntry = HistoryEntry;

// Opens "browser.sqlite" at `path` (WAL, synchronous FULL, foreign keys,
// schema created on first use), or an in-memory database when none.
std::expected<ProfileDatabase, StoreError> open_database(const std::optional<std::filesystem::path>& path);

std::expected<std::optional<std::string>, StoreError> kv_get(ProfileDatabase& db, std::string_view key);
// Rewrites an existing row only when the value differs.
std::expected<void, StoreError> kv_put(ProfileDatabase& db, std::string_view key, std::string_view value);
std::expected<void, StoreError> kv_delete(ProfileDatabase& db, std::string_view key);

// History and bookmarks accept only http and https addresses with a host
// and without credentials.
bool is_storable_address(std::string_view address);

std::expected<void, StoreError> record_visit(ProfileDatabase& db, std::string_view address, std::string_view title);
std::expected<void, StoreError> update_history_title(ProfileDatabase& db, std::string_view address,
                                                     std::string_view title);
std::expected<void, StoreError> clear_history(ProfileDatabase& db);
// Deletes rows last visited more than `days` days ago.
std::expected<void, StoreError> prune_history(ProfileDatabase& db, std::uint32_t days);
std::expected<void, StoreError> delete_history_entry(ProfileDatabase& db, std::int64_t id);

// Matches the text in the title or the address, ASCII case-insensitively;
// newest first, at most 200 rows.
std::expected<std::vector<HistoryEntry>, StoreError> search_history(ProfileDatabase& db, std::string_view text);
// As above within from <= visited < to, at most 1000 rows.
std::expected<std::vector<HistoryEntry>, StoreError> history_page(ProfileDatabase& db, std::string_view text,
                                                                  std::int64_t from, std::int64_t to);

// Moves whenever a row of the database may have changed: rows written
// through this connection, and commits of any other connection to the file.
// Pages that keep query results compare it instead of querying each frame.
struct DatabaseStamp {
  std::int64_t own_changes = 0;
  std::int64_t data_version = 0;

  friend bool operator==(const DatabaseStamp&, const DatabaseStamp&) = default;
};
std::expected<DatabaseStamp, StoreError> database_stamp(ProfileDatabase& db);

std::expected<void, StoreError> add_bookmark(ProfileDatabase& db, std::string_view address, std::string_view title);
// Ordered by title, at most 1000 rows.
std::expected<std::vector<BookmarkEntry>, StoreError> search_bookmarks(ProfileDatabase& db, std::string_view text);
// Every bookmark, ordered by title (an export takes them all).
std::expected<std::vector<BookmarkEntry>, StoreError> all_bookmarks(ProfileDatabase& db);
std::expected<void, StoreError> delete_bookmark(ProfileDatabase& db, std::int64_t id);

}  // namespace kelvarin::core
