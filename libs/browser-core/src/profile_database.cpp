/*
 * Keeps browsing history, bookmarks and key-value records in one SQLite database. open_database
 * has to come first: it configures a connection, refuses a newer file, creates the tables when
 * they are absent and hands back the owning ProfileDatabase. The functions after it prepare a
 * Statement, bind numbered parameters and step it, through run for writes and read_entries for
 * lists. Failures travel back as StoreError values inside std::expected. Addresses bound for
 * history or bookmarks must first pass is_storable_address, and visits are not recorded at all in
 * an in-memory profile.
 */
#include "kelvarin/core/profile_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <variant>

#include "kelvarin/base/text.h"
#include "kelvarin/base/time.h"
#include "kelvarin/base/url.h"

namespace kelvarin::core {

namespace {

// Executed as one script inside the transaction in open_database. user_version is set in that same
// transaction, so a file ends up with all the tables and version 1, or with none of them and
// version 0. The UNIQUE and PRIMARY KEY constraints are also what the ON CONFLICT clauses further
// down rely on.
constexpr const char* kSchema =
    "CREATE TABLE history(id INTEGER PRIMARY KEY,url TEXT NOT NULL UNIQUE,title TEXT NOT NULL,visited INTEGER NOT "
    "NULL,visits INTEGER NOT NULL DEFAULT 1); CREATE INDEX history_by_time ON history(visited DESC); CREATE TABLE "
    "bookmarks(id INTEGER PRIMARY KEY,url TEXT NOT NULL UNIQUE,title TEXT NOT NULL,folder TEXT NOT NULL DEFAULT "
    "'',notes TEXT NOT NULL DEFAULT ''); CREATE TABLE kv(key TEXT PRIMARY KEY,value TEXT NOT NULL); PRAGMA "
    "user_version=1;";

// Reads the message of the connection's most recent failure, so it has to be called before another
// SQLite call on that connection replaces it. With a null connection the result is just `what`.
StoreError db_error(sqlite3* db, std::string_view what) {
  std::string detail(what);
  if (db) {
    detail += ": ";
    detail += sqlite3_errmsg(db);
  }
  return StoreError{StoreErrorKind::DatabaseFailed, std::move(detail)};
}

// Quotes at most the first 200 bytes, which keeps a very long address from filling the error text.
StoreError refused(std::string_view address) {
  return StoreError{StoreErrorKind::AddressRefused,
                    "address may not be stored: " + std::string(address.substr(0, 200))};
}

using Param = std::variant<std::string_view, std::int64_t>;

// One statement, prepared from its text for this call, its parameters bound
// by number. The declared parameter count must match what is bound.
class Statement {
 public:
  // A constructor cannot return the error, so the result code is kept and bind reports it. Only
  // the first statement of the text is compiled, which is why the multi-statement schema goes
  // through exec instead.
  Statement(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // Finalizing a null statement does nothing, so a failed prepare needs no special case.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Must be called before step, even with an empty list, because this is where a failed prepare
  // comes to light.
  std::expected<void, StoreError> bind(std::initializer_list<Param> params) {
    // The null test covers SQL without any statement in it, for which prepare succeeds but yields
    // no handle.
    if (rc_ != SQLITE_OK || !stmt_) return std::unexpected(db_error(db_, "prepare"));
    // SQLite answers with the highest parameter number, not the number of uses. The query in
    // history_page mentions ?1 twice plus ?2 and ?3, which gives 3 and matches its three values.
    if (sqlite3_bind_parameter_count(stmt_) != static_cast<int>(params.size())) {
      return std::unexpected(StoreError{StoreErrorKind::DatabaseFailed, "parameter count mismatch"});
    }
    // SQLite numbers parameters from 1, so the first list element becomes ?1.
    int index = 1;
    for (const auto& p : params) {
      int rc = SQLITE_OK;
      if (auto* text = std::get_if<std::string_view>(&p)) {
        // A null pointer would bind NULL, not the empty text.
        const char* bytes = text->data() ? text->data() : "";
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the viewed text need not outlive
        // this call. The explicit length means the view needs no terminator.
        rc = sqlite3_bind_text64(stmt_, index, bytes, text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_int64(stmt_, index, std::get<std::int64_t>(p));
      }
      if (rc != SQLITE_OK) return std::unexpected(db_error(db_, "bind"));
      ++index;
    }
    return {};
  }

  // SQLITE_ROW, SQLITE_DONE, or an error.
  int step() { return sqlite3_step(stmt_); }

  std::expected<void, StoreError> run_to_end() {
    for (;;) {
      const int rc = step();
      if (rc == SQLITE_DONE) return {};
      if (rc != SQLITE_ROW) return std::unexpected(db_error(db_, "step"));
    }
  }

  sqlite3_stmt* get() const { return stmt_; }

 private:
  // Borrowed for error messages and never closed here; the connection must outlive the statement.
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Path for statements whose rows don't matter. Success says only that the statement finished, not
// that it changed a row.
std::expected<void, StoreError> run(ProfileDatabase& db, const char* sql, std::initializer_list<Param> params) {
  Statement st(db.connection(), sql);
  if (auto b = st.bind(params); !b) return b;
  return st.run_to_end();
}

// Runs every statement in the text, without parameters, and stops at the first that fails.
std::expected<void, StoreError> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // SQLite may leave the message null, for example when memory runs out; the generic text for the
  // code then stands in. The message is copied before the buffer, which SQLite allocated, is
  // freed.
  std::string detail = std::string("exec: ") + (message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return std::unexpected(StoreError{StoreErrorKind::DatabaseFailed, std::move(detail)});
}

std::expected<std::string, StoreError> pragma_text(sqlite3* db, const char* sql) {
  Statement st(db, sql);
  if (auto b = st.bind({}); !b) return std::unexpected(b.error());
  const int rc = st.step();
  if (rc != SQLITE_ROW) return std::unexpected(db_error(db, sql));
  const auto* text = sqlite3_column_text(st.get(), 0);
  // Copied now because the pointer is valid only until the next step, and run_to_end steps again.
  std::string value = text ? reinterpret_cast<const char*>(text) : "";
  if (auto rest = st.run_to_end(); !rest) return std::unexpected(rest.error());
  return value;
}

std::string column_text(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  // The byte count is asked for after the text, since fetching the text may convert the value and
  // change its length. Passing the length also keeps embedded zero bytes. A NULL column becomes an
  // empty string.
  return text ? std::string(text, sqlite3_column_bytes(s, column)) : std::string();
}

// The query must select id, title, url in that order, followed by visited and visits when
// with_visits is true. Bookmark queries pass false, and the two visit fields are then left unset.
// An error on a later row drops the rows already collected.
std::expected<std::vector<HistoryEntry>, StoreError> read_entries(ProfileDatabase& db, const char* sql,
                                                                  std::initializer_list<Param> params,
                                                                  bool with_visits) {
  Statement st(db.connection(), sql);
  if (auto b = st.bind(params); !b) return std::unexpected(b.error());
  std::vector<HistoryEntry> rows;
  for (;;) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db.connection(), "step"));
    sqlite3_stmt* s = st.get();
    const int columns = with_visits ? 5 : 3;
    for (int c = 0; c < columns; ++c) {
      // Columns 1 and 2 are title and url, the others are integers. SQLite lets an INTEGER column
      // hold text and would quietly convert it on reading, turning 'abc' into 0, so the stored
      // type is checked before any value is fetched.
      const int want = (c == 1 || c == 2) ? SQLITE_TEXT : SQLITE_INTEGER;
      if (sqlite3_column_type(s, c) != want) {
        return std::unexpected(StoreError{StoreErrorKind::DatabaseFailed, "row with a column of the wrong type"});
      }
    }
    HistoryEntry e;
    e.id = sqlite3_column_int64(s, 0);
    e.title = column_text(s, 1);
    e.url = column_text(s, 2);
    if (with_visits) {
      e.visited = sqlite3_column_int64(s, 3);
      e.visits = sqlite3_column_int64(s, 4);
    }
    rows.push_back(std::move(e));
  }
  return rows;
}

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t now_seconds() { return std::max<std::int64_t>(0, base::unix_seconds_now()); }

}  // namespace

// The source is left with a null handle, so its destructor does not close the connection that
// moved here.
ProfileDatabase::ProfileDatabase(ProfileDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), in_memory_(other.in_memory_) {}

ProfileDatabase& ProfileDatabase::operator=(ProfileDatabase&& other) noexcept {
  // Without this test a self-move would close the very connection the object goes on holding.
  if (this != &other) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    in_memory_ = other.in_memory_;
  }
  return *this;
}

