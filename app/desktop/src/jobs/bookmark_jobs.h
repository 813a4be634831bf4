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
#include "common/worker_jobs.h"
#include "state/bookmark_state.h"

namespace kelvarin::app {

inline constexpr std::uint64_t kMaxBookmarkFileBytes = 33'554'432;  // 32 MiB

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
std::optional<bookmark_result::Reported> export_to_chosen_file(const std::string& html,
                                                               const BookmarkFileChooser& choose);

// The page's action: a search, a removal, an import or an export started.
void handle_bookmark_action(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile,
                            ui::BookmarkAction action);
// The frame's part, before the window is drawn: the jobs' results into the
// page and the status line, and a changed database making the page ask again.
void bookmark_jobs_step(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile, ui::UiState& ui);

}  // namespace kelvarin::app
