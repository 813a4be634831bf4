/*
 * Fixes the geometry and small decisions of the window's top band as numbers, with no window or
 * drawing context. Most tests walk a table of inputs chosen at or near a limit, so a changed
 * constant or a flipped comparison shows up as a failing row. The tab area feeds the arrow
 * rectangles, and the loading line's path feeds the function that cuts out its lit part, so those
 * tests chain the results. Coordinates are in pixels from a band placed at 0, 0.
 */
#include "kelvarin/ui/window/window_layout.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kelvarin::ui {
namespace {

TEST(WindowLayout, TabWidthsFollowTheAreaBetweenTheirBounds) {
  struct Case {
    float area;
    std::size_t n;
    float width;
  };
  // Widths stay within 96 and 210, and no tabs at all gives the upper bound instead of a division
  // by zero. Four tabs in 544 get 121 each, less than the even share of 136, so part of the area
  // is kept back from the tabs.
  for (const Case c : {Case{600, 1, 210}, Case{600, 40, 96}, Case{600, 0, 210}, Case{544, 4, 121}, Case{120, 3, 96},
                       Case{2000, 9, 210}}) {
    EXPECT_FLOAT_EQ(tab_width(c.area, c.n), c.width) << c.area << " " << c.n;
  }
}

TEST(WindowLayout, CloseButtonShowsOnWideActiveOrHoveredTabs) {
  // A tab has to be wider than 130 to show the button by itself; 130 exactly is not enough.
  EXPECT_TRUE(tab_close_shows(130.5f, false, false));
  EXPECT_FALSE(tab_close_shows(130, false, false));
  EXPECT_TRUE(tab_close_shows(96, true, false));
  EXPECT_TRUE(tab_close_shows(96, false, true));
}

TEST(WindowLayout, BadgeLetterIsTheHostsFirstCharacterUpperCased) {
  struct Case {
    const char* address;
    const char* letter;
  };
  for (const Case c :
       {Case{"https://example.org/", "E"}, Case{"https://www.www.kelvarin.net", "K"},
        Case{"https://www.", "\xE2\x80\xA2"}, Case{"about", "A"}, Case{"view-source:https://zed.io", "Z"},
        Case{"a://b://c", "B"}, Case{"https://\xC3\xA9t\xC3\xA9.fr", "\xC3\x89"}, Case{"", "\xE2\x80\xA2"}}) {
    EXPECT_EQ(tab_badge_letter(c.address), c.letter) << c.address;
  }
}

TEST(WindowLayout, LoadingLineLightsTwoPercentAtTheStartAndAllAtTheEnd) {
  // Progress outside 0 to 1 is clamped before the floor of 0.02 applies, so -1 looks like a load
  // that has just begun.
  EXPECT_FLOAT_EQ(loading_lit_share(0), 0.02f);
  EXPECT_FLOAT_EQ(loading_lit_share(-1), 0.02f);
  EXPECT_FLOAT_EQ(loading_lit_share(1), 1.0f);
  EXPECT_FLOAT_EQ(loading_lit_share(3), 1.0f);
  EXPECT_GT(loading_lit_share(0.5f), loading_lit_share(0.4f));
}

TEST(WindowLayout, SchemeLengthAndTone) {
  struct Case {
    const char* text;
    std::size_t n;
  };
  for (const Case c : {Case{"https://a", 8}, Case{"https://", 8}, Case{"http://", 7}, Case{"http://x", 7},
                       Case{"https:/", 0}, Case{"HTTPS://a.b", 0}, Case{"kelvarin://home", 0}}) {
    EXPECT_EQ(address_scheme_length(c.text), c.n) << c.text;
  }
  // The tone passes through while the text equals the page's address and drops to 0 once they
  // differ. An unlisted tone such as 7 is coloured like 1.
  EXPECT_EQ(address_tone("https://a.b/", "https://a.b/", 1), 1);
  EXPECT_EQ(address_tone("https://a.b/x", "https://a.b/", 1), 0);  // the user is editing
  EXPECT_EQ(scheme_colour(7, false), scheme_colour(1, false));
  EXPECT_NE(scheme_colour(3, true), scheme_colour(3, false));
}

TEST(WindowLayout, ChordsMatchWithExtraModifiersHeld) {
  struct Case {
    Chord chord;
    HeldModifiers held;
    bool match;
  };
  // Ctrl is needed for every chord here, and Shift or Alt when the chord asks for it; further held
  // modifiers are ignored. A plain chord therefore also matches while Shift is down, which matters
  // where two chords share a key.
  for (const Case c :
       {Case{{}, {true, false, false}, true}, Case{{}, {true, false, true}, true},  // AltGr is Ctrl+Alt
        Case{{}, {true, true, false}, true}, Case{{}, {false, false, true}, false},
        Case{{.shift = true}, {true, false, false}, false}, Case{{.alt = true}, {true, true, true}, true},
        Case{{.alt = true}, {true, true, false}, false}}) {
    EXPECT_EQ(chord_matches(c.chord, c.held), c.match)
        << c.chord.shift << c.chord.alt << " " << c.held.ctrl << c.held.shift << c.held.alt;
  }
}

TEST(WindowLayout, TabAreaKeepsItsFloorAndNarrowsForTheArrows) {
  struct Case {
    float width;
    bool overflows;
    float right;
    float full_right;
  };
  // The area starts at 210 and ends 145 before the window's right edge: 1000 - 145 = 855. It keeps
  // at least 120 of width, so a 300 px window still ends at 330. Overflow then takes 58 for the
  // arrows, even off that floor, giving 272, while full_right stays put.
  for (const Case c : {Case{1000, false, 855, 855}, Case{1000, true, 797, 855}, Case{475, false, 330, 330},
                       Case{300, true, 272, 330}}) {
    const TabArea a = tab_area(ImVec2(0, 0), c.width, c.overflows);
    EXPECT_FLOAT_EQ(a.rect.left, 210) << c.width;
    EXPECT_FLOAT_EQ(a.rect.right, c.right) << c.width << " " << c.overflows;
    EXPECT_FLOAT_EQ(a.full_right, c.full_right) << c.width;
    EXPECT_FLOAT_EQ(a.rect.bottom - a.rect.top, 37);
  }
  // The arrows sit in the room the area gave up, before the window buttons.
  const TabArea a = tab_area(ImVec2(0, 0), 1000, true);
  // Both arrows keep 3 px from the ends of the freed room: 797 + 3 = 800 and 855 - 3 = 852.
  EXPECT_FLOAT_EQ(tab_arrow_rect(a, 0).left, 800);
  EXPECT_FLOAT_EQ(tab_arrow_rect(a, 1).right, 852);
  EXPECT_LT(tab_arrow_rect(a, 1).right, window_button_rect(ImVec2(0, 0), 1000, 0).left);
  EXPECT_FLOAT_EQ(window_button_rect(ImVec2(0, 0), 1000, 2).right, 992);
}

TEST(WindowLayout, ArrowsAndWheelMoveTheStripWithinItsRange) {
  struct Enabled {
    int arrow;
    float offset;
    float max;
    bool enabled;
  };
  // An arrow needs more than 1 px left to scroll on its side, so rounding leftovers don't keep it
  // lit: 499.5 of 500 counts as the end.
  for (const Enabled c : {Enabled{0, 0, 500, false}, Enabled{0, 1, 500, false}, Enabled{0, 1.5f, 500, true},
                          Enabled{1, 499.5f, 500, false}, Enabled{1, 498.5f, 500, true}, Enabled{1, 0, 0, false}}) {
    EXPECT_EQ(tab_arrow_enabled(c.arrow, c.offset, c.max), c.enabled) << c.arrow << " " << c.offset;
  }
  struct Scroll {
    float offset;
    float max;
    float arrow;
    float wheel;
    float after;
  };
  // The new offset is the old one plus the arrow step minus the wheel, clamped to 0 and the
  // maximum: 500 + 220 + 60 = 780, while 900 + 220 stops at 1000.
  for (const Scroll c : {Scroll{0, 1000, 220, 0, 220}, Scroll{900, 1000, 220, 0, 1000}, Scroll{100, 1000, -220, 0, 0},
                         Scroll{0, 1000, 0, -60, 60}, Scroll{30, 1000, 0, 60, 0}, Scroll{500, 1000, 220, -60, 780}}) {
    EXPECT_FLOAT_EQ(scrolled_strip_offset(c.offset, c.max, c.arrow, c.wheel), c.after) << c.offset << " " << c.arrow;
  }
  float offset = 0;
  for (int i = 0; i < 3; ++i) offset = scrolled_strip_offset(offset, 2000, kArrowStep, 0);
  EXPECT_FLOAT_EQ(offset, 660);
}

TEST(WindowLayout, StripFollowsANewOrNewlyActiveTab) {
  // The first two arguments are the active tab and tab count last seen, the other two the present
  // ones. Having seen none before, a changed active tab or a grown count scrolls; an unchanged
  // pair must not, or the strip would fight the user's own scrolling.
  EXPECT_TRUE(strip_scrolls_into_view(std::nullopt, 0, 1, 1));
  EXPECT_TRUE(strip_scrolls_into_view(1, 2, 2, 2));
  EXPECT_TRUE(strip_scrolls_into_view(1, 2, 1, 3));
  EXPECT_FALSE(strip_scrolls_into_view(1, 2, 1, 2));
}

TEST(WindowLayout, LoadingLineRisesAroundTheActiveTabAndLightsItsShare) {
  const std::vector<ImVec2> straight = loading_line_path(ImVec2(0, 0), 1000, std::nullopt);
  ASSERT_EQ(straight.size(), 2u);
  EXPECT_FLOAT_EQ(straight[0].y, 42.5f);
  const std::vector<ImVec2> path = loading_line_path(ImVec2(0, 0), 1000, Rect{300, 12, 510, 44});
  ASSERT_EQ(path.size(), 24u);
  // top starts below every point of the path so that the first one replaces it, and length is the
  // measure the lit share is checked against.
  float top = 100, length = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    top = std::min(top, path[i].y);
    if (i > 0) length += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
  }
  EXPECT_NEAR(top, 13.5f, 0.01f);  // 1.5 px inside the tab's top
  struct Case {
    float progress;
    float share;
  };
  // The lit pieces must add up to the share of the whole path, bends included. The 0.02 floor also
  // keeps the list from being empty, which front() below relies on.
  for (const Case c : {Case{0, 0.02f}, Case{-3, 0.02f}, Case{0.5f, 0.5f}, Case{1, 1}, Case{7, 1}}) {
    const std::vector<LitPiece> lit = loading_line_lit(path, c.progress);
    float sum = 0, last_t = -1;
    for (const LitPiece& p : lit) {
      sum += std::hypot(p.to.x - p.from.x, p.to.y - p.from.y);
      EXPECT_GE(p.t, last_t);  // the gradient runs from the start of the path
      last_t = p.t;
    }
    EXPECT_NEAR(sum, c.share * length, 0.05f) << c.progress;
    EXPECT_FLOAT_EQ(lit.front().t, 0);
  }
  // A path whose points coincide has no length to share out, so nothing is lit even at full
  // progress.
  EXPECT_TRUE(loading_line_lit({ImVec2(5, 5), ImVec2(5, 5)}, 1).empty());
}

}  // namespace
}  // namespace kelvarin::ui
