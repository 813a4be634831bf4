// The filter-list refresh worker and its passes.
#include "jobs/filter_refresh.h"

#include "kelvarin/base/files.h"
#include "kelvarin/base/hash.h"
#include "kelvarin/base/text.h"
#include "kelvarin/engine/stability_log.h"
#include "kelvarin/filters/filter_list.h"
#include "kelvarin/filters/request_matching.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

// Keeps the cached filter lists, their statuses and the process-wide filter engine in step with
// the profile's settings. start_filter_refresh copies the settings into a request,
// queue_filter_refresh puts it in a one-place slot and starts a worker if none is busy, and the
// worker runs refresh_filter_lists for each request it takes. A pass settles every selected list
// from disk or by download first, then builds one engine from all the kept texts and installs it
// whole. The slot and the statuses each have their own mutex, and the busy flag decides who may
// start a worker.
void repaint_now(const std::function<void()>& repaint) {
  if (repaint) repaint();
}

// Appends to the full name instead of replacing its extension: "list.txt" gets "list.txt.sha256".
std::filesystem::path digest_path(const std::filesystem::path& cache_file) {
  std::filesystem::path p = cache_file;
  p += kListDigestExtension;
  return p;
}

std::string digest_of(std::string_view text) { return base::to_hex(base::sha256(text)); }

// The cached text as it was saved: read whole, valid UTF-8, and matching
// the digest written with it. A copy cut short (a crash before the data
// reached the disk, a full disk) fails the digest.
std::optional<std::string> read_saved_copy(const std::filesystem::path& file, bool& intact) {
  // Text can come back with `intact` false. Such a copy is not enough to skip a download, but it
  // can still serve when the download fails.
  intact = false;
  auto text = base::read_file(file, core::kMaxFilterListBytes);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  // A SHA-256 in hex is 64 characters, so 128 bytes are ample. The comparison is exact; even a
  // trailing newline would make it fail.
  auto digest = base::read_file(digest_path(file), 128);
  intact = digest && *digest == digest_of(*text);
  return std::move(*text);
}

std::optional<std::uint64_t> unix_modified(const std::filesystem::path& file) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
  // A time before 1970 has no place in an unsigned count and would wrap to a huge number, so it is
  // given as unknown.
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

bool save_copy(const std::filesystem::path& file, std::string_view text) {
  // The folder is made for a copy to keep, not for each refresh: a refresh
  // that saves nothing (every download failed, or the program is going
  // and its data folder with it) leaves no folder behind.
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Flushed before the rename; the digest goes last, so a copy with a
  // matching digest is always whole.
  if (!base::write_file_atomic(file, text)) return false;
  // If this second write fails, the new text stands beside a missing or old digest, so the next
  // pass does not take it for intact and downloads again.
  return base::write_file_atomic(digest_path(file), digest_of(text)).has_value();
}

core::FilterListStatus status_of(core::FilterListPhase phase, std::optional<std::uint64_t> updated = std::nullopt) {
  // The rule count starts at zero and is filled in at the end of the pass, once the text has been
  // parsed.
  return core::FilterListStatus{updated, std::move(phase), 0};
}

std::optional<core::RefreshRequest> take_request(const core::FilterListState& state) {
  std::lock_guard lock(state.pending_refresh->mutex);
  // Reading and emptying the slot happen under one lock, so a request put in at the same moment is
  // either taken here or left whole for the next take.
  return std::exchange(state.pending_refresh->request, std::nullopt);
}

bool request_waiting(const core::FilterListState& state) {
  std::lock_guard lock(state.pending_refresh->mutex);
  return state.pending_refresh->request.has_value();
}

}  // namespace

bool is_fresh_copy(std::filesystem::file_time_type modified, std::filesystem::file_time_type now) {
  // The first test is needed: for a time in the future the difference is negative and would pass
  // the second, leaving a wrongly dated copy fresh until the clock caught up.
  return modified <= now && now - modified <= std::chrono::seconds(core::kFilterListFreshSeconds);
}

