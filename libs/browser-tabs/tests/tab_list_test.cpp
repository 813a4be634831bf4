/*
 * Checks the tab list operations by building small lists, applying one operation and comparing the
 * ids, the active tab and the ring of closed tabs with literal results. Lists come either from
 * new_tab_list, whose first tab has id 1, or from list_of, which takes chosen ids and pinned
 * flags. Several tests keep a copy of the list from before a refused call and compare the whole
 * list with it, to show that a refusal changes nothing. Tables of cases name each row through
 * SCOPED_TRACE, so a failure tells which row it came from.
 */
#include "kelvarin/tabs/tab_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kelvarin::tabs {
namespace {

// The title is made from the id, as in "title 3", so it differs from the address title that
// open_tab would give.
Tab tab(std::uint64_t id, std::string address, bool pinned = false) {
  return Tab{id, "title " + std::to_string(id), std::move(address), pinned, std::nullopt};
}

// A list holding the given tabs (ids as given), the first one active.
TabList list_of(std::vector<Tab> tabs) {
  TabList list;
  list.tabs = std::move(tabs);
  // Needs at least one tab, since front() of an empty vector is undefined. The tabs are also taken
  // in the given order without sorting, so callers put pinned ones first themselves.
  list.active = list.tabs.front().id;
  // Raises next_id past the highest id, as open_tab expects: ids 1 to 4 give 5, the id a reopened
  // tab then gets.
  for (const Tab& t : list.tabs) list.next_id = std::max(list.next_id, t.id + 1);
  return list;
}

std::vector<std::uint64_t> ids(const TabList& list) {
  std::vector<std::uint64_t> out;
  for (const Tab& t : list.tabs) out.push_back(t.id);
  return out;
}

// The ids in the ring from the newest close to the oldest, the order in which close_tab pushes
// them to the front.
std::vector<std::uint64_t> ring_ids(const TabList& list) {
  std::vector<std::uint64_t> out;
  for (const Tab& t : list.recently_closed) out.push_back(t.id);
  return out;
}

TEST(TabList, NewListAndOpeningTabs) {
  TabList list = new_tab_list();
  ASSERT_EQ(list.tabs.size(), 1u);
  EXPECT_EQ(list.tabs[0], (Tab{1, "New Tab", "kelvarin://home", false, std::nullopt}));
  EXPECT_EQ(list.active, 1u);
  EXPECT_EQ(list.next_id, 2u);
  EXPECT_TRUE(list.recently_closed.empty());

  EXPECT_EQ(open_tab(list, "https://news.test/a"), 2u);
  EXPECT_EQ(open_tab(list, "kelvarin://home"), 3u);
  EXPECT_EQ(open_tab(list, "kelvarin://HOME"), 4u);
  EXPECT_EQ(list.active, 4u);
  EXPECT_EQ(list.tabs[1].title, "https://news.test/a");
  EXPECT_EQ(list.tabs[2].title, "New Tab");
  EXPECT_EQ(list.tabs[3].title, "kelvarin://HOME") << "only the exact home address is a new tab";
  EXPECT_FALSE(list.tabs[3].pinned);
  // Compares addresses, so active_tab has to return the element in the list and not an equal copy.
  EXPECT_EQ(&active_tab(list), &list.tabs[3]);
}

TEST(TabList, TheTabLimitRefusesWithoutChangingAnything) {
  TabList list = new_tab_list();
  while (list.tabs.size() < kMaxTabs - 1) open_tab(list, "https://a.test/");
  EXPECT_TRUE(open_tab(list, "https://b.test/")) << "the 128th tab";
  // Makes room for one more tab and puts id 5 in the ring, so the reopening below has something to
  // refuse while the list is full.
  close_tab(list, 5);
  ASSERT_TRUE(open_tab(list, "https://c.test/"));

  const TabList before = list;
  EXPECT_EQ(open_tab(list, "https://d.test/"), std::nullopt);
  EXPECT_EQ(duplicate_tab(list, list.tabs[3].id), std::nullopt);
  EXPECT_FALSE(reopen_closed_tab(list));
  EXPECT_EQ(list, before) << "the closed tab is still in the ring";
  ASSERT_EQ(list.recently_closed.size(), 1u);

  // The ring now holds id 1 in front of 5, so the reopening takes 1 and fills the list to the
  // limit again.
  close_tab(list, list.tabs[0].id);
  EXPECT_TRUE(reopen_closed_tab(list)) << "room again: the newest closed tab comes back";
  EXPECT_EQ(list.tabs.size(), kMaxTabs);
}

TEST(TabList, ReopenKeepsTheRingEntryWhenNoTabCanBeOpened) {
  TabList list = list_of({tab(1, "https://a.test/"), tab(2, "https://b.test/")});
  close_tab(list, 2);
  // Set only after the close, so that the ring has an entry while open_tab has no id to give;
  // reopen_closed_tab must then fail before it pops that entry.
  list.next_id = std::numeric_limits<std::uint64_t>::max();
  const TabList before = list;
  EXPECT_FALSE(reopen_closed_tab(list));
  EXPECT_EQ(list, before);
  EXPECT_EQ(open_tab(list, "https://c.test/"), std::nullopt);
}

TEST(TabList, ClosingChoosesTheNextActiveTab) {
  struct Case {
    const char* name;
    std::uint64_t active;
    std::uint64_t closed;
    std::vector<std::uint64_t> left;
    std::uint64_t active_after;
  };
  // Each row starts from tabs 1, 2, 3, 4 and gives the active id, the id to close, the ids left
  // and the active id afterwards.
  const std::vector<Case> cases = {
      {"active in the middle: right-hand neighbour", 2, 2, {1, 3, 4}, 3},
      {"active at the end: the new last tab", 4, 4, {1, 2, 3}, 3},
      {"active at the start", 1, 1, {2, 3, 4}, 2},
      {"inactive tab: active stays", 2, 4, {1, 2, 3}, 2},
      {"unknown id: nothing", 2, 99, {1, 2, 3, 4}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TabList list = list_of(
        {tab(1, "https://a.test/"), tab(2, "https://b.test/"), tab(3, "https://c.test/"), tab(4, "https://d.test/")});
    list.active = c.active;
    close_tab(list, c.closed);
    EXPECT_EQ(ids(list), c.left);
    EXPECT_EQ(list.active, c.active_after);
    // Id 99 is in no list here, so that row must leave the ring empty; the other rows add one
    // entry.
    EXPECT_EQ(list.recently_closed.size(), c.closed == 99 ? 0u : 1u);
  }
}

// The home tab goes through open_tab, so it takes id 2 and next_id moves to 3; the closed tab's id
// 1 is not used again.
TEST(TabList, ClosingTheOnlyTabLeavesANewHomeTab) {
  TabList list = new_tab_list();
  close_tab(list, 1);
  ASSERT_EQ(list.tabs.size(), 1u);
  EXPECT_EQ(list.tabs[0], (Tab{2, "New Tab", "kelvarin://home", false, std::nullopt}));
  EXPECT_EQ(list.active, 2u);
  EXPECT_EQ(list.next_id, 3u);
  EXPECT_EQ(ring_ids(list), std::vector<std::uint64_t>{1});
}

TEST(TabList, TheRingKeepsThirtyAndReopensNewestFirst) {
  TabList list = new_tab_list();
  std::vector<std::uint64_t> opened;
  // Opens one tab more than the ring holds, with ids 2 to 32. The first home tab stays open
  // throughout, so closing these never empties the list and no extra home tab takes an id.
  for (int i = 0; i < 31; ++i) {
    const auto id = open_tab(list, "https://site" + std::to_string(i) + ".test/");
    ASSERT_TRUE(id);
    Tab& t = list.tabs.back();
    t.title = "Page " + std::to_string(i);
    // Groups alternate between set and unset, so a group copied from the wrong ring entry would
    // show.
    t.group = i % 2 ? std::optional<std::string>("work") : std::nullopt;
    opened.push_back(*id);
  }
  for (std::uint64_t id : opened) close_tab(list, id);
  ASSERT_EQ(list.recently_closed.size(), kMaxRecentlyClosed);
  EXPECT_EQ(list.recently_closed.front().id, opened[30]);
  EXPECT_EQ(list.recently_closed.back().id, opened[1]) << "the oldest close was dropped";

  // Reopening hands out ids from here on: the ring's newest entry, page 30, comes back as 33, page
  // 29 as 34, and so on.
  std::uint64_t next = list.next_id;
  // Stops at 1, as page 0 fell off the ring; the reopening after the loop finds it empty.
  for (int i = 30; i >= 1; --i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(reopen_closed_tab(list));
    const Tab& t = active_tab(list);
    EXPECT_EQ(t.id, next++) << "a reopened tab gets a new id";
    EXPECT_EQ(t.address, "https://site" + std::to_string(i) + ".test/");
    EXPECT_EQ(t.title, "Page " + std::to_string(i));
    EXPECT_EQ(t.group, i % 2 ? std::optional<std::string>("work") : std::nullopt);
  }
  EXPECT_FALSE(reopen_closed_tab(list));
}

TEST(TabList, PinnedTabsStayFirst) {
  // Reopening a pinned tab puts it at the end of the pinned group.
  TabList list = list_of({tab(1, "https://a.test/", true), tab(2, "https://b.test/", true), tab(3, "https://c.test/"),
                          tab(4, "https://d.test/")});
  // Leaves 2, 3, 4 with tab 1 in the ring. The reopened tab is appended as 5 and is pinned, so
  // sorting moves it behind 2 and ahead of 3.
  close_tab(list, 1);
  ASSERT_TRUE(reopen_closed_tab(list));
  EXPECT_EQ(ids(list), (std::vector<std::uint64_t>{2, 5, 3, 4}));
  EXPECT_TRUE(list.tabs[1].pinned);
  EXPECT_EQ(list.active, 5u);

  struct Move {
    const char* name;
    std::uint64_t id;
    std::size_t index;
    std::vector<std::uint64_t> order;
  };
  // Start: pinned 1, 2; unpinned 3, 4, 5.
  const std::vector<Move> moves = {
      {"far past the end appends", 3, 1000, {1, 2, 4, 5, 3}},
      {"within the unpinned group", 5, 2, {1, 2, 5, 3, 4}},
      {"pinned dropped among unpinned ends the pinned group", 1, 3, {2, 1, 3, 4, 5}},
      {"unpinned dropped among pinned starts the unpinned group", 4, 0, {1, 2, 4, 3, 5}},
      {"unknown id", 9, 0, {1, 2, 3, 4, 5}},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    // A fresh list for each move, since the expected orders all start from 1, 2, 3, 4, 5.
    TabList l = list_of({tab(1, "https://a.test/", true), tab(2, "https://b.test/", true), tab(3, "https://c.test/"),
                         tab(4, "https://d.test/"), tab(5, "https://e.test/")});
    move_tab(l, m.id, m.index);
    EXPECT_EQ(ids(l), m.order);
  }

  TabList p = list_of({tab(1, "https://a.test/", true), tab(2, "https://b.test/"), tab(3, "https://c.test/"),
                       tab(4, "https://d.test/")});
  // Tab 4 is flagged in place at the end, and the stable sort then lifts it over 2 and 3 to stand
  // behind 1.
  toggle_pinned(p, 4);
  EXPECT_EQ(ids(p), (std::vector<std::uint64_t>{1, 4, 2, 3})) << "newly pinned: last pinned tab";
  // Tab 1 stays where it is in the order and only loses its flag, so sorting puts 4 before it and
  // it leads the unpinned ones.
  toggle_pinned(p, 1);
  EXPECT_EQ(ids(p), (std::vector<std::uint64_t>{4, 1, 2, 3})) << "newly unpinned: first unpinned tab";
  toggle_pinned(p, 77);
  EXPECT_EQ(ids(p), (std::vector<std::uint64_t>{4, 1, 2, 3}));
}

TEST(TabList, DuplicateIsTitledByItsAddress) {
  // The source has its own title, a pin and a group, so the comparison below shows that the copy
  // takes over the address alone.
  TabList list = list_of({Tab{1, "Front page", "https://news.test/", true, "reading"}, tab(2, "kelvarin://home")});
  const auto copy = duplicate_tab(list, 1);
  ASSERT_EQ(copy, 3u);
  EXPECT_EQ(list.tabs.back(), (Tab{3, "https://news.test/", "https://news.test/", false, std::nullopt}));
  EXPECT_EQ(list.active, 3u);
  ASSERT_EQ(duplicate_tab(list, 2), 4u);
  EXPECT_EQ(list.tabs.back().title, "New Tab");
  EXPECT_EQ(duplicate_tab(list, 42), std::nullopt);
}

TEST(TabList, RestoringASavedList) {
  const auto restored =
      restore_tab_list(std::vector<Tab>{tab(3, "https://a.test/"), tab(7, "https://b.test/", true)}, 7);
  ASSERT_TRUE(restored);
  EXPECT_EQ(ids(*restored), (std::vector<std::uint64_t>{3, 7})) << "stored order, not re-sorted";
  EXPECT_EQ(restored->active, 7u);
  EXPECT_EQ(restored->next_id, 8u);
  EXPECT_TRUE(restored->recently_closed.empty());

  std::vector<Tab> too_many;
  for (std::uint64_t i = 1; i <= 129; ++i) too_many.push_back(tab(i, "https://a.test/"));
  // Drops the last of the 129 tabs, leaving ids 1 to 128, the largest list that is accepted.
  std::vector<Tab> most(too_many.begin(), too_many.end() - 1);
  EXPECT_TRUE(restore_tab_list(most, 128));

  struct Bad {
    const char* name;
    std::vector<Tab> tabs;
    std::uint64_t active;
  };
  // Each row breaks one rule and keeps the others, so no other check can cause the refusal: the
  // row with id 0, for example, has an active id that does exist.
  const std::vector<Bad> bad = {
      {"an id of 0", {tab(0, "https://a.test/"), tab(2, "https://b.test/")}, 2},
      {"two tabs of id 5", {tab(5, "https://a.test/"), tab(5, "https://b.test/")}, 5},
      {"active not among the ids", {tab(3, "https://a.test/"), tab(7, "https://b.test/")}, 9},
      {"no tabs", {}, 1},
      {"129 tabs", too_many, 1},
      {"no id left",
       {tab(std::numeric_limits<std::uint64_t>::max(), "https://a.test/")},
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(restore_tab_list(b.tabs, b.active), std::nullopt);
  }
}

TEST(TabList, CheckingRestoredAddresses) {
  const std::string base = "https://a.test/";
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    bool ok;
  };
  // The base is 15 bytes long, so 8177 letters fill it up to exactly 8192, the longest address
  // accepted, and one more goes over.
  const std::vector<Case> cases = {
      {"empty list", {}, true},
      {"web, internal and games addresses", {"https://a.test/x", "kelvarin://settings", "kelvarin-games"}, true},
      {"search text is not refused", {"weather tomorrow"}, true},
      {"8192 bytes", {base + std::string(8192 - base.size(), 'p')}, true},
      {"8193 bytes", {base + std::string(8193 - base.size(), 'p')}, false},
      {"one restricted address discards all", {"https://a.test/", "javascript:alert(1)"}, false},
      {"embedded credentials", {"https://user:pw@a.test/"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Tab> saved;
    for (const auto& a : c.addresses) saved.push_back(tab(saved.size() + 1, a));
    EXPECT_EQ(check_restored_addresses(saved), c.ok);
  }
}

TEST(TabListDeathTest, AMissingActiveTabEndsTheProcess) {
  // The only tab has id 1, so active 9 names none. EXPECT_DEATH runs the call in a child process
  // and matches its stderr output against the text.
  TabList list = new_tab_list();
  list.active = 9;
  EXPECT_DEATH(active_tab(list), "active tab invariant");
  EXPECT_DEATH(active_tab_mut(list), "active tab invariant");
}

TEST(TabList, TheLastTabStaysWhenNoIdIsLeft) {
  TabList list = list_of({tab(std::numeric_limits<std::uint64_t>::max() - 1, "https://a.test/")});
  list.next_id = std::numeric_limits<std::uint64_t>::max();
  const TabList before = list;
  // Without a free id close_tab returns before it moves the tab into the ring, so tab and ring
  // stay as they were.
  close_tab(list, list.tabs[0].id);
  EXPECT_EQ(list, before) << "a window always keeps one tab";
}

}  // namespace
}  // namespace kelvarin::tabs
