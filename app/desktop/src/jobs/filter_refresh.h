// The filter-list refresh: one worker at a time keeps a cached copy of every
// enabled list (at most three days old), the process-wide filter engine and
// a status per list in line with the subscriptions. Requests that arrive
// while it runs wait in a one-place slot, a newer one replacing an older.
#pragma once

#include "state/filter_state.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "kelvarin/core/filter_lists.h"
#include "kelvarin/core/profile.h"
#include "common/worker_jobs.h"

namespace kelvarin::app {

inline constexpr std::string_view kListSaveFailed = "Could not save the list.";
inline constexpr std::string_view kListEmpty = "The list is empty.";
// Beside each cache file: the SHA-256 of the text as it was saved.
inline constexpr std::string_view kListDigestExtension = ".sha256";

// Fresh when not in the future and at most three days old (exactly three
// days is still fresh).
bool is_fresh_copy(std::filesystem::file_time_type modified, std::filesystem::file_time_type now);

// One pass on the worker thread.
void refresh_filter_lists(const core::FilterListState& state, const core::RefreshRequest& request,
                          const ListDownload& download, const std::function<void()>& repaint);

// Puts the request into the slot and starts a worker unless one runs. The
// worker keeps taking requests until the slot stays empty after it has
// lowered the busy flag, so no request is ever left behind.
void queue_filter_refresh(const core::FilterListState& state, core::RefreshRequest request, const WorkerShared& workers,
                          ListDownload download);

// From the profile's current subscriptions and ad-filter switch.
void start_filter_refresh(const FilterLists& filters, const core::Profile& profile, const WorkerShared& workers,
                          bool force);

}  // namespace kelvarin::app
