// The window's record of its bookmark jobs: the channel their results come
// back on, the file dialogs they use, and the one search at a time the
// bookmarks page asks for. UI thread only; workers hold only `results`.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/worker_jobs.h"
#include "kelvarin/core/bookmarks_io.h"
#include "kelvarin/core/profile.h"
#include "kelvarin/ui/foundation/file_dialog.h"

namespace kelvarin::app {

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

}  // namespace kelvarin::app
