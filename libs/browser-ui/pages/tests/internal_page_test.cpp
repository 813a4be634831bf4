// The internal page frame: page names to titles and widths, the column in
// a narrow window, and which addresses the content area draws itself.
#include "kelvarin/ui/pages/internal_page.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kelvarin/ui/window/content_pages.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

TEST(InternalPageFrame, NamesGiveTheirTitleAndWidthComparedWhole) {
  struct Case {
    std::string_view name, title;
    float width;
    bool body;
  };
  for (const Case c : {Case{"about", "About Kelvarin", 900, true}, Case{"history", "Browsing history", 900, true},
                       Case{"settings", "Settings", 1100, false}, Case{"security", "Security", 900, false},
                       Case{"bookmarks", "Your bookmarks", 900, true}, Case{"downloads", "Downloads", 900, true},
                       Case{"passwords", "Passwords", 900, true}, Case{"extensions", "Extensions", 900, true},
                       Case{"Settings", "Kelvarin", 900, false}, Case{"history/", "Kelvarin", 900, false},
                       Case{"about?x=1", "Kelvarin", 900, false}, Case{"", "Kelvarin", 900, false},
                       Case{" about", "Kelvarin", 900, false}}) {
    const InternalPageInfo info = internal_page_info(c.name);
    EXPECT_EQ(info.title, c.title) << c.name;
    EXPECT_EQ(info.width, c.width) << c.name;
    if (!c.body) continue;
    EXPECT_NE(internal_page_body(c.name), nullptr) << c.name;
  }
}

TEST(InternalPageFrame, ColumnTakesTheAvailableWidthWhenNarrower) {
  EXPECT_EQ(internal_page_column(1100, 1500), 1100);
  EXPECT_EQ(internal_page_column(900, 640), 640);
  EXPECT_EQ(internal_page_column(900, std::nanf("")), 900);
}

TEST(InternalPageFrame, ContentAreaLeavesGamesAndViewersToTheEngine) {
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
    right = ImGui::GetItemRectMax().x;
    EXPECT_EQ(p.width, 500);
  });
  EXPECT_TRUE(commands.empty());
  EXPECT_LE(right, 500.5f);
  EXPECT_TRUE(page.control_names().empty());
}

// An internal page in a short window, as the content area draws it, with
// the trace of where each text landed.
struct ScrolledPage {
  ui::testing::PageFixture page{false, ImVec2(1300, 700)};
  ui::DrawTrace trace;

  void frame(std::string_view address, std::vector<ui::InputEvent> events = {}) {
    trace = {};
    ui::set_draw_trace(&trace);
    page.frame(
        [&](PageContext& p) { draw_content_page(page.window_state(), p.profile, address, 0, p.commands, nullptr); },
        std::move(events));
    ui::set_draw_trace(nullptr);
  }
  // The last drawn place of a text, or nothing.
  std::optional<ImVec2> top_of(std::string_view english) const {
    for (const ui::TracedText& t : trace.texts)
      if (t.text == english) return t.min;
    return std::nullopt;
  }
  // Scroll notches over the page until `english` is in view, at most `frames` frames.
  bool wheel_until_shown(std::string_view address, std::string_view english, int frames = 60) {
    for (int i = 0; i < frames; ++i) {
      frame(address, {ui::PointerMoveEvent{700, 400}, ui::WheelEvent{0, -3}});
      frame(address);
      if (auto at = top_of(english); at && at->y > 0 && at->y < 680) return true;
    }
    return false;
  }
};

// The last rows of the Appearance cards sit far below a 700 px window:
// the wheel brings them into view, and the view follows a scroll bar drag.
TEST(InternalPageScroll, SettingsInCardModeScrollToTheirEnd) {
  ScrolledPage s;
  s.page.settings().settings_category = 1;
  s.frame("kelvarin://settings");
  s.frame("kelvarin://settings");
  ASSERT_TRUE(s.top_of("Add a shortcut"));
  EXPECT_GT(s.top_of("Add a shortcut")->y, 700);
  EXPECT_TRUE(s.wheel_until_shown("kelvarin://settings", "Add a shortcut"));
  EXPECT_TRUE(s.wheel_until_shown("kelvarin://settings", "Fetch icons automatically"));

  // Back to the top, then a drag of the thumb down the bar's track.
  for (int i = 0; i < 40; ++i) s.frame("kelvarin://settings", {ui::PointerMoveEvent{700, 400}, ui::WheelEvent{0, 5}});
  s.frame("kelvarin://settings");
  const float title_before = s.top_of("Settings")->y;
  const float bar_x = 1300 - 4;
  s.frame("kelvarin://settings", {ui::PointerMoveEvent{bar_x, 20}});
  s.frame("kelvarin://settings", {ui::PointerButtonEvent{0, true, bar_x, 20}});
  for (float y = 40; y <= 400; y += 40) s.frame("kelvarin://settings", {ui::PointerMoveEvent{bar_x, y}});
  s.frame("kelvarin://settings", {ui::PointerButtonEvent{0, false, bar_x, 400}});
  s.frame("kelvarin://settings");
  EXPECT_LT(s.top_of("Settings")->y, title_before - 100);
}

// Each internal page keeps its own scroll place: history scrolled down does
// not open the security page scrolled down, and coming back finds it so.
TEST(InternalPageScroll, EachPageKeepsItsOwnScrollPosition) {
  ScrolledPage s;
  s.page.settings().settings_category = 1;
  s.frame("kelvarin://settings");
  s.frame("kelvarin://settings");
  const float top = s.top_of("Settings")->y;
  ASSERT_TRUE(s.wheel_until_shown("kelvarin://settings", "Add a shortcut"));
  const float scrolled = s.top_of("Settings")->y;
  ASSERT_LT(scrolled, top - 100);
  s.frame("kelvarin://security");
  s.frame("kelvarin://security");
  ASSERT_TRUE(s.top_of("Security"));
  EXPECT_FLOAT_EQ(s.top_of("Security")->y, top);
  s.frame("kelvarin://settings");
  s.frame("kelvarin://settings");
  EXPECT_FLOAT_EQ(s.top_of("Settings")->y, scrolled);
}

// A long description wraps inside its text column, never under the row's
// switch: the page frame's wider wrap position does not win.
TEST(InternalPageScroll, SettingsDescriptionsWrapBeforeTheirSwitch) {
  ScrolledPage s;
  s.page.settings().settings_category = 1;
  s.frame("kelvarin://settings");
  s.frame("kelvarin://settings");
  const std::string_view description =
      "Give plain videos on websites the Plyr player (speed, picture-in-picture, clean controls). Sites with their "
      "own player, like YouTube, are left alone.";
  const ui::TracedText* text = nullptr;
  for (const ui::TracedText& t : s.trace.texts)
    if (t.text == description) text = &t;
  ASSERT_NE(text, nullptr);
  EXPECT_GT(text->max.y - text->min.y, 20);  // it does wrap
  const ui::TracedRect* toggle = nullptr;
  for (const ui::TracedRect& r : s.trace.rects)
    if (r.role.starts_with("switch") && r.max.y > text->min.y && r.min.y < text->max.y) toggle = &r;
  ASSERT_NE(toggle, nullptr);
  EXPECT_LT(text->max.x, toggle->min.x);
}

}  // namespace
}  // namespace kelvarin::ui
