/*
 * Keeps the tabs of one window as plain data in a TabList, which the free functions change in
 * place. The tab whose id equals active must exist, and next_id must lie above the ids in use.
 * Duplicating, reopening and replacing the last closed tab go through open_tab, so its limits on
 * count and ids hold there too. Closed tabs move to the front of recently_closed, from which they
 * are reopened newest first under new ids.
 */
#include "kelvarin/tabs/tab_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <variant>

#include "kelvarin/search/input_resolution.h"

namespace kelvarin::tabs {

namespace {

[[noreturn]] void broken_active_invariant() {
  std::fputs("Panic: active tab invariant\n", stderr);
  std::fflush(stderr);
  std::abort();
}

// The partition is stable, so tabs keep their order within the pinned and within the unpinned
// group.
void sort_pinned_first(TabList& list) {
  std::stable_partition(list.tabs.begin(), list.tabs.end(), [](const Tab& t) { return t.pinned; });
}

std::vector<Tab>::iterator find_tab(TabList& list, std::uint64_t id) {
  return std::find_if(list.tabs.begin(), list.tabs.end(), [id](const Tab& t) { return t.id == id; });
}

}  // namespace

TabList new_tab_list() {
  TabList list;
  list.tabs.push_back(Tab{1, std::string(kNewTabTitle), std::string(kHomeAddress), false, std::nullopt});
  list.active = 1;
  list.next_id = 2;
  return list;
}

const Tab& active_tab(const TabList& list) {
  for (const Tab& t : list.tabs) {
    if (t.id == list.active) return t;
  }
  broken_active_invariant();
}

Tab& active_tab_mut(TabList& list) {
  auto it = find_tab(list, list.active);
  if (it == list.tabs.end()) broken_active_invariant();
  return *it;
}

std::optional<std::uint64_t> open_tab(TabList& list, std::string_view address) {
  if (list.tabs.size() >= kMaxTabs) return std::nullopt;
  // Handing out the maximum is refused, because the increment would wrap next_id to 0 and ids
  // would repeat.
  if (list.next_id == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  const std::uint64_t id = list.next_id++;
  std::string title = address == kHomeAddress ? std::string(kNewTabTitle) : std::string(address);
  list.tabs.push_back(Tab{id, std::move(title), std::string(address), false, std::nullopt});
  list.active = id;
  return id;
}

void close_tab(TabList& list, std::uint64_t id) {
  auto it = find_tab(list, id);
  if (it == list.tabs.end()) return;
  const std::size_t index = static_cast<std::size_t>(it - list.tabs.begin());
  list.shown_steps.erase(id);
  if (list.tabs.size() == 1) {
    // With the ids used up no home tab could take its place; the tab
    // stays rather than leave the window without one.
    if (list.next_id == std::numeric_limits<std::uint64_t>::max()) return;
    list.recently_closed.push_front(std::move(*it));
    // Emptied first, so that the home tab open_tab appends is the only one; open_tab also makes it
    // active.
    list.tabs.clear();
    open_tab(list, kHomeAddress);
  } else {
    list.recently_closed.push_front(std::move(*it));
    list.tabs.erase(it);
    // After the erase, index names the right-hand neighbour: closing 2 in 1, 2, 3 leaves 3 at
    // index 1. Closing the rightmost tab leaves index past the end, so the new last tab is chosen.
    if (list.active == id) { list.active = index < list.tabs.size() ? list.tabs[index].id : list.tabs.back().id; }
  }
  while (list.recently_closed.size() > kMaxRecentlyClosed) list.recently_closed.pop_back();
}

bool reopen_closed_tab(TabList& list) {
  if (list.tabs.size() >= kMaxTabs) return false;
  if (list.recently_closed.empty()) return false;
  // The reference outlives the open_tab call, which changes tabs but not recently_closed.
  const Tab& closed = list.recently_closed.front();
  if (!open_tab(list, closed.address)) return false;  // the ring keeps the tab
  // open_tab appends, so back() is the new tab; sorting has to wait until pinned is copied and
  // this reference is no longer used.
  Tab& reopened = list.tabs.back();
  reopened.title = closed.title;
  reopened.pinned = closed.pinned;
  reopened.group = closed.group;
  list.recently_closed.pop_front();
  sort_pinned_first(list);
  return true;
}

void move_tab(TabList& list, std::uint64_t id, std::size_t index) {
  auto it = find_tab(list, id);
  if (it == list.tabs.end()) return;
  Tab tab = std::move(*it);
  list.tabs.erase(it);
  // The index counts positions after the removal. With 1 and 2 pinned in 1, 2, 3, 4, 5, moving 1
  // to index 3 gives 2, 3, 4, 1, 5, which the sort turns into 2, 1, 3, 4, 5.
  const std::size_t at = std::min(index, list.tabs.size());
  list.tabs.insert(list.tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(tab));
  sort_pinned_first(list);
}

void toggle_pinned(TabList& list, std::uint64_t id) {
  auto it = find_tab(list, id);
  if (it == list.tabs.end()) return;
  it->pinned = !it->pinned;
  sort_pinned_first(list);
}

std::optional<std::uint64_t> duplicate_tab(TabList& list, std::uint64_t id) {
  auto it = find_tab(list, id);
  if (it == list.tabs.end()) return std::nullopt;
  const std::string address = it->address;  // open_tab may reallocate the tabs
  return open_tab(list, address);
}

bool check_restored_addresses(std::span<const Tab> saved) {
  for (const Tab& t : saved) {
    if (t.address.size() > kMaxRestoredAddressBytes) return false;
    if (search::is_games_address(t.address)) continue;
    if (std::holds_alternative<search::Refused>(search::resolve_input(t.address))) return false;
  }
  return true;
}

std::optional<TabList> restore_tab_list(std::span<const Tab> saved, std::uint64_t active) {
  if (saved.empty() || saved.size() > kMaxTabs) return std::nullopt;
  std::unordered_set<std::uint64_t> ids{};
  std::uint64_t highest = 0;
  bool active_found = false;
  for (const Tab& t : saved) {
    // insert reports false for an id already seen, so duplicates are refused along with 0.
    if (t.id == 0 || !ids.insert(t.id).second) return std::nullopt;
    highest = std::max(highest, t.id);
    active_found = active_found || t.id == active;
  }
  // next_id becomes highest + 1, which would wrap to 0 from the maximum.
  if (!active_found || highest == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  TabList list;
  list.tabs.assign(saved.begin(), saved.end());
  list.active = active;
  list.next_id = highest + 1;
  return list;
}

}  // namespace kelvarin::tabs
