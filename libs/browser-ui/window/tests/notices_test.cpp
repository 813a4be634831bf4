/*
 * Checks the window's small notices: the outcome of a bookmark import, the pill for a short
 * notice, and the bubble that offers to ask about selected text. Wording and placement are tested
 * as plain functions. The pill is measured through a draw trace, and the bubble is drawn through a
 * ScreenDriver whose frames return the commands it pushes.
 */
#include "kelvarin/ui/window/notices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "support/screen_driver.h"

namespace kelvarin::ui {
namespace {

using ui::testing::ScreenDriver;

TEST(BookmarkImport, OutcomeSentences) {
  struct Case {
    BookmarkImportResult result;
    const char* text;
  };
  // The second number is the one reported. The first tells an empty file from one whose bookmarks
  // added nothing: {0, 0} says none were found, {4, 0} says 0 were imported. A string result is
  // shown as it is.
  const std::vector<Case> cases = {
      {BookmarkImportCount{3, 2}, "Imported 2 bookmarks."},
      {BookmarkImportCount{0, 0}, "No bookmarks were found in that file."},
      {BookmarkImportCount{4, 0}, "Imported 0 bookmarks."},
      {std::string("That file is not a bookmarks file."), "That file is not a bookmarks file."},
  };
  for (const Case& c : cases) EXPECT_EQ(bookmark_import_sentence(c.result), c.text);
}

TEST(BookmarkImport, TheSlotIsTakenOnceAndEmptied) {
  BookmarkImportSlot slot;
  std::optional<std::string> status = "Bookmark saved locally.";
  EXPECT_FALSE(take_bookmark_import(slot, status));
  EXPECT_EQ(status, "Bookmark saved locally.");  // nothing waiting: unchanged
  slot.result = BookmarkImportCount{5, 5};
  // True comes back only for a count. An error text also replaces the status and empties the slot,
  // but returns false, as the last step shows.
  EXPECT_TRUE(take_bookmark_import(slot, status));
  EXPECT_EQ(status, "Imported 5 bookmarks.");
  EXPECT_FALSE(slot.result);
  slot.result = std::string("The file could not be read.");
  EXPECT_FALSE(take_bookmark_import(slot, status));
  EXPECT_EQ(status, "The file could not be read.");
}

// The pill sizes itself to its text; it once wrapped that text at its own
// last width, one letter a line.
TEST(NoticePill, ItsTextStaysOnOneLine) {
  for (const std::string notice : {"Downloading big.bin", "Downloading a-much-longer-file-name-of-a-report.pdf"}) {
    SCOPED_TRACE(notice);
    ScreenDriver driver(ImVec2(1000, 700), [&](std::vector<UiCommand>&) { notice_pill(notice, false); });
    ui::DrawTrace trace;
    // The trace is registered by address, so it has to be taken out again before this local goes
    // away. That happens ahead of the assertion below, which could leave the test early.
    ui::set_draw_trace(&trace);
    // A width carried over from the previous frame shows up only after several frames. Clearing
    // before each one leaves just the last frame's text to measure.
    for (int i = 0; i < 4; ++i) {
      trace.clear();
      driver.frame();
    }
    ui::set_draw_trace(nullptr);
    const auto shown =
        std::find_if(trace.texts.begin(), trace.texts.end(), [&](const ui::TracedText& t) { return t.text == notice; });
    ASSERT_NE(shown, trace.texts.end());
    // One line of 11.5 pt is under 20 px high; two would be over 30.
    EXPECT_LT(shown->max.y - shown->min.y, 24.0f);
    // The full width of the text at 11.5 pt, so it was neither wrapped nor shortened.
    EXPECT_NEAR(shown->max.x - shown->min.x, ui::translated_text_width(notice, 11.5f), 2.0f);
    // Anchored by its bottom-left corner, 12 px in from the window's.
    EXPECT_NEAR(shown->min.x, 12 + 12, 1.0f);
    EXPECT_LT(shown->max.y, 700 - 12);
    EXPECT_GT(shown->max.y, 700 - 12 - 30);
  }
}

TEST(AskBubble, PlacementStaysInsideThePage) {
  const PageRect page{100, 96, 1100, 796};
  const float w = 152;
  struct Case {
    ImVec2 point;
    std::optional<ImVec2> at;
  };
  // Points are relative to the page, and the bubble is centred on them, 10 px below: x = 100 + 500
  // - 76 = 524, y = 96 + 200 + 10 = 306. Near the right edge 100 + 995 - 76 = 1019 is pulled back
  // to 942, and on the left 26 is pushed up to 106. Near the bottom 801 becomes 756.
  const std::vector<Case> cases = {
      {{500, 200}, ImVec2(100 + 500 - 76, 96 + 210)},
      {{995, 200}, ImVec2(1100 - 152 - 6, 306)},  // near the right edge
      {{2, 200}, ImVec2(106, 306)},
      {{500, 695}, ImVec2(524, 796 - 40)},  // near the bottom
  };
  for (const Case& c : cases) {
    const auto at = ask_bubble_position(page, c.point, w);
    ASSERT_TRUE(at);
    EXPECT_FLOAT_EQ(at->x, c.at->x);
    EXPECT_FLOAT_EQ(at->y, c.at->y);
  }
  // Too small to keep 6 px clear on both sides: no bubble.
  EXPECT_FALSE(ask_bubble_position(PageRect{0, 0, 160, 400}, ImVec2(50, 50), w));
  // The bottom limit takes 40 px, which leaves 5 of the 45 and so less than the 6 px needed above.
  EXPECT_FALSE(ask_bubble_position(PageRect{0, 0, 800, 45}, ImVec2(50, 10), w));
  // 152 is the least width: a text of 60 px gets it, while 130 px gets 42 more than its own width,
  // 172.
  EXPECT_FLOAT_EQ(ask_bubble_width(60), 152);
  EXPECT_FLOAT_EQ(ask_bubble_width(130), 172);
}

class Overlays : public ::testing::Test {
 protected:
  std::vector<UiCommand> frame(std::vector<ui::InputEvent> events = {}) { return screen.frame(std::move(events)); }
  std::vector<UiCommand> click(std::string_view name) { return screen.click(name); }
  ScreenDriver screen{ImVec2(1000, 700),
                      [this](std::vector<UiCommand>& commands) { ask_bubble(state, page, commands); }};
  ui::testing::Controls& controls = screen.controls;
  UiState state;
  // An empty value stands for no page being shown, which hides the bubble even with a selection
  // waiting.
  std::optional<PageRect> page = PageRect{0, 96, 1000, 700};
};

TEST_F(Overlays, AskBubbleOpensTheAssistantAndDismissesItself) {
  state.ask_selection = PageSelection{"tea & cake", 300, 120};
  std::vector<UiCommand> commands = click("Ask with Kelvarin");
  // The order matters to the checks below: first the new tab with the question, then the bubble's
  // own dismissal, which it requests by command.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(std::get<command::OpenInNewTab>(commands[0]).address, ui::assistant_query_url("tea & cake"));
  EXPECT_TRUE(std::holds_alternative<command::DismissAskBubble>(commands[1]));
}

TEST_F(Overlays, AskBubbleHidesWhileAMenuWaitsOrNoPageIsShown) {
  state.ask_selection = PageSelection{"tea", 300, 120};
  // The selection stays set throughout, so the waiting menu alone hides the bubble, and it returns
  // once the menu is gone.
  state.context_menu = PendingContextMenu{};
  frame();
  frame();
  EXPECT_FALSE(controls.has("Ask with Kelvarin"));
  state.context_menu.reset();
  frame();
  frame();
  EXPECT_TRUE(controls.has("Ask with Kelvarin"));
  page.reset();
  frame();
  EXPECT_FALSE(controls.has("Ask with Kelvarin"));
}

}  // namespace
}  // namespace kelvarin::ui