void refresh_filter_lists(const core::FilterListState& state, const core::RefreshRequest& request,
                          const ListDownload& download, const std::function<void()>& repaint) {
  // Switching filtering off drops the rules and the statuses but leaves the cached copies on disk,
  // so switching it on again can use those still fresh.
  if (!request.filtering_on) {
    filters::clear_filter_engine();
    {
      // The inner block releases the mutex before the repaint callback runs, so the callback never
      // runs under this lock.
      std::lock_guard lock(state.statuses->mutex);
      state.statuses->by_address.clear();
    }
    repaint_now(repaint);
    return;
  }
  // These pointers lead into request.lists, which the caller keeps alive and unchanged for the
  // whole pass.
  std::vector<const core::FilterList*> selected;
  for (const core::FilterList& list : request.lists)
    if (list.enabled && core::check_filter_list_address(list.url)) selected.push_back(&list);
  {
    std::lock_guard lock(state.statuses->mutex);
    // Only addresses no longer subscribed lose their status; a list that is merely disabled keeps
    // its entry. erase returns the next position, so the loop does not advance a second time.
    for (auto it = state.statuses->by_address.begin(); it != state.statuses->by_address.end();) {
      bool subscribed = false;
      for (const core::FilterList& list : request.lists) subscribed = subscribed || list.url == it->first;
      it = subscribed ? std::next(it) : state.statuses->by_address.erase(it);
    }
  }
  // Every selected list is marked pending before the first download, since the lists are then
  // handled one by one and a slow one holds up the rest.
  for (const core::FilterList* list : selected)
    core::set_filter_list_status(state, list->url, status_of(core::FilterListPending{}));
  repaint_now(repaint);

  std::vector<std::pair<std::string, std::string>> kept;
  for (const core::FilterList* list : selected) {
    const std::filesystem::path file = core::filter_list_cache_path(state, list->url);
    std::optional<std::string> error;
    bool intact = false;
    std::optional<std::string> text = read_saved_copy(file, intact);
    bool fresh = false;
    // Age counts only for an intact copy: one that fails its digest is downloaded again even if it
    // was written a minute ago.
    if (!request.force && text && intact) {
      std::error_code time_ec;
      const auto modified = std::filesystem::last_write_time(file, time_ec);
      fresh = !time_ec && is_fresh_copy(modified, std::filesystem::file_time_type::clock::now());
    }
    if (!fresh) {
      core::set_filter_list_status(state, list->url, status_of(core::FilterListFetching{}));
      repaint_now(repaint);
      // A supplied download function takes the place of the built-in one.
      auto fetched = download ? download(list->url) : core::download_filter_list(list->url);
      if (!fetched) {
        error = fetched.error();
      } else if (!save_copy(file, *fetched)) {
        error = std::string(kListSaveFailed);
      }
      // Read back from disk, whatever happened above. After a failed download this returns the
      // older copy, if there is one, so its rules stay in use.
      text = read_saved_copy(file, intact);
    }
    if (!text) {
      core::set_filter_list_status(state, list->url,
                                   status_of(core::FilterListError{error ? *error : std::string(kListEmpty)}));
    } else {
      const auto updated = unix_modified(file);
      // With both a text and an error, the status shows the error next to the older copy's date,
      // and the text is still kept for the engine.
      core::set_filter_list_status(
          state, list->url,
          error ? status_of(core::FilterListError{*error}, updated) : status_of(core::FilterListReady{}, updated));
      kept.emplace_back(list->url, std::move(*text));
    }
    repaint_now(repaint);
  }

  // Built from nothing on each pass, so rules of removed or disabled lists drop out. The engine in
  // use stays in place until the new one is complete.
  filters::FilterEngine engine;
  for (const auto& [address, text] : kept) {
    const std::uint64_t rules = filters::parse_filter_list(engine, text);
    // Locked only after parsing, so readers of the statuses do not wait for it. The entry is
    // looked up, not created, so an address without a status gets none here.
    std::lock_guard lock(state.statuses->mutex);
    if (auto it = state.statuses->by_address.find(address); it != state.statuses->by_address.end())
      it->second.rule_count = rules;
  }
  filters::install_filter_engine(std::move(engine));
  repaint_now(repaint);
}

void queue_filter_refresh(const core::FilterListState& state, core::RefreshRequest request, const WorkerShared& workers,
                          ListDownload download) {
  {
    std::lock_guard lock(state.pending_refresh->mutex);
    state.pending_refresh->request = std::move(request);
  }
  // exchange reads and raises the flag in one step, so of two callers arriving together only one
  // sees false and starts a worker.
  if (state.busy->exchange(true)) return;  // the running worker takes it
  auto repaint = workers.repaint;
  // The state is copied because the worker outlives this call; the copy's pointers lead to the
  // same slot, statuses and flag.
  auto worker = [state, repaint, download = std::move(download)] {
    // Leaving takes two checks after the flag is lowered. An empty slot ends the worker; if the
    // slot is full, the worker tries to raise the flag again, and finding it already up means a
    // newer worker has started and will take the request.
    for (;;) {
      while (auto next = take_request(state)) refresh_filter_lists(state, *next, download, repaint);
      state.busy->store(false);
      // A request put in after the last take but before the flag came down
      // found the flag up and started no worker: it is ours.
      if (!request_waiting(state) || state.busy->exchange(true)) break;
    }
    repaint_now(repaint);
  };
  if (!launch_job(workers, "", std::move(worker))) {
    // Without this the flag would stay up with no worker behind it, and every later request would
    // only sit in the slot.
    state.busy->store(false);
    engine::report_failed_invariant("failed to spawn thread");
  }
}

void start_filter_refresh(const FilterLists& filters, const core::Profile& profile, const WorkerShared& workers,
                          bool force) {
  // Lists and switch are copied here, so the worker never reads the profile while the settings
  // change.
  core::RefreshRequest request{profile.settings.filter_lists, profile.settings.privacy.ad_filters, force};
  queue_filter_refresh(filters.state, std::move(request), workers, filters.download);
}

}  // namespace kelvarin::app
