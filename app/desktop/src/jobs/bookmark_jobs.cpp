// The bookmark jobs' bodies, their start on a worker or (private window) on
// the UI thread, and the frame's taking of their results.
#include "jobs/bookmark_jobs.h"

#include <cstdlib>
#include <utility>

#include "kelvarin/base/files.h"
#include "kelvarin/base/text.h"
#include "kelvarin/ui/window/notices.h"

namespace kelvarin::app {
namespace {

// Carries out the bookmarks page's actions and hands their results back to the frame.
// handle_bookmark_action starts a job, each job sends its result into jobs.results and then asks
// for a repaint, and bookmark_jobs_step empties that channel on the UI thread. A profile with a
// database file is served by a worker that opens its own connection; one without is served through
// the window's own connection on the calling thread. Searches are limited to one at a time by
// jobs.searching, with the newest waiting text held in jobs.next_search, while removals, imports
// and exports start at once.
constexpr std::string_view kBookmarksExported = "Bookmarks exported.";

ui::FileDialogRequest import_request() {
  return {false, "Import bookmarks", {{"Bookmarks (HTML or Chrome JSON)", {"html", "htm", "json"}}}, {}};
}

ui::FileDialogRequest export_request() {
  return {true, "Export bookmarks", {{"Bookmarks (HTML)", {"html"}}}, "kelvarin-bookmarks.html"};
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset; it would otherwise give an empty path that later joins turn
  // into a relative one.
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home);
}

// The file a worker opens its own connection to; none for a private
// window, whose database is in memory.
std::optional<std::filesystem::path> database_file(const core::Profile& profile) {
  // An empty result is the signal used below to keep database work on the calling thread, because
  // a second connection could not see an in-memory database.
  if (profile.database.in_memory() || !profile.folder) return std::nullopt;
  return *profile.folder / "browser.sqlite";
}

std::string export_html(core::ProfileDatabase& db) {
  auto rows = core::all_bookmarks(db);
  return core::export_bookmarks_html(rows ? *rows : std::vector<core::BookmarkEntry>{});
}

using DatabaseWork = std::function<BookmarkJobResult(core::ProfileDatabase&)>;

bookmark_result::Reported store_failure(const core::StoreError& error) {
  return {core::store_error_message(error), false};
}

// Runs `work` on a worker's own connection, or at once on the window's
// when its database is in memory; false when the worker could not start.
bool run_on_database(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile, DatabaseWork work,
                     std::function<BookmarkJobResult(const core::StoreError&)> failed) {
  const std::optional<std::filesystem::path> file = database_file(profile);
  if (!file) {
    // Even when run at once, the result goes through the channel, so bookmark_jobs_step handles
    // both kinds of window the same way.
    jobs.results->send(work(profile.database));
    if (workers.repaint) workers.repaint();
    return true;
  }
  // The job owns all it uses: the path, the functions and the results channel are captured by
  // value, since this call returns before the worker is done. The send comes before the repaint,
  // so the frame that the repaint brings finds the result waiting. A connection that cannot be
  // opened still sends something, worded by `failed`.
  auto started = launch_job(workers, "bookmarks",
                            [file = *file, work = std::move(work), failed = std::move(failed), results = jobs.results,
                             repaint = workers.repaint] {
                              auto db = core::open_database(file);
                              results->send(db ? work(*db) : failed(db.error()));
                              if (repaint) repaint();
                            });
  if (!started) profile.status = started.error();
  return started.has_value();
}

// Runs `work` on a worker that touches no database.
void run_on_worker(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile,
                   std::function<BookmarkJobResult()> work) {
  auto started =
      launch_job(workers, "bookmarks", [work = std::move(work), results = jobs.results, repaint = workers.repaint] {
        results->send(work());
        if (repaint) repaint();
      });
  if (!started) profile.status = started.error();
}

void start_search(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile, std::string text) {
  // The stamp is taken before the search reads its rows. A write that lands while the search runs
  // then makes the stamps differ, and the page asks again; a stamp taken afterwards could hide
  // that write.
  auto stamp = core::database_stamp(profile.database);
  jobs.searched_at = stamp ? std::optional(*stamp) : std::nullopt;
  jobs.searching = true;
  const bool started = run_on_database(
      jobs, workers, profile,
      [text = std::move(text)](core::ProfileDatabase& db) -> BookmarkJobResult {
        auto found = core::search_bookmarks(db, text);
        return bookmark_result::Found{found ? std::move(*found) : std::vector<core::BookmarkEntry>{}};
      },
      [](const core::StoreError&) -> BookmarkJobResult { return bookmark_result::Found{}; });
  // With no worker there will be no Found to lower the flag, so it is lowered here.
  if (!started) jobs.searching = false;
}

void start_import(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile,
                  std::function<std::optional<ImportedFile>()> read) {
  // The path is worked out on the calling thread, so the worker never touches the profile.
  const std::optional<std::filesystem::path> file = database_file(profile);
  run_on_worker(jobs, workers, profile, [file, read = std::move(read)]() -> BookmarkJobResult {
    std::optional<ImportedFile> found = read();
    // An empty optional means the user cancelled, which is no error: Quiet leaves the status line
    // as it is.
    if (!found) return bookmark_result::Quiet{};
    if (!*found) return bookmark_result::Reported{found->error(), false};
    // Without a database file the worker stops after reading and sends the bookmarks themselves;
    // bookmark_jobs_step then stores them through the window's connection.
    if (!file) return bookmark_result::Imported{std::move(*found)};
    // Opened only after `read` returns, so no connection is held while a file dialog stands open.
    auto db = core::open_database(*file);
    if (!db) return store_failure(db.error());
    return store_imported_file(*db, *found);
  });
}

void start_export(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile) {
  // Shared by both kinds of window. The chooser is copied into it, as the dialog is opened later,
  // from the worker.
  auto write = [choose = jobs.choose](const std::string& html) -> BookmarkJobResult {
    auto reported = export_to_chosen_file(html, choose);
    if (!reported) return bookmark_result::Quiet{};
    return std::move(*reported);
  };
  const std::optional<std::filesystem::path> file = database_file(profile);
  if (!file) {
    // The capture's initializer runs here, on the calling thread, so the in-memory database is
    // read before the worker starts and only finished text crosses over.
    run_on_worker(jobs, workers, profile, [html = export_html(profile.database), write] { return write(html); });
    return;
  }
  // Read before the dialog opens: the file holds the bookmarks as they
  // were when Export was pressed.
  run_on_worker(jobs, workers, profile, [file = *file, write]() -> BookmarkJobResult {
    auto db = core::open_database(file);
    return write(db ? export_html(*db) : core::export_bookmarks_html({}));
  });
}

// The status line gets every sentence, but status_success_text changes only on success; a failure
// leaves its earlier value in place.
void report(core::Profile& profile, ui::UiState& ui, const bookmark_result::Reported& reported) {
  profile.status = reported.sentence;
  if (reported.success) ui.status_success_text = reported.sentence;
}

}  // namespace

