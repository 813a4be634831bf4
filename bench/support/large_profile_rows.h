// The rows of a large profile database the benchmarks search: 100,000
// history visits over eight sites, spread over the last 60 days so that
// opening the profile prunes none, and 5,000 bookmarks whose addresses hold
// `bookmark_word`. Written in one transaction into an open database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin::bench {

inline constexpr int kLargeHistoryRows = 100'000;
inline constexpr int kLargeBookmarks = 5'000;

inline void write_large_profile_rows(sqlite3* db, std::int64_t now, std::string_view bookmark_word) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* h = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO history(url,title,visited,visits) VALUES(?1,?2,?3,?4)", -1, &h, nullptr);
  static const char* kSites[] = {"news", "example", "wiki", "shop", "mail", "video", "docs", "forum"};
  for (int i = 0; i < kLargeHistoryRows; ++i) {
    const std::string site = kSites[i % 8];
    const std::string url = "https://" + site + ".test/articles/" + std::to_string(i) + "?ref=feed";
    const std::string title = "Article " + std::to_string(i) + " on " + site + " - Readable Title Text";
    sqlite3_bind_text(h, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(h, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(h, 3, now - (static_cast<std::int64_t>(i) * 51) % (60 * 86400));
    sqlite3_bind_int64(h, 4, 1 + i % 7);
    sqlite3_step(h);
    sqlite3_reset(h);
  }
  sqlite3_finalize(h);
  sqlite3_stmt* b = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO bookmarks(url,title) VALUES(?1,?2)", -1, &b, nullptr);
  for (int i = 0; i < kLargeBookmarks; ++i) {
    const std::string url =
        "https://bookmarked" + std::to_string(i % 97) + ".test/" + std::string(bookmark_word) + "/" + std::to_string(i);
    const std::string title = "Bookmark " + std::to_string(i) + " Saved Page";
    sqlite3_bind_text(b, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(b, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(b);
    sqlite3_reset(b);
  }
  sqlite3_finalize(b);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace kelvarin::bench
