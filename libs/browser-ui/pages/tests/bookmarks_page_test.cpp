// The bookmarks page on a real profile: the list, removing and opening,
// the import and export workers and the window taking their results.
#include "kelvarin/ui/pages/bookmarks_page.h"

#include <fstream>

#include <gtest/gtest.h>

#include "kelvarin/base/files.h"
#include "kelvarin/core/bookmarks_io.h"
#include "kelvarin/ui/pages/list_rows.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

namespace fs = std::filesystem;

PathChooser chooses(std::optional<fs::path> path) {
  return [path] { return std::expected<std::optional<fs::path>, std::string>(path); };
}

std::optional<ui::BookmarkJobResult> take(ui::BookmarkJobSlot& slot) {
  std::lock_guard lock(slot.mutex);
  auto out = std::move(slot.result);
  slot.result.reset();
  return out;
}

TEST(BookmarkCounts, OneHasNoPluralS) {
  EXPECT_EQ(count_line("{} bookmark{} \xC2\xB7 saved on this device only", 1), "1 bookmark \xC2\xB7 saved on this device only");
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
  void add(std::string_view url, std::string_view title) { ASSERT_TRUE(core::add_bookmark(page.profile().database, url, title)); }
  static void body(ui::PageContext& p) { ui::draw_bookmarks_page(p); }
};

TEST_F(BookmarksPage, RemoveDeletesWithoutOpeningAndARowClickOpens) {
  add("https://a.example/", "Alpha");
  add("https://b.example/", "");
  std::vector<ui::UiCommand> out;
  // Ordered by title: the untitled one first, then "Alpha".
  ASSERT_TRUE(page.click(body, "Remove", 1, out));
  EXPECT_TRUE(out.empty());
  auto left = core::search_bookmarks(page.profile().database, "");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].url, "https://b.example/");
  // The untitled one shows its host.
  ASSERT_TRUE(page.click(body, "b.example", 0, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<ui::command::Navigate>(out[0]).text, "https://b.example/");
}

TEST_F(BookmarksPage, AThousandRowsDrawOnlyWhatIsInView) {
  for (int i = 0; i < 1000; ++i) add("https://many" + std::to_string(i) + ".example/", "Row " + std::to_string(i));
  page.frame(body);  // past 65,536 vertices the toolkit aborts
  EXPECT_TRUE(page.control("Row 0"));
  EXPECT_FALSE(page.control("Row 999"));
}

TEST_F(BookmarksPage, AFileOverTheCapIsRefusedUnread) {
  const fs::path big = page.folder() / "big.html";
  { std::ofstream f(big); }
  fs::resize_file(big, 40ull * 1024 * 1024);
  auto slot = std::make_shared<ui::BookmarkJobSlot>();
  import_bookmarks_job(slot, chooses(big));
  auto r = take(*slot);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<std::string>(r->value), "That file is too large to import.");
  import_bookmarks_job(slot, chooses(std::nullopt));
  EXPECT_FALSE(take(*slot));
}

TEST_F(BookmarksPage, ImportFromOtherBrowsersReadsChromeThenEdgeUnderHome) {
  const fs::path home = page.folder() / "home";
  const auto files = other_browser_bookmark_files(home);
  auto json = [](std::string_view url) {
    return std::string(R"({"roots":{"bookmark_bar":{"children":[{"type":"url","name":"N","url":")") + std::string(url) +
           R"("}],"type":"folder"}}})";
  };
  EXPECT_EQ(std::get<std::string>(import_other_browsers(home).value),
            "No Chrome, Edge or Brave bookmarks were found on this device.");
  EXPECT_EQ(std::get<std::string>(import_other_browsers(std::nullopt).value),
            "No Chrome, Edge or Brave bookmarks were found on this device.");
  // A relative home is never tried against the working folder.
  EXPECT_EQ(std::get<std::string>(import_other_browsers(fs::path("relative")).value),
            "No Chrome, Edge or Brave bookmarks were found on this device.");
  fs::create_directories(files[0].parent_path());
  fs::create_directories(files[1].parent_path());
  std::ofstream(files[1]) << json("https://edge.example/");
  std::ofstream(files[0]) << json("https://chrome.example/");
  const auto pairs = std::get<std::vector<ui::ImportedPair>>(import_other_browsers(home).value);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "https://chrome.example/");
  EXPECT_EQ(pairs[1].first, "https://edge.example/");
}

TEST_F(BookmarksPage, TakingAnImportAddsAndCountsAndUpdatesTitles) {
  add("https://a.example/", "Old");
  auto& slot = *page.ui().bookmark_job_slot;
  slot.result = ui::BookmarkJobResult{std::vector<ui::ImportedPair>{{"https://a.example/", "New"}, {"https://b.example/", "B"}}};
  take_bookmark_job_result(slot, page.profile());
  EXPECT_EQ(page.profile().status, "Imported 2 bookmarks.");
  auto rows = core::search_bookmarks(page.profile().database, "a.example");
  ASSERT_TRUE(rows && rows->size() == 1u);
  EXPECT_EQ((*rows)[0].title, "New");
  slot.result = ui::BookmarkJobResult{std::vector<ui::ImportedPair>{}};
  take_bookmark_job_result(slot, page.profile());
  EXPECT_EQ(page.profile().status, "No bookmarks were found in that file.");
  page.profile().status = "unchanged";
  take_bookmark_job_result(slot, page.profile());  // empty slot
  EXPECT_EQ(page.profile().status, "unchanged");
}

TEST_F(BookmarksPage, ExportWritesEveryBookmarkEscaped) {
  for (int i = 0; i < 1500; ++i) add("https://site" + std::to_string(i) + ".example/?a=1&b=2", "T<" + std::to_string(i) + ">");
  auto html = all_bookmarks_html(page.profile().database);
  ASSERT_TRUE(html);
  auto slot = std::make_shared<ui::BookmarkJobSlot>();
  const fs::path out = page.folder() / "out.html";
  export_bookmarks_job(*html, slot, chooses(out));
  EXPECT_EQ(std::get<std::string>(take(*slot)->value), "Bookmarks exported.");
  const std::string text = *base::read_file(out);
  std::size_t anchors = 0;
  for (std::size_t at = text.find("<A HREF"); at != std::string::npos; at = text.find("<A HREF", at + 1)) ++anchors;
  EXPECT_EQ(anchors, 1500u);
  EXPECT_NE(text.find("?a=1&amp;b=2"), std::string::npos);
  EXPECT_NE(text.find("T&lt;1499&gt;"), std::string::npos);
  EXPECT_EQ(text.find("T<1"), std::string::npos);
  export_bookmarks_job(*html, slot, chooses(page.folder() / "no-such-folder" / "x.html"));
  EXPECT_TRUE(std::get<std::string>(take(*slot)->value).starts_with("Couldn\xE2\x80\x99t save the file: "));
}

}  // namespace
}  // namespace kelvarin::ui
