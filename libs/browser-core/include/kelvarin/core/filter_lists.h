#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvarin/core/settings.h"

namespace kelvarin::core {

inline constexpr std::string_view kFilterUpdaterUserAgent = "Kelvarin-Browser filter updater";
inline constexpr std::size_t kMaxFilterListAddressBytes = 600;
inline constexpr std::size_t kMaxFilterListBytes = 67'108'864;
// A cached copy younger than this is used without a download unless forced.
inline constexpr std::uint64_t kFilterListFreshSeconds = 259'200;

// Where one list stands in the current or last refresh.
struct FilterListPending {
  friend bool operator==(const FilterListPending&, const FilterListPending&) = default;
};
struct FilterListFetching {
  friend bool operator==(const FilterListFetching&, const FilterListFetching&) = default;
};
struct FilterListReady {
  friend bool operator==(const FilterListReady&, const FilterListReady&) = default;
};
struct FilterListError {
  std::string text{};  // why the download or the save failed
  friend bool operator==(const FilterListError&, const FilterListError&) = default;
};
using FilterListPhase = std::variant<FilterListPending, FilterListFetching, FilterListReady, FilterListError>;

struct FilterListStatus {
  std::optional<std::uint64_t> updated{};  // Unix seconds of the cache file read
  FilterListPhase phase{};
  std::uint64_t rule_count = 0;  // 0 until the lists are compiled

  friend bool operator==(const FilterListStatus&, const FilterListStatus&) = default;
};

// A refresh for the worker to take.
struct RefreshRequest {
  std::vector<FilterList> lists{};  // a copy of Settings::filter_lists
  bool filtering_on = false;        // a copy of PrivacyPolicy::ad_filters
  bool force = false;               // "Update now": ignore the freshness rule

  friend bool operator==(const RefreshRequest&, const RefreshRequest&) = default;
};

// Status map keyed by list address, guarded by its own mutex.
struct FilterListStatuses {
  std::mutex mutex;
  std::map<std::string, FilterListStatus> by_address;  // guarded by mutex
};

// One-slot mailbox from the UI thread to the refresh worker.
struct PendingFilterRefresh {
  std::mutex mutex;
  std::optional<RefreshRequest> request;  // guarded by mutex
};

// Made once per window; copies share the same map, flag and mailbox, so the
// UI thread and the refresh worker each hold one.
struct FilterListState {
  std::filesystem::path cache_folder{};  // the shared folder joined with "filters"
  std::shared_ptr<FilterListStatuses> statuses{};
  std::shared_ptr<std::atomic<bool>> busy{};  // true while a refresh worker runs
  std::shared_ptr<PendingFilterRefresh> pending_refresh{};
};

FilterListState new_filter_list_state(std::filesystem::path cache_folder);

// Stores one list's status (replacing an earlier one) under the map's lock.
void set_filter_list_status(const FilterListState& state, std::string_view address, FilterListStatus status);
// A copy of the whole map, taken under the lock.
std::map<std::string, FilterListStatus> filter_list_statuses(const FilterListState& state);

// The cache file of a list: the FNV-1a 64 hash of the address exactly as
// stored, as 16 hex digits, with ".txt", in the cache folder.
std::filesystem::path filter_list_cache_path(const FilterListState& state, std::string_view address);

// True when the trimmed text is at most 600 bytes, an absolute http or https
// URL with a host and without user name or password.
bool check_filter_list_address(std::string_view address);

// One GET with the updater's user agent, 120 s for the whole exchange and at
// most 64 MiB of UTF-8 text. The error is one of "Download failed: ...",
// "Could not read the list: ..." and "The address did not return a filter
// list." Blocks; run it on a worker.
std::expected<std::string, std::string> download_filter_list(std::string_view address);

}  // namespace kelvarin::core