ImportedFile import_bookmark_file(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  // A file of exactly 33,554,432 bytes passes and one byte more is refused. The same cap goes to
  // read_file below, since the file can grow after its size was taken.
  if (ec || size > kMaxBookmarkFileBytes) return std::unexpected(std::string("That file is too large to import."));
  auto text = base::read_file(file, kMaxBookmarkFileBytes);
  if (!text) return std::unexpected("Couldn\xE2\x80\x99t read that file: " + text.error().message);
  if (!base::is_valid_utf8(*text))
    return std::unexpected(std::string("Couldn\xE2\x80\x99t read that file: it is not UTF-8 text."));
  return core::import_bookmarks(*text);
}

std::optional<ImportedFile> import_chosen_bookmark_file(const BookmarkFileChooser& choose) {
  auto chosen = choose(import_request());
  // The chooser's answer has two layers: an error means the dialog itself failed and is passed on
  // to be reported, while a missing path means it was cancelled.
  if (!chosen) return ImportedFile(std::unexpected(chosen.error()));
  if (!*chosen) return std::nullopt;
  return import_bookmark_file(**chosen);
}

std::vector<std::filesystem::path> other_browser_bookmark_files(const std::filesystem::path& home) {
  const std::filesystem::path config = home / ".config";
  return {config / "google-chrome/Default/Bookmarks", config / "microsoft-edge/Default/Bookmarks",
          config / "BraveSoftware/Brave-Browser/Default/Bookmarks"};
}

ImportedFile import_other_browsers(const std::optional<std::filesystem::path>& home) {
  std::vector<core::ImportedBookmark> all;
  bool read_any = false;
  // A relative home would be looked up from the program's working directory, so it is treated like
  // a missing one.
  if (home && home->is_absolute()) {
    for (const std::filesystem::path& file : other_browser_bookmark_files(*home)) {
      auto text = base::read_file(file, kMaxBookmarkFileBytes);
      // A browser that is not installed is the ordinary case, so an unreadable file is passed over
      // and the others still count.
      if (!text) continue;
      read_any = true;
      for (core::ImportedBookmark& b : core::import_bookmarks(*text)) all.push_back(std::move(b));
    }
  }
  // read_any tells "no file was read" from "files were read but held no bookmarks". The second
  // returns an empty list, which store_imported_file words as a count of zero.
  if (!read_any) return std::unexpected(std::string("No Chrome, Edge or Brave bookmarks were found on this device."));
  return all;
}

