// The history page on a real profile: range bounds at the UTC day edges,
// the texts, and the rows' clicks and removal.
#include "kelvarin/ui/pages/history_page.h"

#include <sqlite3.h>

#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/dates.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

// Tests the history page against a real SQLite database: the arithmetic that turns a range chip
// into time bounds, the texts, and what the drawn page lists, opens and deletes. Times are seconds
// since 1970 in UTC, so a day number times this constant is the midnight at which that day starts.
// The page tests write visits at chosen times, set the range or search in page.ui() and draw a
// frame before looking for rows. The last test also counts the SELECT statements on the
// connection, to show that rows are kept between frames and read again after a change.
constexpr std::int64_t kDay = 86400;

TEST(HistoryRanges, BoundsByChipAtTheUtcDayEdges) {
  const std::int64_t today = 19800;  // 2024-03-18
  // Bounds are half open: the start belongs to the range and the end does not. A range without
  // bounds would count as not shown here, so range 0 is tested apart from the table.
  const auto in = [&](std::uint8_t range, std::int64_t t, std::optional<std::int64_t> from = {},
                      std::optional<std::int64_t> to = {}) {
    const auto b = history_range_bounds(range, today, from, to);
    return b && b->first <= t && t < b->second;
  };
  struct Case {
    std::uint8_t range;
    std::int64_t time;
    bool shown;
  };
  // The rows probe both sides of each edge. Range 2 covers day 19799, from 1710633600 up to but
  // not including 1710720000, which is where range 1 starts. Ranges 3 and 4 begin 6 and 29 days
  // before today, so with today they span 7 and 30 days. Range 5 without picked dates runs from 0
  // through the end of tomorrow.
  const Case cases[] = {
      {1, today * kDay, true},
      {1, today * kDay - 1, false},
      {1, (today + 1) * kDay - 1, true},
      {2, today * kDay - 1, true},
      {2, today * kDay, false},
      {2, (today - 1) * kDay, true},
      {2, (today - 1) * kDay - 1, false},
      {3, (today - 6) * kDay, true},
      {3, (today - 6) * kDay - 1, false},
      {4, (today - 29) * kDay, true},
      {4, (today - 29) * kDay - 1, false},
      {5, 0, true},
      {5, (today + 2) * kDay - 1, true},
      {5, (today + 2) * kDay, false},
  };
  for (const Case& c : cases) EXPECT_EQ(in(c.range, c.time), c.shown) << int(c.range) << " " << c.time;
  // No bounds at all is how "All time" is expressed.
  EXPECT_FALSE(history_range_bounds(0, today, {}, {}));
  // The same picked day both ends: that day only; swapped days: nothing.
  const auto one = history_range_bounds(5, today, today - 3, today - 3);
  // The last picked day counts in full, so the end is the midnight after it: day 19797 gives 19797
  // * 86400 to 19798 * 86400.
  EXPECT_EQ(*one, std::make_pair((today - 3) * kDay, (today - 2) * kDay));
  const auto swapped = history_range_bounds(5, today, today - 1, today - 5);
  // Swapped days still give bounds, but the start lies after the end and no time can satisfy both.
  EXPECT_GE(swapped->first, swapped->second);
  // Times before 1970 are held at day 0 and do not become negative days.
  EXPECT_EQ(utc_day(-5), 0);
  EXPECT_EQ(utc_day(kDay - 1), 0);
  EXPECT_EQ(utc_day(kDay), 1);
}