ProfileDatabase::~ProfileDatabase() {
  if (db_) sqlite3_close_v2(db_);
}

// Without a path the database lives in memory and disappears with its connection. The steps run in
// a fixed order: open, connection settings, version check, journal mode, then the schema for a new
// file.
std::expected<ProfileDatabase, StoreError> open_database(const std::optional<std::filesystem::path>& path) {
  std::string name = ":memory:";
  if (path) {
    // Opened with URI names allowed: an absolute path can never be taken
    // for a "file:" URI with options of its own.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(*path, ec);
    if (ec) return std::unexpected(StoreError{StoreErrorKind::DatabaseFailed, "database path: " + ec.message()});
    name = absolute.string();
    // SQLite expects the file name in UTF-8.
    if (!base::is_valid_utf8(name)) {
      return std::unexpected(StoreError{StoreErrorKind::DatabaseFailed, "database path is not valid Unicode"});
    }
  }
  sqlite3* raw = nullptr;
  // NOMUTEX switches off SQLite's own locking of the connection, so two threads must not use it at
  // the same time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // Owned from here on, so every failure below closes the connection.
  ProfileDatabase db(raw, !path.has_value());
  // A failed open can still produce a handle, which carries the error message and needs closing.
  // The message is copied before db goes out of scope and closes it.
  if (rc != SQLITE_OK) return std::unexpected(db_error(raw, "open"));
  sqlite3_extended_result_codes(raw, 1);
  // Waits up to 3000 milliseconds for a lock held by another connection before a statement fails
  // as busy.
  if (sqlite3_busy_timeout(raw, 3000) != SQLITE_OK) return std::unexpected(db_error(raw, "busy timeout"));
  if (auto r = exec(raw, "PRAGMA foreign_keys=ON"); !r) return std::unexpected(r.error());
  // Deleted rows are overwritten, not left in free pages: a cleared
  // history must not be readable from the file.
  if (auto r = exec(raw, "PRAGMA secure_delete=ON"); !r) return std::unexpected(r.error());

  // The version is read before the journal mode is set: switching a newer
  // browser's file to WAL would already change it.
  auto version_text = pragma_text(raw, "PRAGMA user_version");
  if (!version_text) return std::unexpected(version_text.error());
  std::int64_t version = 0;
  const char* vb = version_text->data();
  if (std::from_chars(vb, vb + version_text->size(), version).ec != std::errc{}) {
    return std::unexpected(StoreError{StoreErrorKind::DatabaseFailed, "user_version unreadable"});
  }
  // A new file reads 0 and gets the schema below, a current one reads 1 and is used as it is, and
  // 2 or more is refused before anything in it is changed.
  if (version > 1) {
    return std::unexpected(StoreError{StoreErrorKind::NewerProfile, "user_version " + *version_text});
  }

  // An in-memory database cannot use a write-ahead log, so demanding "wal" there would make it
  // fail to open.
  if (path) {
    auto mode = pragma_text(raw, "PRAGMA journal_mode=WAL");
    if (!mode) return std::unexpected(mode.error());
    // SQLite reports a refused switch by returning the mode still in force, not by an error, so
    // the answer has to be compared.
    if (base::ascii_lowercase(*mode) != "wal") {
      return std::unexpected(StoreError{StoreErrorKind::DatabaseFailed, "journal mode is " + *mode});
    }
    if (auto r = exec(raw, "PRAGMA synchronous=FULL"); !r) return std::unexpected(r.error());
  }

  if (version == 0) {
    if (auto r = exec(raw, "BEGIN DEFERRED"); !r) return std::unexpected(r.error());
    if (auto r = exec(raw, kSchema); !r) {
      // Its own result is ignored: the failure worth reporting is already held in r, and SQLite
      // may have rolled back by itself.
      exec(raw, "ROLLBACK");
      return std::unexpected(r.error());
    }
    // A commit that fails as busy leaves the transaction open, hence the rollback here as well.
    if (auto r = exec(raw, "COMMIT"); !r) {
      exec(raw, "ROLLBACK");
      return std::unexpected(r.error());
    }
  }
  return db;
}