bookmark_result::Reported store_imported_file(core::ProfileDatabase& db, const ImportedFile& file) {
  if (!file) return {file.error(), false};
  // Nothing to store, so the database is left alone and the sentence is built from a zero count.
  if (file->empty()) return {ui::bookmark_import_sentence(ui::BookmarkImportCount{}), false};
  auto stored = core::store_imported_bookmarks(db, *file);
  if (!stored) return store_failure(stored.error());
  const ui::BookmarkImportCount count{file->size(), *stored};
  // Success depends on rows stored, not rows read: 12 read and 5 stored is a success, 12 read and
  // 0 stored is not.
  return {ui::bookmark_import_sentence(count), count.stored > 0};
}

std::optional<bookmark_result::Reported> export_to_chosen_file(const std::string& html,
                                                               const BookmarkFileChooser& choose) {
  auto chosen = choose(export_request());
  if (!chosen) return bookmark_result::Reported{chosen.error(), false};
  if (!*chosen) return std::nullopt;
  auto written = base::write_file_atomic(**chosen, html);
  if (!written)
    return bookmark_result::Reported{"Couldn\xE2\x80\x99t save the file: " + written.error().message, false};
  return bookmark_result::Reported{std::string(kBookmarksExported), true};
}

void handle_bookmark_action(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile,
                            ui::BookmarkAction action) {
  if (auto* search = std::get_if<ui::bookmark_action::SearchBookmarks>(&action)) {
    // One slot, the newest text wins: if "a" is running when "ab" and then "abc" arrive, "abc"
    // replaces "ab" and only "a" and "abc" are searched.
    if (jobs.searching)
      jobs.next_search = std::move(search->text);
    else
      start_search(jobs, workers, profile, std::move(search->text));
  } else if (auto* remove = std::get_if<ui::bookmark_action::DeleteBookmark>(&action)) {
    run_on_database(
        jobs, workers, profile,
        [id = remove->id](core::ProfileDatabase& db) -> BookmarkJobResult {
          if (auto gone = core::delete_bookmark(db, id); !gone) return store_failure(gone.error());
          // A removal needs no sentence. The page learns of it from the changed database stamp,
          // which bookmark_jobs_step checks in the frame that the job's repaint brings.
          return bookmark_result::Quiet{};
        },
        [](const core::StoreError& e) -> BookmarkJobResult { return store_failure(e); });
  } else if (std::holds_alternative<ui::bookmark_action::ImportBookmarkFile>(action)) {
    start_import(jobs, workers, profile, [choose = jobs.choose] { return import_chosen_bookmark_file(choose); });
  } else if (std::holds_alternative<ui::bookmark_action::ImportOtherBrowsers>(action)) {
    // The home folder is settled here, before the worker starts; jobs.home, when set, takes the
    // place of the HOME variable.
    start_import(jobs, workers, profile, [home = jobs.home ? jobs.home() : home_folder()] {
      return std::optional<ImportedFile>(import_other_browsers(home));
    });
  } else if (std::holds_alternative<ui::bookmark_action::ExportBookmarks>(action)) {
    start_export(jobs, workers, profile);
  }
}

void bookmark_jobs_step(BookmarkJobs& jobs, const WorkerShared& workers, core::Profile& profile, ui::UiState& ui) {
  // Takes everything that has arrived, so several jobs finishing between two frames are handled in
  // one. Quiet matches none of the branches and is simply dropped.
  while (auto result = jobs.results->try_receive()) {
    if (auto* found = std::get_if<bookmark_result::Found>(&*result)) {
      jobs.searching = false;
      ui.pages.bookmark_rows = std::move(found->rows);
      // The slot is emptied before the waiting search starts. With an in-memory database that
      // search finishes inside this call, and its Found is taken by the next turn of this same
      // loop.
      if (jobs.next_search) start_search(jobs, workers, profile, *std::exchange(jobs.next_search, std::nullopt));
    } else if (auto* reported = std::get_if<bookmark_result::Reported>(&*result)) {
      report(profile, ui, *reported);
    } else if (auto* imported = std::get_if<bookmark_result::Imported>(&*result)) {
      report(profile, ui, store_imported_file(profile.database, imported->file));
    }
  }
  // Rows written since the shown rows were read (a star, a removal, an
  // import): the page asks again when it draws.
  if (!ui.pages.bookmark_rows || jobs.searching || !jobs.searched_at) return;
  // While a search runs the check is skipped, as its rows are about to replace the shown ones. A
  // stamp that cannot be read now counts as unchanged, so the page does not ask again on every
  // frame.
  if (auto stamp = core::database_stamp(profile.database); stamp && *stamp != *jobs.searched_at)
    ui.pages.bookmark_search_asked.reset();
}

}  // namespace kelvarin::app