TEST(HistoryTexts, SummaryAndDetail) {
  EXPECT_EQ(history_summary(1, false), "1 page \xC2\xB7 history stays on this device");
  // Only a count of 1 takes the singular; zero is "pages".
  EXPECT_EQ(history_summary(0, false), "0 pages \xC2\xB7 history stays on this device");
  // In a private window the sentence replaces the count, whatever it is.
  EXPECT_EQ(history_summary(3, true), "Private visits are never saved.");
  EXPECT_EQ(history_detail("https://a.example/", 1), "https://a.example/");
  // The visit count is added from the second visit on.
  EXPECT_EQ(history_detail("https://a.example/", 2), "https://a.example/  \xC2\xB7  2 visits");
  // The parser checks the calendar and not just the shape of the text: 2024 is a leap year, so
  // February has a 29th but no 30th.
  EXPECT_FALSE(parse_date_field("2024-02-30"));
  EXPECT_TRUE(parse_date_field("2024-02-29"));
}

class HistoryPage : public ::testing::Test {
 protected:
  testing::PageFixture page;
  static void body(ui::PageContext& p) { ui::draw_history_page(p); }
  // Adds a visit the usual way and then overwrites its time, because record_visit takes no time
  // argument. The row is found by its url. The ASSERT macros return from the function they stand
  // in, so this helper must return void, and a failure here ends the helper but not the test that
  // called it.
  void visit(std::string_view url, std::string_view title, std::int64_t visited) {
    ASSERT_TRUE(core::record_visit(page.profile().database, url, title));
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(page.profile().database.connection(), "UPDATE history SET visited=?1 WHERE url=?2", -1, &s,
                       nullptr);
    sqlite3_bind_int64(s, 1, visited);
    // A string_view need not end in a zero byte, so the length is passed along, and
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
    sqlite3_bind_text(s, 2, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }
};

TEST_F(HistoryPage, YesterdayShowsExactlyThePreviousUtcDay) {
  const std::int64_t today = today_utc();
  // The two visits are one second apart, on either side of midnight UTC.
  visit("https://late.example/", "Late yesterday", today * kDay - 1);
  visit("https://early.example/", "Early today", today * kDay);
  page.ui().history_range = 2;
  page.frame(body);
  EXPECT_TRUE(page.control("Late yesterday"));
  EXPECT_FALSE(page.control("Early today"));
  page.ui().history_range = 1;
  page.frame(body);
  EXPECT_FALSE(page.control("Late yesterday"));
  EXPECT_TRUE(page.control("Early today"));
}

TEST_F(HistoryPage, RemoveDeletesWithoutOpeningClearIsHiddenWhenEmpty) {
  const std::int64_t now = today_utc() * kDay + 10;
  visit("https://one.example/", "One", now);
  // Five seconds older than "One", which puts it second in the list.
  visit("https://two.example/", "", now - 5);
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(body, "Remove", 0, out));  // newest first: "One"
  EXPECT_TRUE(out.empty());
  // Reads the database itself, to show that the row was deleted there and not merely hidden on the
  // page.
  auto left = core::search_history(page.profile().database, "");
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].url, "https://two.example/");
  ASSERT_TRUE(page.click(body, "two.example", 0, out));  // an empty title shows the host
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<ui::command::Navigate>(out[0]).text, "https://two.example/");
  // A search that finds nothing hides "Clear all history" though rows exist.
  page.ui().history_search = "nothing like it";
  page.frame(body);
  EXPECT_FALSE(page.control("Clear all history"));
  page.ui().history_search = "TWO";  // letters A to Z match in any case
  ASSERT_TRUE(page.click(body, "Clear all history", 0, out));
  EXPECT_TRUE(core::search_history(page.profile().database, "")->empty());
}

TEST_F(HistoryPage, ChipsChooseTheRangeAndKeepTheSearch) {
  page.ui().history_search = "kept";
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(page.click(body, "Pick dates", 0, out));
  EXPECT_EQ(page.ui().history_range, 5);
  EXPECT_EQ(page.ui().history_search, "kept");
  // The date fields belong to the "Pick dates" range and go away with it.
  EXPECT_TRUE(page.control("From"));
  ASSERT_TRUE(page.click(body, "All time", 0, out));
  EXPECT_EQ(page.ui().history_range, 0);
  EXPECT_FALSE(page.control("From"));
}