// Tells three outcomes apart: the value, an empty optional when the key is absent, and an error
// when the database fails or the value is not text.
std::expected<std::optional<std::string>, StoreError> kv_get(ProfileDatabase& db, std::string_view key) {
  Statement st(db.connection(), "SELECT value FROM kv WHERE key=?1");
  if (auto b = st.bind({key}); !b) return std::unexpected(b.error());
  const int rc = st.step();
  if (rc == SQLITE_DONE) return std::optional<std::string>{};
  if (rc != SQLITE_ROW) return std::unexpected(db_error(db.connection(), "step"));
  if (sqlite3_column_type(st.get(), 0) != SQLITE_TEXT) {
    return std::unexpected(StoreError{StoreErrorKind::DatabaseFailed, "stored record is not text"});
  }
  return std::optional<std::string>{column_text(st.get(), 0)};
}

// The WHERE clause skips the update when the stored value is already equal. Such a write changes
// no row, so the change count in database_stamp stays the same.
std::expected<void, StoreError> kv_put(ProfileDatabase& db, std::string_view key, std::string_view value) {
  return run(db,
             "INSERT INTO kv VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value WHERE "
             "kv.value<>excluded.value",
             {key, value});
}

std::expected<void, StoreError> kv_delete(ProfileDatabase& db, std::string_view key) {
  return run(db, "DELETE FROM kv WHERE key=?1", {key});
}

