// The internal page frame: page names to titles and widths, the column in
// a narrow window, and which addresses the content area draws itself.
#include "kelvarin/ui/internal_page.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kelvarin/ui/content_pages.h"
#include "support/page_fixture.h"

namespace kelvarin::app {
namespace {

// The last five rows differ from a known name by case, a slash, a query, a leading space or being
// empty. Each must get the fallback title and a width of 900, which rules out prefix or case-blind
// matching.
TEST(InternalPageFrame, NamesGiveTheirTitleAndWidthComparedWhole) {
  struct Case {
    std::string_view name, title;
    float width;
    bool body;
  };
  for (const Case c : {Case{"about", "About Kelvarin", 900, true}, Case{"history", "Browsing history", 900, true},
                       Case{"settings", "Settings", 1100, false}, Case{"security", "Security", 900, false},
                       Case{"bookmarks", "Your bookmarks", 900, true}, Case{"downloads", "Downloads", 900, true},
                       Case{"passwords", "Passwords", 900, false}, Case{"extensions", "Extensions", 900, false},
                       Case{"Settings", "Kelvarin", 900, false}, Case{"history/", "Kelvarin", 900, false},
                       Case{"about?x=1", "Kelvarin", 900, false}, Case{"", "Kelvarin", 900, false},
                       Case{" about", "Kelvarin", 900, false}}) {
    const InternalPageInfo info = internal_page_info(c.name);
    EXPECT_EQ(info.title, c.title) << c.name;
    EXPECT_EQ(info.width, c.width) << c.name;
    // A false `body` only skips the check below; it doesn't claim that the page has no body
    // function.
    if (!c.body) continue;
    EXPECT_NE(internal_page_body(c.name), nullptr) << c.name;
  }
}

TEST(InternalPageFrame, ColumnTakesTheAvailableWidthWhenNarrower) {
  EXPECT_EQ(internal_page_column(1100, 1500), 1100);
  EXPECT_EQ(internal_page_column(900, 640), 640);
  // Comparisons with NaN are false, so in a plain minimum the order of the operands decides
  // whether NaN comes out. The page's own width must win.
  EXPECT_EQ(internal_page_column(900, std::nanf("")), 900);
}

TEST(InternalPageFrame, ContentAreaLeavesGamesAndViewersToTheEngine) {
  // "gamesx" is here to show that the name "games" is compared whole, while the list below shows
  // that a query after "pdf" or "player" doesn't change the answer.
  for (std::string_view a : {"kelvarin://home", "kelvarin://about", "kelvarin://", "kelvarin://gamesx"})
    EXPECT_TRUE(content_area_handles(a)) << a;
  for (std::string_view a : {"kelvarin://games", "kelvarin://pdf?src=x", "kelvarin://player?src=y", "https://a.org/"})
    EXPECT_FALSE(content_area_handles(a)) << a;
}

TEST(InternalPageFrame, AboutPageInANarrowWindowStaysInsideItAndPushesNothing) {
  ui::testing::PageFixture page(false, ImVec2(500, 700));
  float right = 0;
  const auto commands = page.frame([&](PageContext& p) {
    draw_internal_page("about", p);
    // Refers to the last item submitted, so it has to be read straight after the page is drawn,
    // inside the frame.
    right = ImGui::GetItemRectMax().x;
    EXPECT_EQ(p.width, 500);
  });
  EXPECT_TRUE(commands.empty());
  // The page asks for 900, so staying within 500 proves that the column shrank; the extra half
  // pixel allows for rounding.
  EXPECT_LE(right, 500.5f);
  EXPECT_TRUE(page.control_names().empty());
}

}  // namespace
}  // namespace kelvarin::app
