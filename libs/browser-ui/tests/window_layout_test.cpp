/*
 * Checks the window's layout rules as plain functions from values to values, with no window or
 * toolkit frame involved. Most tests walk a table of cases that sit on or beside a limit, and
 * print the failing case's input.
 */
#include "kelvarin/ui/window_layout.h"

#include <gtest/gtest.h>

namespace kelvarin::ui {
namespace {

TEST(WindowLayout, TabWidthsFollowTheAreaBetweenTheirBounds) {
  struct Case { float area; std::size_t n; float width; };
  // Widths stay within 96 and 210: 2000 / 9 is about 222 and gives 210, while 120 / 3 is 40 and
  // gives 96, so three tabs may overrun their area. No tabs at all gives the upper bound.
  for (const Case c : {Case{600, 1, 210}, Case{600, 40, 96}, Case{600, 0, 210}, Case{544, 4, 125},
                       Case{120, 3, 96}, Case{2000, 9, 210}}) {
    EXPECT_FLOAT_EQ(tab_width(c.area, c.n), c.width) << c.area << " " << c.n;
  }
}

TEST(WindowLayout, CloseButtonShowsOnWideActiveOrHoveredTabs) {
  EXPECT_TRUE(tab_close_shows(130.5f, false, false));
  // The limit is strict: exactly 130 hides the button, unless one of the two flags is set.
  EXPECT_FALSE(tab_close_shows(130, false, false));
  EXPECT_TRUE(tab_close_shows(96, true, false));
  EXPECT_TRUE(tab_close_shows(96, false, true));
}

TEST(WindowLayout, BadgeLetterIsTheHostsFirstCharacterUpperCased) {
  struct Case { const char* address; const char* letter; };
  for (const Case c : {Case{"https://example.org/", "E"}, Case{"https://www.www.kelvarin.net", "K"},
                       Case{"https://www.", "\xE2\x80\xA2"}, Case{"about", "A"},
                       Case{"view-source:https://zed.io", "Z"}, Case{"a://b://c", "B"},
                       Case{"https://\xC3\xA9t\xC3\xA9.fr", "\xC3\x89"}, Case{"", "\xE2\x80\xA2"}}) {
    EXPECT_EQ(tab_badge_letter(c.address), c.letter) << c.address;
  }
}

TEST(WindowLayout, LoadingLineLightsTwoPercentAtTheStartAndAllAtTheEnd) {
  EXPECT_FLOAT_EQ(loading_lit_share(0), 0.02f);
  // Progress outside 0 to 1 is clamped to the nearer end.
  EXPECT_FLOAT_EQ(loading_lit_share(-1), 0.02f);
  EXPECT_FLOAT_EQ(loading_lit_share(1), 1.0f);
  EXPECT_FLOAT_EQ(loading_lit_share(3), 1.0f);
  EXPECT_GT(loading_lit_share(0.5f), loading_lit_share(0.4f));
}

TEST(WindowLayout, SchemeLengthAndTone) {
  struct Case { const char* text; std::size_t n; };
  // The length includes the "://"; an incomplete or upper-case scheme counts as 0.
  for (const Case c : {Case{"https://a", 8}, Case{"https://", 8}, Case{"http://", 7}, Case{"http://x", 7},
                       Case{"https:/", 0}, Case{"HTTPS://a.b", 0}, Case{"kelvarin://home", 0}}) {
    EXPECT_EQ(address_scheme_length(c.text), c.n) << c.text;
  }
  // The given state is passed through only while the field's text equals the page's address.
  EXPECT_EQ(address_tone("https://a.b/", "https://a.b/", 1), 1);
  EXPECT_EQ(address_tone("https://a.b/x", "https://a.b/", 1), 0);  // the user is editing
  EXPECT_EQ(scheme_colour(7, false), scheme_colour(1, false));
  EXPECT_NE(scheme_colour(3, true), scheme_colour(3, false));
}

TEST(WindowLayout, ChordsMatchWithExtraModifiersHeld) {
  struct Case { Chord chord; HeldModifiers held; bool match; };
  // Ctrl is required even by an empty chord. As extra modifiers are ignored, Ctrl+Shift also
  // satisfies a plain Ctrl chord, so code that tells the two apart must try the stricter one
  // first.
  for (const Case c : {Case{{}, {true, false, false}, true},
                       Case{{}, {true, false, true}, true},  // AltGr is Ctrl+Alt
                       Case{{}, {true, true, false}, true}, Case{{}, {false, false, true}, false},
                       Case{{.shift = true}, {true, false, false}, false},
                       Case{{.alt = true}, {true, true, true}, true}, Case{{.alt = true}, {true, true, false}, false}}) {
    EXPECT_EQ(chord_matches(c.chord, c.held), c.match)
        << c.chord.shift << c.chord.alt << " " << c.held.ctrl << c.held.shift << c.held.alt;
  }
}

}  // namespace
}  // namespace kelvarin::ui
