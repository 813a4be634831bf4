// The window's record of its filter lists: the process-wide filter state,
// how a list is fetched, and the settings screen's copy of each list's
// status. UI thread; the filter state is shared with the refresh worker.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvarin/core/filter_lists.h"

namespace kelvarin::app {

// How one list's text is fetched; the real download outside tests.
using ListDownload = std::function<std::expected<std::string, std::string>(std::string_view address)>;

struct FilterLists {
  core::FilterListState state;
  ListDownload download;  // the real download when empty
  bool refresh_started = false;
  // The settings screen's copy, taken each frame: (address, worded status).
  std::vector<std::pair<std::string, std::string>> rows;
  bool refresh_busy = false;
};

}  // namespace kelvarin::app
