// Bookmark jobs: the bookmarks page's search, removing a bookmark,
// importing a bookmark file or the other browsers' files, and exporting
// every bookmark. Each runs on a worker with a connection of its own to the
// profile's database file and sends one BookmarkJobResult back over a
// channel the frame update empties; the page gets the rows, the status line
// the sentence. A private window's database lives only in the UI thread's
// connection, so there its part of a job (a few rows in memory) runs on the
// UI thread, and only the dialogs and files go to a worker.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvarin/core/bookmarks_io.h"
#include "kelvarin/core/profile.h"
#include "kelvarin/ui/foundation/file_dialog.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/window/window_state.h"
#include "jobs/worker_jobs.h"

namespace kelvarin::app {

inline constexpr std::uint64_t kMaxBookmarkFileBytes = 33'554'432;  // 32 MiB

// The import and export dialogs: the chosen file, none when cancelled, or
// why the dialog could not be shown.
using BookmarkFileChooser =
    std::function<std::expected<std::optional<std::filesystem::path>, std::string>(const ui::FileDialogRequest&)>;

// The bookmarks found in a file, or the sentence saying why none could be read.
using ImportedFile = std::expected<std::vector<core::ImportedBookmark>, std::string>;

namespace bookmark_result {
struct Found {
  std::vector<core::BookmarkEntry> rows;  // empty when the search failed
};
// A sentence for the status line; a success shows the tick.
struct Reported {
  std::string sentence;
  bool success = false;
};
// Read on a worker for a private window, stored by the frame.
struct Imported {
  ImportedFile file;
};
// Done with nothing to say (a removed row, a cancelled dialog).
struct Quiet {};
}  // namespace bookmark_result
using BookmarkJobResult =
    std::variant<bookmark_result::Found, bookmark_result::Reported, bookmark_result::Imported, bookmark_result::Quiet>;

// The window's bookmark jobs. UI thread only; workers hold only `results`.
struct BookmarkJobs {
  std::shared_ptr<Channel<BookmarkJobResult>> results = std::make_shared<Channel<BookmarkJobResult>>();
  BookmarkFileChooser choose = [](const ui::FileDialogRequest& request) { return ui::run_file_dialog(request); };
  // Where "Import from Chrome" looks: HOME when the button is pressed.
  std::function<std::optional<std::filesystem::path>()> home;
  // One search at a time: a text asked meanwhile waits for it, and only
  // the newest waits.
  bool searching = false;
  std::optional<std::string> next_search;
  // The database's stamp when the shown rows' search started; when it
  // moves the page is made to ask again.
  std::optional<core::DatabaseStamp> searched_at;
};

// Reads one bookmark file (size checked before reading).
ImportedFile import_bookmark_file(const std::filesystem::path& file);
// "Import file": the dialog, then the file; none when cancelled.
std::optional<ImportedFile> import_chosen_bookmark_file(const BookmarkFileChooser& choose);
// The other browsers' default bookmark files under a home folder, in the
// order they are imported: Chrome, Edge, Brave.
std::vector<std::filesystem::path> other_browser_bookmark_files(const std::filesystem::path& home);
// "Import from Chrome": every file that can be read, in order; none read
// gives the message. No home folder (HOME unset) finds nothing.
ImportedFile import_other_browsers(const std::optional<std::filesystem::path>& home);
// Stores what was read in one transaction and words the outcome.
bookmark_result::Reported store_imported_file(core::ProfileDatabase& db, const ImportedFile& file);
// "Export": the dialog, then the text written; none when cancelled.
std::optional<bookmark_result::Reported> export_to_chosen_file(const std::string& html, const BookmarkFileChooser& choose);

// The page's action: a search, a removal, an import or an export started.
void handle_bookmark_action(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile,
                            ui::BookmarkAction action);
// The frame's part, before the window is drawn: the jobs' results into the
// page and the status line, and a changed database making the page ask again.
void bookmark_jobs_step(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile, ui::UiState& ui);

}  // namespace kelvarin::app
