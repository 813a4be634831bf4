// The worded status rows of the subscribed filter lists. Pure; UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvarin/core/filter_lists.h"

namespace kelvarin::app {

// "updated today", "updated yesterday", "updated N days ago"; empty without a time.
std::string filter_list_age_text(std::optional<std::uint64_t> updated, std::uint64_t now_unix);
std::string filter_list_status_text(const core::FilterListStatus& status, std::uint64_t now_unix);
// One (address, text) row per list, in address order.
std::vector<std::pair<std::string, std::string>> filter_list_rows(
    const std::map<std::string, core::FilterListStatus>& statuses, std::uint64_t now_unix);

}  // namespace kelvarin::app
