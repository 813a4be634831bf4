#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvarin/core/session.h"

namespace kelvarin::tabs {

using core::Tab;

inline constexpr std::string_view kHomeAddress = "kelvarin://home";
inline constexpr std::string_view kNewTabTitle = "New Tab";
inline constexpr std::size_t kMaxTabs = 128;
inline constexpr std::size_t kMaxRecentlyClosed = 30;

// The tabs of one window in strip order, pinned first. Touched only on the
// UI thread.
struct TabList {
    std::vector<Tab> tabs{};
    std::deque<Tab> recently_closed{};  // most recently closed at the front
    std::uint64_t active = 0;
    std::uint64_t next_id = 1;  // only grows

    friend bool operator==(const TabList&, const TabList&) = default;
};

// One home tab with id 1.
inline TabList new_tab_list() {
    TabList list;
    list.tabs.push_back(Tab{1, std::string(kNewTabTitle), std::string(kHomeAddress), false, std::nullopt});
    list.active = 1;
    list.next_id = 2;
    return list;
}

// The list of a saved session, in its saved order, or none when the saved
// tabs break a rule: 1 to 128 tabs, distinct non-zero ids, an active id
// among them, and room for one more id.
inline std::optional<TabList> restore_tab_list(std::span<const Tab> saved, std::uint64_t active) {
    if (saved.empty() || saved.size() > kMaxTabs) return std::nullopt;
    std::unordered_set<std::uint64_t> ids{};
    std::uint64_t highest = 0;
    bool active_found = false;
    for (const Tab& t : saved) {
        if (t.id == 0 || !ids.insert(t.id).second) return std::nullopt;
        highest = std::max(highest, t.id);
        active_found = active_found || t.id == active;
    }
    if (!active_found || highest == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    TabList list;
    list.tabs.assign(saved.begin(), saved.end());
    list.active = active;
    list.next_id = highest + 1;
    return list;
}

}  // namespace kelvarin::tabs
