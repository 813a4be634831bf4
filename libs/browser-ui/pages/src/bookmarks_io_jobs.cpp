// The bookmarks page's import and export workers (see bookmarks_page.h).
#include <mutex>

#include <sqlite3.h>

#include "kelvarin/base/files.h"
#include "kelvarin/base/text.h"
#include "kelvarin/core/bookmarks_io.h"
#include "kelvarin/ui/pages/bookmarks_page.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

// Imports bookmarks from a chosen file or from other browsers' profiles, and saves bookmarks as an
// HTML file. A job leaves its outcome in a slot guarded by a mutex, either a message or a list of
// address and title pairs, and asks for a repaint. take_bookmark_job_result then empties the slot,
// sets the status text and adds the pairs to the database. The export job gets finished HTML,
// which all_bookmarks_html can build, so the database isn't read inside the job.
constexpr std::string_view kBookmarksExported = "Bookmarks exported.";

// The repaint is asked for after the lock is released, so the frame it starts needn't wait for
// this function. A result still waiting in the slot is replaced.
void put(ui::BookmarkJobSlot& slot, ui::BookmarkJobResult result) {
  {
    std::lock_guard lock(slot.mutex);
    slot.result = std::move(result);
  }
  request_repaint();
}

std::vector<ui::ImportedPair> pairs_of(std::string_view text) {
  std::vector<ui::ImportedPair> out;
  for (core::ImportedBookmark& b : core::import_bookmarks(text)) out.emplace_back(std::move(b.address), std::move(b.title));
  return out;
}

}  // namespace

ui::BookmarkJobResult import_bookmark_file(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxBookmarkFileBytes) return {std::string("That file is too large to import.")};
  // The limit is given again because the file can grow after its size was read.
  auto text = base::read_file(file, kMaxBookmarkFileBytes);
  if (!text) return {"Couldn\xE2\x80\x99t read that file: " + text.error().message};
  if (!base::is_valid_utf8(*text)) return {std::string("Couldn\xE2\x80\x99t read that file: it is not UTF-8 text.")};
  return {pairs_of(*text)};
}

void import_bookmarks_job(std::shared_ptr<ui::BookmarkJobSlot> slot, const PathChooser& choose) {
  auto chosen = choose();
  if (!chosen) {
    put(*slot, {chosen.error()});
    return;
  }
  // No path and no error means that nothing was chosen, so the job ends without a message.
  if (!*chosen) return;
  put(*slot, import_bookmark_file(**chosen));
}

std::vector<std::filesystem::path> other_browser_bookmark_files(const std::filesystem::path& home) {
  const std::filesystem::path config = home / ".config";
  return {config / "google-chrome/Default/Bookmarks", config / "microsoft-edge/Default/Bookmarks",
          config / "BraveSoftware/Brave-Browser/Default/Bookmarks"};
}

ui::BookmarkJobResult import_other_browsers(const std::optional<std::filesystem::path>& home) {
  std::vector<ui::ImportedPair> all;
  bool read_any = false;
  // A relative home would be looked up from the working directory, so it is ignored.
  if (home && home->is_absolute()) {
    for (const std::filesystem::path& file : other_browser_bookmark_files(*home)) {
      auto text = base::read_file(file, kMaxBookmarkFileBytes);
      if (!text) continue;
      read_any = true;
      for (ui::ImportedPair& p : pairs_of(*text)) all.push_back(std::move(p));
    }
  }
  // Files that can't be read are skipped, and this message appears only if none could be. Files
  // that were read but hold no bookmarks give an empty list, which take_bookmark_job_result
  // reports.
  if (!read_any) return {std::string("No Chrome, Edge or Brave bookmarks were found on this device.")};
  return {std::move(all)};
}

void export_bookmarks_job(std::string html, std::shared_ptr<ui::BookmarkJobSlot> slot, const PathChooser& choose) {
  auto chosen = choose();
  if (!chosen) {
    put(*slot, {chosen.error()});
    return;
  }
  if (!*chosen) return;
  auto written = base::write_file_atomic(**chosen, html);
  put(*slot, {written ? std::string(kBookmarksExported) : "Couldn\xE2\x80\x99t save the file: " + written.error().message});
}

std::expected<std::string, core::StoreError> all_bookmarks_html(core::ProfileDatabase& db) {
  // Every row, not only the first page the search shows.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.connection(), "SELECT id,title,url FROM bookmarks ORDER BY title", -1, &stmt, nullptr) != SQLITE_OK)
    return std::unexpected(core::StoreError{core::StoreErrorKind::DatabaseFailed, sqlite3_errmsg(db.connection())});
  std::vector<core::BookmarkEntry> rows;
  int rc = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    core::BookmarkEntry e;
    e.id = sqlite3_column_int64(stmt, 0);
    // SQLite gives a null pointer for a NULL column; the field then stays empty.
    if (auto* t = sqlite3_column_text(stmt, 1)) e.title = reinterpret_cast<const char*>(t);
    if (auto* u = sqlite3_column_text(stmt, 2)) e.url = reinterpret_cast<const char*>(u);
    rows.push_back(std::move(e));
  }
  sqlite3_finalize(stmt);
  // The loop ends on any code but SQLITE_ROW. Only SQLITE_DONE means that the rows were read to
  // the end, so a partial list is never exported.
  if (rc != SQLITE_DONE)
    return std::unexpected(core::StoreError{core::StoreErrorKind::DatabaseFailed, sqlite3_errmsg(db.connection())});
  return core::export_bookmarks_html(rows);
}

// Returns true only after a finished export or when at least one bookmark was added.
bool take_bookmark_job_result(ui::BookmarkJobSlot& slot, core::Profile& profile) {
  std::optional<ui::BookmarkJobResult> taken;
  {
    std::lock_guard lock(slot.mutex);
    // The swap takes the result and empties the slot in one step, so it is handled once and the
    // database work runs without the lock.
    taken.swap(slot.result);
  }
  if (!taken) return false;
  if (const auto* message = std::get_if<std::string>(&taken->value)) {
    profile.status = *message;
    // Success and failure both arrive as text, so the comparison with the shared constant is what
    // tells them apart.
    return *message == kBookmarksExported;
  }
  const auto& pairs = std::get<std::vector<ui::ImportedPair>>(taken->value);
  if (pairs.empty()) {
    profile.status = "No bookmarks were found in that file.";
    return false;
  }
  std::size_t added = 0;
  for (const auto& [address, title] : pairs)
    if (core::add_bookmark(profile.database, address, title)) ++added;
  profile.status = "Imported " + std::to_string(added) + " bookmarks.";
  return added > 0;
}

}  // namespace kelvarin::ui
