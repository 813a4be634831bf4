#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <map>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/tabs/shown_steps.h"
#include "kelvarin/tabs/tab.h"

namespace kelvarin::tabs {

inline constexpr std::string_view kHomeAddress = base::kHomeAddress;
inline constexpr std::string_view kNewTabTitle = "New Tab";
inline constexpr std::size_t kMaxTabs = 128;
inline constexpr std::size_t kMaxRecentlyClosed = 30;
// Longest saved address a restored session may carry, in bytes.
inline constexpr std::size_t kMaxRestoredAddressBytes = 8192;

// The tabs of one window in strip order, pinned first, with the active id,
// the next id to give and the ring of recently closed tabs. Plain data,
// touched only on the UI thread (no lock).
//
// Kept by the operations below: 1 to 128 tabs; `active` names one of them;
// ids are non-zero, distinct, below `next_id` and never given twice.
struct TabList {
  std::vector<Tab> tabs{};
  std::deque<Tab> recently_closed{};  // most recently closed at the front, at most 30
  std::uint64_t active = 0;
  std::uint64_t next_id = 1;  // only grows
  // Each open tab's steps through our own pages (never saved).
  std::map<std::uint64_t, ShownSteps> shown_steps{};

  friend bool operator==(const TabList&, const TabList&) = default;
};

// One home tab with id 1, active; next id 2.
TabList new_tab_list();

// The active tab. A list without it is a broken invariant: the process ends
// with "active tab invariant".
const Tab& active_tab(const TabList& list);
Tab& active_tab_mut(TabList& list);

// Appends an unpinned tab at `address` and makes it active. None, with the
// list unchanged, at 128 tabs or when the ids have run out.
std::optional<std::uint64_t> open_tab(TabList& list, std::string_view address);

// Closes the tab into the ring; the last tab is replaced by a home tab.
// An unknown id does nothing.
void close_tab(TabList& list, std::uint64_t id);

// Reopens the most recently closed tab with a new id and its old title, pin
// and group. False when the ring is empty or the list is full; the ring
// entry is only taken once the tab has been opened.
bool reopen_closed_tab(TabList& list);

// Moves the tab to `index` (counted without it; past the end appends), then
// restores pinned-first order.
void move_tab(TabList& list, std::uint64_t id, std::size_t index);

// Flips the pin, then restores pinned-first order.
void toggle_pinned(TabList& list, std::uint64_t id);

// Opens a copy at the tab's address (titled as a new tab is), or none.
std::optional<std::uint64_t> duplicate_tab(TabList& list, std::uint64_t id);

// True when every saved address may be restored: at most 8192 bytes and a
// games address or one the address bar does not refuse. Empty passes.
bool check_restored_addresses(std::span<const Tab> saved);

// The list of a saved session, in its saved order, or none when the saved
// tabs break a rule: 1 to 128 tabs, distinct non-zero ids, an active id
// among them, and room for one more id.
std::optional<TabList> restore_tab_list(std::span<const Tab> saved, std::uint64_t active);

}  // namespace kelvarin::tabs
