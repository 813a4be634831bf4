// The bookmarks page's workers and their hand-over: importing a bookmark
// file or the other browsers' bookmark files, exporting every bookmark as a
// bookmark file, and the window taking the result into the profile.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/foundation/file_dialog.h"
#include "kelvarin/ui/pages/page_slots.h"

namespace kelvarin::ui {

inline constexpr std::uint64_t kMaxBookmarkFileBytes = 33'554'432;  // 32 MiB

using PathChooser = std::function<std::expected<std::optional<std::filesystem::path>, std::string>()>;

// Reads one bookmark file (size checked before reading) into a result.
ui::BookmarkJobResult import_bookmark_file(const std::filesystem::path& file);
// "Import file": the dialog, then the file. Nothing is stored on cancel.
void import_bookmarks_job(std::shared_ptr<ui::BookmarkJobSlot> slot, const PathChooser& choose);

// The other browsers' default bookmark files under a home folder, in the
// order they are imported: Chrome, Edge, Brave.
std::vector<std::filesystem::path> other_browser_bookmark_files(const std::filesystem::path& home);
// "Import from Chrome": every file that can be read, in order; none read
// gives the message. No home folder (HOME unset) finds nothing.
ui::BookmarkJobResult import_other_browsers(const std::optional<std::filesystem::path>& home);

// "Export": writes the text to the chosen file.
void export_bookmarks_job(std::string html, std::shared_ptr<ui::BookmarkJobSlot> slot, const PathChooser& choose);
// Every stored bookmark, in title order, as a bookmark file.
std::expected<std::string, core::StoreError> all_bookmarks_html(core::ProfileDatabase& db);

// The window's part, every frame: adds an imported list to the profile and
// sets the status line, or shows a message. True when the sentence reports
// a success (bookmarks imported or exported), for the message's tick.
bool take_bookmark_job_result(ui::BookmarkJobSlot& slot, core::Profile& profile);

}  // namespace kelvarin::ui
