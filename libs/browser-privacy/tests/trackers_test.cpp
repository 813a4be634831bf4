/*
 * Tests how a host name is matched to a tracker domain from two sources: a short table whose rows
 * carry their own category, and a long built-in list whose sampled entry reports category 1. The
 * list cases pick that entry at run time through some_list_entry, so they do not depend on one
 * particular name. Category 5 is the answer for no match. The form of the list text and the
 * reading of it into a set are tested separately.
 */
#include "kelvarin/privacy/trackers.h"

#include <gtest/gtest.h>

#include "kelvarin/base/text.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvarin::privacy {
namespace {

// The lines are views into the built-in text, not copies. A final newline adds no empty line,
// because the position then equals the size and the loop ends.
std::vector<std::string_view> list_lines() {
  std::vector<std::string_view> lines;
  std::string_view text = builtin_tracker_list();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// An entry of the list that no table row covers, for list-path cases.
std::string_view some_list_entry() {
  for (std::string_view line : list_lines()) {
    bool in_table = false;
    for (const auto& row : tracker_table()) {
      std::string_view d = row.domain;
      // The byte before the suffix must be a dot, so ad.doubleclick.net falls under
      // doubleclick.net and notdoubleclick.net does not. The size test comes first and keeps the
      // index from going below zero.
      bool under = line.size() > d.size() && line.ends_with(d) && line[line.size() - d.size() - 1] == '.';
      in_table = in_table || line == d || under;
    }
    // t.co is passed over because the set leaves it out, so it could not serve as an entry that
    // matches.
    if (!in_table && line != "t.co") return line;
  }
  return {};
}

TEST(TrackerList, HasTheShippedForm) {
  std::string_view text = builtin_tracker_list();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto lines = list_lines();
  EXPECT_EQ(lines.size(), 3547u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    SCOPED_TRACE(std::string(line));
    EXPECT_GE(line.size(), 4u);
    EXPECT_LE(line.size(), 43u);
    EXPECT_NE(line.find('.'), std::string_view::npos);
    for (char c : line) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
    // The strict comparison proves both that the list is sorted and that it has no duplicates.
    if (i > 0) { EXPECT_LT(lines[i - 1], line); }
  }
  // Every name but the excluded shortener is in the set.
  EXPECT_EQ(builtin_tracker_set().size(), 3546u);
}

TEST(TrackerTable, RowsAndCategoriesInOrder) {
  auto table = tracker_table();
  // Stops the test on a wrong size, since the loop below indexes twelve rows.
  ASSERT_EQ(table.size(), 12u);
  const std::uint8_t expected[12] = {1, 1, 2, 2, 0, 0, 2, 3, 2, 0, 1, 2};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(table[i].category, expected[i]) << i;
}

TEST(TrackerMatch, TableAndListCases) {
  std::string entry(some_list_entry());
  ASSERT_FALSE(entry.empty());
  struct Case {
    std::string host;
    std::string matched;
    int category;
  };
  const Case cases[] = {
      {"doubleclick.net", "doubleclick.net", 1},
      {"ad.doubleclick.net", "doubleclick.net", 1},
      {"stats.g.doubleclick.net", "doubleclick.net", 1},
      {"www.google-analytics.com", "google-analytics.com", 2},
      {"cdn.segment.io", "segment.io", 3},
      {"sb.scorecardresearch.com", "scorecardresearch.com", 0},
      // Ends with the same letters but not at a label boundary.
      {"notdoubleclick.net", "", 5},
      {"xhotjar.com", "", 5},
      // Hosts are compared without regard to ASCII case.
      {"AD.DoubleClick.NET", "doubleclick.net", 1},
      {entry, entry, 1},
      {"a.b." + entry, entry, 1},
      {"A.B." + base::ascii_uppercase(entry), entry, 1},
      // One trailing dot names the same host; the top label is never looked up.
      {entry + ".", entry, 1},
      {"a." + entry + ".", entry, 1},
      {"www.google-analytics.com.", "google-analytics.com", 2},
      {"doubleclick.net.", "doubleclick.net", 1},
      {entry + "..", "", 5},
      {".", "", 5},
      {"localhost", "", 5},
      {"com", "", 5},
      {"", "", 5},
      // The excluded shortener never matches, though it is in the list text.
      {"t.co", "", 5},
      {"x.t.co", "", 5},
      {"example.org", "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    TrackerMatch m = tracker_match(c.host);
    EXPECT_EQ(m.matched_domain, c.matched);
    EXPECT_EQ(m.category, c.category);
  }
  EXPECT_NE(builtin_tracker_list().find("\nt.co\n"), std::string_view::npos);
}

// The whole result is compared, since a lookup that asked the list first could report category 1
// for a row of another category.
TEST(TrackerMatch, TableWinsOverTheList) {
  // A table domain that is also listed still reports the table's category.
  for (const auto& row : tracker_table()) {
    TrackerMatch m = tracker_match(row.domain);
    EXPECT_EQ(m.matched_domain, row.domain);
    EXPECT_EQ(m.category, row.category);
  }
}

TEST(TrackerMatch, LongHostsAreSafe) {
  std::string entry(some_list_entry());
  std::string long_host(5000, 'a');
  EXPECT_EQ(tracker_match(long_host).category, 5);
  std::string labels;
  // 400 labels of four bytes make 1600 bytes in front of the entry, far more than a DNS name may
  // have, and the match at the very end must still be found.
  for (int i = 0; i < 400; ++i) labels += "abc.";
  EXPECT_EQ(tracker_match(labels + entry).matched_domain, entry);
  EXPECT_EQ(tracker_match(labels + "example.org").category, 5);
  EXPECT_EQ(tracker_match(std::string(300, '.')).category, 5);
}

TEST(TrackerMatch, FirstUseFromManyThreads) {
  std::string entry(some_list_entry());
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the counts are checked only
  // after all threads have been joined.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (tracker_match("x." + entry).matched_domain != entry) ++wrong[t];
        if (tracker_match("y.example.org").category != 5) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(TrackerSet, ReadsListText) {
  std::string text = "# comment\r\n\r\n  alpha.example \r\nbeta.example\n\nt.co\nBeta.Example\n";
  TrackerSet set(text);
  // The three names are alpha.example, beta.example and Beta.Example. The comment, the blank lines
  // and t.co are dropped, and the spaces and carriage return around alpha.example are trimmed.
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains("alpha.example"));
  EXPECT_TRUE(set.contains("beta.example"));
  EXPECT_TRUE(set.contains("Beta.Example"));  // inserted unchanged, matched exactly
  EXPECT_FALSE(set.contains("BETA.EXAMPLE"));
  EXPECT_FALSE(set.contains("t.co"));
  EXPECT_FALSE(set.contains("# comment"));
  EXPECT_FALSE(set.contains(""));
  EXPECT_EQ(TrackerSet("").size(), 0u);
  EXPECT_FALSE(TrackerSet("").contains("a.b"));
}

}  // namespace
}  // namespace kelvarin::privacy