// Accepts only http and https addresses that name a host and carry no user name or password, so
// credentials written into an address don't reach the disk through history or bookmarks.
bool is_storable_address(std::string_view address) {
  auto url = base::parse_url(address);
  if (!url) return false;
  if (url->scheme() != "http" && url->scheme() != "https") return false;
  if (!url->has_host() || url->hostname().empty()) return false;
  return url->username().empty() && url->password().empty();
}

std::expected<void, StoreError> record_visit(ProfileDatabase& db, std::string_view address, std::string_view title) {
  // Comes before the address check, so an in-memory profile reports success even for an address
  // that would be refused.
  if (db.in_memory()) return {};
  if (!is_storable_address(address)) return std::unexpected(refused(address));
  // A new address starts with the column default of 1 visit. Seeing it again keeps the row and its
  // id, takes the new title and time, and raises visits, for example from 2 to 3.
  return run(db,
             "INSERT INTO history(url,title,visited) VALUES(?1,?2,?3) ON CONFLICT(url) DO UPDATE SET "
             "title=excluded.title,visited=excluded.visited,visits=history.visits+1",
             {address, title, now_seconds()});
}

std::expected<void, StoreError> update_history_title(ProfileDatabase& db, std::string_view address,
                                                     std::string_view title) {
  if (db.in_memory()) return {};
  if (!is_storable_address(address)) return std::unexpected(refused(address));
  // Touches only an existing row whose title differs. An address not in history is not added, and
  // that still counts as success.
  return run(db, "UPDATE history SET title=?1 WHERE url=?2 AND title<>?1", {title, address});
}

