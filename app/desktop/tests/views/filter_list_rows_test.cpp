/*
 * Checks the wording of a filter list's state and the order of the rows. The time is passed in, so
 * the ages are the same on every run.
 */
#include <gtest/gtest.h>

#include "views/filter_list_rows.h"

namespace kelvarin::app {
namespace {

// The error sits beside the last update and rule count, which lets the text mention the older copy
// still in use.
core::FilterListStatus failed(std::optional<std::uint64_t> updated, std::string text, std::uint64_t rules) {
  core::FilterListStatus s;
  s.updated = updated;
  s.phase = core::FilterListError{std::move(text)};
  s.rule_count = rules;
  return s;
}

TEST(FilterListRows, StatesAndAgesAreWordedForTheSettingsScreen) {
  constexpr std::uint64_t now = 1'800'000'000;
  struct Case {
    core::FilterListStatus status;
    std::string text;
  };
  // Ages are whole days of 86,400 seconds: 86,399 is still today and 172,800 is 2 days. A time in
  // the future counts as today. After a failure with 0 rules no copy is mentioned.
  const std::vector<Case> cases = {
      {{now - 86'400, core::FilterListReady{}, 1200}, "1200 rules \u00b7 updated yesterday"},
      {{now - 86'399, core::FilterListReady{}, 1200}, "1200 rules \u00b7 updated today"},
      {{now - 172'800, core::FilterListReady{}, 7}, "7 rules \u00b7 updated 2 days ago"},
      {{now + 5000, core::FilterListReady{}, 7}, "7 rules \u00b7 updated today"},
      {{std::nullopt, core::FilterListReady{}, 7}, "7 rules \u00b7 "},
      {failed(now - 5 * 86'400, "Download failed: timeout", 300),
       "Download failed: timeout Using the copy with 300 rules (updated 5 days ago)."},
      {failed(std::nullopt, "The address did not return a filter list.", 0),
       "The address did not return a filter list. "},
      {{std::nullopt, core::FilterListPending{}, 0}, "Waiting\u2026"},
      {{std::nullopt, core::FilterListFetching{}, 0}, "Downloading\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_list_status_text(c.status, now), c.text);
  std::map<std::string, core::FilterListStatus> statuses;
  // Inserted in reverse, so the row order must come from the address.
  statuses["https://b.test/list.txt"] = core::FilterListStatus{};
  statuses["https://a.test/list.txt"] = core::FilterListStatus{};
  auto rows = filter_list_rows(statuses, now);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].first, "https://a.test/list.txt");
}

}  // namespace
}  // namespace kelvarin::app
