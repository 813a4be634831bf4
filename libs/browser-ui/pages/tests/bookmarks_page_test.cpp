// The bookmarks page on a real profile: the rows the search job reported,
// removing and opening, the buttons' commands, and a draw that never reads
// the database.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "kelvarin/core/profile_database.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/pages/list_rows.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

// Counts the statements run on a connection while it lives.
class StatementCounter {
 public:
  explicit StatementCounter(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(
        db_, SQLITE_TRACE_STMT,
        [](unsigned, void* self, void*, void*) {
          ++static_cast<StatementCounter*>(self)->count;
          return 0;
        },
        this);
  }
  ~StatementCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  int count = 0;

 private:
  sqlite3* db_;
};

template <class T>
const T* bookmark_action_of(const ui::UiCommand& c) {
  const auto* b = std::get_if<ui::command::Bookmarks>(&c);
  return b ? std::get_if<T>(&b->action) : nullptr;
}

template <class T>
std::size_t count_actions(const std::vector<ui::UiCommand>& commands) {
  std::size_t n = 0;
  for (const ui::UiCommand& c : commands) n += bookmark_action_of<T>(c) != nullptr;
  return n;
}

TEST(BookmarkCounts, OneHasNoPluralS) {
  EXPECT_EQ(count_line("{} bookmark{} \xC2\xB7 saved on this device only", 1),
            "1 bookmark \xC2\xB7 saved on this device only");
  EXPECT_EQ(count_line("{} bookmark{}", 0), "0 bookmarks");
  EXPECT_EQ(count_line("{} page{}", 2), "2 pages");
}

TEST(BookmarkBadges, ColourByHostAndTheEmptyHost) {
  EXPECT_EQ(site_badge_colour(""), IM_COL32(103, 40, 191, 255));
  EXPECT_EQ(address_host("not an address"), "");
  EXPECT_EQ(address_host("https://Example.ORG:8443/x"), "example.org");
  EXPECT_EQ(first_letter_upper("\xC3\xA9t\xC3\xA9"), "\xC3\x89");
  EXPECT_EQ(first_letter_upper("\xC3\x9F"), "SS");  // the upper case may be longer
}

class BookmarksPage : public ::testing::Test {
 protected:
  testing::PageFixture page;
  void add(std::string_view url, std::string_view title) {
    ASSERT_TRUE(core::add_bookmark(page.profile().database, url, title));
  }
  // What the application's search job hands the page for its text.
  void search_job_reports() {
    auto rows = core::search_bookmarks(page.profile().database, page.ui().bookmark_search_text);
    ASSERT_TRUE(rows);
    page.ui().bookmark_rows = std::move(*rows);
  }
  static void body(ui::PageContext& p) { ui::draw_bookmarks_page(p); }
};

TEST_F(BookmarksPage, RemoveAsksToDeleteWithoutOpeningAndARowClickOpens) {
  add("https://a.example/", "Alpha");
  add("https://b.example/", "");
  search_job_reports();
  const std::int64_t untitled = (*page.ui().bookmark_rows)[0].id;
  std::vector<ui::UiCommand> out;
  // Ordered by title: the untitled one first, then "Alpha".
  ASSERT_TRUE(page.click(body, "Remove", 0, out));
  ASSERT_EQ(out.size(), 1u);
  const auto* remove = bookmark_action_of<ui::bookmark_action::DeleteBookmark>(out[0]);
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->id, untitled);
  // The page removes nothing itself: the job does, and reports new rows.
  EXPECT_EQ(core::search_bookmarks(page.profile().database, "")->size(), 2u);
  // The untitled one shows its host.
  ASSERT_TRUE(page.click(body, "b.example", 0, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<ui::command::Navigate>(out[0]).text, "https://b.example/");
}

// Whether the last frame drew a text (labels are no controls).
bool drew(const ui::DrawTrace& trace, std::string_view english) {
  for (const ui::TracedText& t : trace.texts)
    if (t.text == english) return true;
  return false;
}