// Counts the history reads run on a connection, through SQLite's own
// statement trace.
class HistoryReads {
 public:
  // SQLite stores the address of this object and hands it back on every statement, so the object
  // must stay in place while it counts. A connection has a single trace callback; a second counter
  // on the same connection would replace this one.
  explicit HistoryReads(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &HistoryReads::on_statement, this);
  }
  // An empty mask switches the trace off. Without it the connection would go on calling back with
  // a pointer to a destroyed object.
  ~HistoryReads() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  int count = 0;

 private:
  // Has to be static to fit SQLite's C callback type; the object comes back through self. For this
  // kind of event the third argument is the prepared statement.
  static int on_statement(unsigned, void* self, void* statement, void*) {
    const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    // Matches on the start of the page's own query, so writes and other reads are not counted. If
    // that column list changes, this text must change with it, or the count stays at 0.
    if (sql.starts_with("SELECT id,title,url,visited,visits FROM history")) ++static_cast<HistoryReads*>(self)->count;
    return 0;
  }
  sqlite3* db_;
};

TEST_F(HistoryPage, ReadsTheTableOnlyWhenTheQueryOrTheHistoryChanged) {
  const std::int64_t now = today_utc() * kDay + 100;
  visit("https://first.example/", "First", now);
  HistoryReads reads(page.profile().database.connection());
  // Five frames with nothing changed between them may cost one read in all.
  for (int i = 0; i < 5; ++i) page.frame(body);
  EXPECT_EQ(reads.count, 1) << "unchanged frames draw the kept rows";
  EXPECT_TRUE(page.control("First"));

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* shown;  // a title the next frame lists
  };
  // The steps build on each other and their order matters. The search "fir" stays set from the
  // third step on, so the later ones can list only "First". The last step changes the range and
  // the start date together and still costs a single read; its start, day 1 of 1970, leaves the
  // visit in range.
  const Step steps[] = {
      {"a visit through the page's own connection",
       [&] { ASSERT_TRUE(core::record_visit(page.profile().database, "https://second.example/", "Second")); },
       "Second"},
      {"a visit written by another connection to the file",
       [&] {
         // This write does not pass through the page's connection, so the page has to notice that
         // the file was changed from outside.
         sqlite3* other = nullptr;
         ASSERT_EQ(sqlite3_open((*page.profile().folder / "browser.sqlite").c_str(), &other), SQLITE_OK);
         ASSERT_EQ(
             sqlite3_exec(other,
                          ("INSERT INTO history(url,title,visited,visits) VALUES('https://third.example/','Third'," +
                           std::to_string(now) + ",1)")
                              .c_str(),
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
         sqlite3_close(other);
       },
       "Third"},
      {"a new search text", [&] { page.ui().history_search = "fir"; }, "First"},
      {"another range", [&] { page.ui().history_range = 1; }, "First"},
      {"a picked date",
       [&] {
         page.ui().history_range = 5;
         page.ui().history_from = "1970-01-02";
       },
       "First"},
  };
  for (const Step& step : steps) {
    // Taken anew for each step, so the checks ask for exactly one more read after the change and
    // none for the two quiet frames that follow.
    const int before = reads.count;
    step.change();
    page.frame(body);
    EXPECT_EQ(reads.count, before + 1) << step.what;
    EXPECT_TRUE(page.control(step.shown)) << step.what;
    page.frame(body);
    page.frame(body);
    EXPECT_EQ(reads.count, before + 1) << step.what << ": read again without a change";
  }
  // A removal on the page shows in the next frame.
  std::vector<ui::UiCommand> out;
  // The search is still "fir", so "First" is the one row left on the page and the first "Remove"
  // is its own.
  ASSERT_TRUE(page.click(body, "Remove", 0, out));
  ASSERT_TRUE(core::search_history(page.profile().database, "fir")->empty());
  page.frame(body);
  EXPECT_FALSE(page.control("First"));
}

}  // namespace
}  // namespace kelvarin::ui