std::expected<void, StoreError> clear_history(ProfileDatabase& db) {
  // The delete has to come first, so that the checkpoint carries the overwritten pages into the
  // main file.
  if (auto r = run(db, "DELETE FROM history", {}); !r) return r;
  // The log still holds the pages as they were before; it is emptied so
  // that the cleared addresses leave the disk now, not at some later
  // checkpoint.
  return run(db, "PRAGMA wal_checkpoint(TRUNCATE)", {});
}

std::expected<void, StoreError> prune_history(ProfileDatabase& db, std::uint32_t days) {
  // For 30 days the cutoff lies 2,592,000 seconds back. The cast comes before the multiplication
  // because 32-bit arithmetic would wrap from 49,711 days on. With 0 days the cutoff is now, which
  // removes everything visited before the current second.
  const std::int64_t cutoff = now_seconds() - static_cast<std::int64_t>(days) * 86400;
  return run(db, "DELETE FROM history WHERE visited < ?1", {cutoff});
}

std::expected<void, StoreError> delete_history_entry(ProfileDatabase& db, std::int64_t id) {
  return run(db, "DELETE FROM history WHERE id=?1", {id});
}

// Finds a plain substring, so % and _ have no wildcard meaning. Empty text is found in every row
// and gives the 200 latest entries. SQLite's built-in lower folds only ASCII letters.
std::expected<std::vector<HistoryEntry>, StoreError> search_history(ProfileDatabase& db, std::string_view text) {
  return read_entries(db,
                      "SELECT id,title,url,visited,visits FROM history WHERE instr(lower(title),lower(?1))>0 OR "
                      "instr(lower(url),lower(?1))>0 ORDER BY visited DESC LIMIT 200",
                      {text}, true);
}

// The range includes `from` and excludes `to`, so an entry on the border between two adjoining
// ranges appears in just one of them.
std::expected<std::vector<HistoryEntry>, StoreError> history_page(ProfileDatabase& db, std::string_view text,
                                                                  std::int64_t from, std::int64_t to) {
  return read_entries(db,
                      "SELECT id,title,url,visited,visits FROM history WHERE visited>=?2 AND visited<?3 AND "
                      "(instr(lower(title),lower(?1))>0 OR instr(lower(url),lower(?1))>0) ORDER BY visited DESC "
                      "LIMIT 1000",
                      {text, from, to}, true);
}

// Compare two stamps to learn whether anything changed. The total change count covers rows written
// through this connection, while data_version moves only when another connection commits, so both
// are needed.
std::expected<DatabaseStamp, StoreError> database_stamp(ProfileDatabase& db) {
  auto version = pragma_text(db.connection(), "PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  return DatabaseStamp{sqlite3_total_changes64(db.connection()), std::strtoll(version->c_str(), nullptr, 10)};
}

// Unlike record_visit, this also writes to an in-memory database. For a known address only the
// title is replaced; its id, folder and notes stay.
std::expected<void, StoreError> add_bookmark(ProfileDatabase& db, std::string_view address, std::string_view title) {
  if (!is_storable_address(address)) return std::unexpected(refused(address));
  return run(db, "INSERT INTO bookmarks(url,title) VALUES(?1,?2) ON CONFLICT(url) DO UPDATE SET title=excluded.title",
             {address, title});
}

std::expected<std::vector<BookmarkEntry>, StoreError> search_bookmarks(ProfileDatabase& db, std::string_view text) {
  return read_entries(db,
                      "SELECT id,title,url FROM bookmarks WHERE instr(lower(title),lower(?1))>0 OR "
                      "instr(lower(url),lower(?1))>0 ORDER BY title LIMIT 1000",
                      {text}, false);
}

// Has no row limit, whereas search_bookmarks stops at 1000.
std::expected<std::vector<BookmarkEntry>, StoreError> all_bookmarks(ProfileDatabase& db) {
  return read_entries(db, "SELECT id,title,url FROM bookmarks ORDER BY title", {}, false);
}

std::expected<void, StoreError> delete_bookmark(ProfileDatabase& db, std::int64_t id) {
  return run(db, "DELETE FROM bookmarks WHERE id=?1", {id});
}

}  // namespace kelvarin::core