TEST_F(BookmarksPage, ADrawReadsNoDatabaseAndAsksOncePerSearchText) {
  ui::DrawTrace trace;
  auto traced = [&](ui::PageContext& p) {
    trace.clear();
    ui::set_draw_trace(&trace);
    ui::draw_bookmarks_page(p);
    ui::set_draw_trace(nullptr);
  };
  add("https://otters.example/", "Otters");
  add("https://seals.example/", "Seals");
  page.ui().bookmark_search_text = "otter";
  StatementCounter statements(page.profile().database.connection());
  ASSERT_TRUE(core::search_bookmarks(page.profile().database, "otter"));
  ASSERT_GT(statements.count, 0);  // the counter sees a search
  statements.count = 0;
  std::vector<ui::UiCommand> asked = page.frame(traced);
  for (int i = 0; i < 3; ++i) {
    auto more = page.frame(traced);
    asked.insert(asked.end(), more.begin(), more.end());
  }
  // Asked once for the text, and nothing listed until the job answers.
  ASSERT_EQ(count_actions<ui::bookmark_action::SearchBookmarks>(asked), 1u);
  EXPECT_EQ(bookmark_action_of<ui::bookmark_action::SearchBookmarks>(asked[0])->text, "otter");
  EXPECT_FALSE(page.control("Otters"));
  EXPECT_FALSE(drew(trace, "No bookmarks yet"));
  EXPECT_TRUE(page.control("Export"));  // the header is there
  EXPECT_EQ(statements.count, 0);

  page.ui().bookmark_rows = std::vector<core::BookmarkEntry>{{7, "Otters", "https://otters.example/"}};
  page.frame(traced);
  EXPECT_TRUE(page.control("Otters"));
  EXPECT_FALSE(page.control("Seals"));
  // A new text, or the application lowering the asked one after the
  // bookmarks changed, asks again; the rows shown stay until the answer.
  page.ui().bookmark_search_text = "seal";
  auto again = page.frame(traced);
  page.ui().bookmark_search_asked.reset();
  auto changed = page.frame(traced);
  again.insert(again.end(), changed.begin(), changed.end());
  EXPECT_EQ(count_actions<ui::bookmark_action::SearchBookmarks>(again), 2u);
  EXPECT_TRUE(page.control("Otters"));
  EXPECT_EQ(statements.count, 0);

  page.ui().bookmark_rows = std::vector<core::BookmarkEntry>{};
  page.frame(traced);
  EXPECT_TRUE(drew(trace, "No bookmarks yet"));
  EXPECT_TRUE(drew(trace, "0 bookmarks \xC2\xB7 saved on this device only"));
}

TEST_F(BookmarksPage, TheImportAndExportButtonsAskTheApplication) {
  page.ui().bookmark_rows = std::vector<core::BookmarkEntry>{};
  struct Case {
    const char* button;
    std::size_t kind;
  };
  for (const Case& c :
       {Case{"Import file", ui::BookmarkAction(ui::bookmark_action::ImportBookmarkFile{}).index()},
        Case{"Import from Chrome", ui::BookmarkAction(ui::bookmark_action::ImportOtherBrowsers{}).index()},
        Case{"Export", ui::BookmarkAction(ui::bookmark_action::ExportBookmarks{}).index()}}) {
    std::vector<ui::UiCommand> out;
    ASSERT_TRUE(page.click(body, c.button, 0, out)) << c.button;
    ASSERT_EQ(out.size(), 1u) << c.button;
    EXPECT_EQ(std::get<ui::command::Bookmarks>(out[0]).action.index(), c.kind) << c.button;
  }
}

TEST_F(BookmarksPage, AThousandRowsDrawOnlyWhatIsInView) {
  for (int i = 0; i < 1000; ++i) add("https://many" + std::to_string(i) + ".example/", "Row " + std::to_string(i));
  search_job_reports();
  page.frame(body);  // past 65,536 vertices the toolkit aborts
  EXPECT_TRUE(page.control("Row 0"));
  EXPECT_FALSE(page.control("Row 999"));
}

}  // namespace
}  // namespace kelvarin::ui
