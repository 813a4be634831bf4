/*
 * Checks the page's context menu step by step: the rows built from a request, the shortened label,
 * the place on screen, and the host that draws the menu and acts on a click. The request in
 * state.context_menu is the open menu itself, so setting it opens the menu and an empty one means
 * it is closed. A chosen row either pushes its command to the caller or puts its text on the
 * clipboard. The request's point is relative to the page, whose corner lies at (0, 96) in these
 * tests.
 */
#include "kelvarin/ui/window/context_menu.h"

#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/i18n.h"
#include "support/screen_driver.h"

namespace kelvarin::ui {
namespace {

using ui::testing::Controls;
using ui::testing::Headless;
using ui::testing::ScreenDriver;

// The labels of the rows, "-" for a separator.
std::vector<std::string> labels(const PendingContextMenu& r) {
  std::vector<std::string> out;
  // A row with an argument uses its label as a pattern: the argument word gives the finished label
  // with the quoted word in it. Comparing finished labels lets the cases below be read like the
  // menu on screen.
  for (const ContextMenuRow& row : context_menu_rows(r))
    out.push_back(row.separator           ? "-"
                  : row.label_arg.empty() ? row.label
                                          : ui::format_text(row.label, {row.label_arg}));
  return out;
}

PendingContextMenu on_page(std::string address = "https://example.org/a") {
  PendingContextMenu r;
  r.page_address = std::move(address);
  r.tab_id = 1;
  r.x = 40;
  r.y = 30;
  return r;
}

// A link, an image or a selection replaces the navigation and zoom groups with its own. An
// editable field adds the editing group, so Copy appears twice when text is selected there. A page
// that already shows its source has no row for viewing it.
TEST(ContextMenuRows, EachContextGetsItsGroups) {
  PendingContextMenu background = on_page();
  PendingContextMenu image_in_link = on_page();
  image_in_link.link = "https://example.org/next";
  image_in_link.image = "https://example.org/cat.png";
  PendingContextMenu blank_selection = on_page();
  // Holds a no-break space besides the ASCII blanks, so trimming has to know that character too or
  // the selection would count as text.
  blank_selection.selection = " \n\t\u00A0 ";
  PendingContextMenu field_with_selection = on_page();
  field_with_selection.selection = "  word ";
  field_with_selection.editable = true;
  PendingContextMenu source = on_page("view-source:https://example.org/");
  struct Case {
    const char* what;
    PendingContextMenu request;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"background",
       background,
       {"Back", "Forward", "Reload", "-", "Select all", "Copy page address", "Bookmark this page", "-", "Zoom in",
        "Zoom out", "-", "View page source", "Inspect"}},
      {"image in a link",
       image_in_link,
       {"Open link in new tab", "Save link as\u2026", "Copy link address", "Open image in new tab",
        "Save image as\u2026", "Copy image address", "-", "Ask with Kelvarin", "-", "View page source", "Inspect"}},
      {"blank selection is no selection",
       blank_selection,
       {"Back", "Forward", "Reload", "-", "Select all", "Copy page address", "Bookmark this page", "-", "Zoom in",
        "Zoom out", "-", "View page source", "Inspect"}},
      {"selection in a field",
       field_with_selection,
       {"Copy", "Search Kelvarin for \u201Cword\u201D", "-", "Ask with Kelvarin", "-", "Undo", "Redo", "-", "Cut",
        "Copy", "Paste", "Select all", "-", "View page source", "Inspect"}},
      {"view-source page",
       source,
       {"Back", "Forward", "Reload", "-", "Select all", "Copy page address", "Bookmark this page", "-", "Zoom in",
        "Zoom out", "-", "Inspect"}},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(c.request), c.rows) << c.what;
}

TEST(ContextMenuRows, RowsCarryTheRightPayloads) {
  PendingContextMenu r = on_page();
  r.selection = "  \u0928\u092E\u0938\u094D\u0924\u0947 and a selection of thirty chars  ";
  const std::string trimmed = "\u0928\u092E\u0938\u094D\u0924\u0947 and a selection of thirty chars";
  std::vector<ContextMenuRow> rows = context_menu_rows(r);
  // The label shows the first 24 code points; the search takes them all.
  const ContextMenuRow& search = rows[1];
  // The first word has 6 code points and the rest of the label 18, which makes 24. That word alone
  // takes 18 bytes in UTF-8, so a limit counted in bytes would cut the label far shorter.
  EXPECT_EQ(search.label_arg, "\u0928\u092E\u0938\u094D\u0924\u0947 and a selection o");
  EXPECT_EQ(std::get<command::SearchInNewTab>(*search.command).text, trimmed);
  const ContextMenuRow& ask = rows[3];
  EXPECT_EQ(std::get<command::OpenInNewTab>(*ask.command).address, ui::assistant_query_url(trimmed));
  const ContextMenuRow& inspect = rows.back();
  const auto& at = std::get<command::PageCommand>(*inspect.command);
  EXPECT_EQ(at.kind, 6);
  // The request's own point goes through unchanged, still relative to the page, without the page's
  // offset in the window added.
  EXPECT_EQ(at.x, 40);
  EXPECT_EQ(at.y, 30);
  EXPECT_EQ(std::get<command::OpenInNewTab>(*rows[rows.size() - 2].command).address,
            "view-source:https://example.org/a");
  // An empty link still shows its group: presence decides, not content.
  PendingContextMenu empty_link = on_page();
  empty_link.link = "";
  std::vector<ContextMenuRow> link_rows = context_menu_rows(empty_link);
  EXPECT_EQ(link_rows[0].label, "Open link in new tab");
  EXPECT_EQ(link_rows[2].clipboard, "");
}

TEST(ContextMenuRows, CutWorksOnCodePoints) {
  // Each accented letter is two bytes long, so two code points are three bytes here. A text
  // shorter than the limit comes back whole, as the next check shows.
  EXPECT_EQ(leading_code_points("\u00E9t\u00E9", 2), "\u00E9t");
  EXPECT_EQ(leading_code_points("ab", 24), "ab");
}

TEST(ContextMenuPlacement, ClampsToTheWindow) {
  struct Case {
    ImVec2 point, menu;
    ImVec2 expect;
  };
  const ImVec2 page(0, 96), window(1000, 700);
  for (const Case& c : {Case{{40, 30}, {280, 300}, {40, 126}},
                        // Near the bottom-right corner: up and to the left, 8 px from the edges.
                        Case{{990, 590}, {280, 300}, {1000 - 280 - 8, 700 - 300 - 8}},
                        // Before the menu was measured the size is zero.
                        Case{{995, 600}, {0, 0}, {992, 692}},
                        // A window smaller than the menu: the lower bound wins.
                        Case{{10, 10}, {1200, 900}, {8, 8}}}) {
    // The point is moved by the page's corner, then held to at most window minus menu minus 8 and
    // at least 8. The first case gives (40, 30 + 96) = (40, 126). In the second, (990, 686) is
    // pulled back to (712, 392). In the last, the upper bound is 1000 - 1200 - 8 = -208, below the
    // lower one, so the lower bound has to win.
    const ImVec2 p = context_menu_position(page, c.point, window, c.menu);
    EXPECT_FLOAT_EQ(p.x, c.expect.x);
    EXPECT_FLOAT_EQ(p.y, c.expect.y);
  }
}

class ContextMenuHost : public ::testing::Test {
 protected:
  std::vector<UiCommand> frame(std::vector<ui::InputEvent> events = {}) { return screen.frame(std::move(events)); }
  // Opens the menu and lets it settle (it measures itself first).
  void open(PendingContextMenu request) {
    state.context_menu = std::move(request);
    // Later checks look at where the menu stands and click on its rows, so they need the frames
    // after the first, once its size is known.
    for (int i = 0; i < 3; ++i) frame();
  }
  std::vector<UiCommand> click(std::string_view name) { return screen.click(name, 0, 0); }

  UiState state;
  // Read again by the draw callback in each frame, so a test can take the page area away by
  // resetting it.
  std::optional<PageRect> page = PageRect{0, 96, 1000, 700};
  ScreenDriver screen{ImVec2(1000, 700),
                      [this](std::vector<UiCommand>& c) { page_context_menu_host(state, page, false, c); }};
  // References into screen, so both must be declared after it.
  Controls& controls = screen.controls;
  Headless& gui = screen.gui;
};

TEST_F(ContextMenuHost, ARowPushesItsCommandAndCloses) {
  PendingContextMenu r = on_page();
  r.link = "https://example.org/next";
  open(r);
  std::vector<UiCommand> commands = click("Open link in new tab");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::OpenInNewTab>(commands[0]).address, "https://example.org/next");
  EXPECT_FALSE(state.context_menu);
  EXPECT_GT(state.context_menu_size.x, 268);  // kept for the next menu
}

TEST_F(ContextMenuHost, CopyRowsSetTheClipboardAndPushNothing) {
  open(on_page());
  // The clipboard calls work on ImGui's current context, so the driver's context has to be current
  // before the text is set and read.
  ImGui::SetCurrentContext(gui.context());
  // A known text to start from, so the check below shows that the row replaced it.
  ImGui::SetClipboardText("before");
  EXPECT_TRUE(click("Copy page address").empty());
  EXPECT_STREQ(ImGui::GetClipboardText(), "https://example.org/a");
  EXPECT_FALSE(state.context_menu);
}

TEST_F(ContextMenuHost, APressOutsideOrEscapeClosesWithoutACommand) {
  open(on_page());
  // The menu opens at (40, 126), so this point is well clear of it. The press only closes the menu
  // and is not turned into a command.
  EXPECT_TRUE(frame(ui::testing::click_at(ImVec2(900, 650))).empty());
  EXPECT_FALSE(state.context_menu);
  open(on_page());
  EXPECT_TRUE(screen.press_key(ui::testing::kScanEscape).empty());
  EXPECT_FALSE(state.context_menu);
}

TEST_F(ContextMenuHost, NoPageAreaDiscardsTheRequest) {
  state.context_menu = on_page();
  page.reset();
  frame();
  // The request is dropped, not kept until a page area returns. Under a modal dialog it is kept
  // instead.
  EXPECT_FALSE(state.context_menu);
}

TEST_F(ContextMenuHost, OpensUpAndLeftNearTheCorner) {
  PendingContextMenu r = on_page();
  r.x = 990;
  r.y = 590;
  open(r);
  auto inspect = controls.centre("Inspect");
  ASSERT_TRUE(inspect);
  // The last row ends 6 px (the margin) and 8 px (the gap) above the bottom.
  EXPECT_NEAR(inspect->y + 31 / 2.0f, 700 - 8 - 6, 1.5f);
  // 134 is half of a 268 px row, so this keeps the row's right edge left of 1000 - 8 - 6 = 986,
  // give or take a pixel.
  EXPECT_LT(inspect->x + 134, 1000 - 8 - 6 + 1);
}

}  // namespace
}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

TEST(ContextMenuUnderADialog, IsNeitherDrawnNorClickable) {
  UiState state;
  PendingContextMenu r = on_page();
  r.link = "https://example.org/next";
  state.context_menu = r;
  const std::optional<PageRect> page = PageRect{0, 96, 1000, 700};
  bool modal = true;
  ScreenDriver screen(ImVec2(1000, 700), [&](std::vector<UiCommand>& commands) {
    if (modal) {
      ImGui::OpenPopup("dialog");
      // Puts the dialog away from the menu's place at (40, 126), so the menu cannot be missing
      // just because the dialog covers it.
      ImGui::SetNextWindowPos(ImVec2(600, 500));
      if (ImGui::BeginPopupModal("dialog", nullptr, ImGuiWindowFlags_NoDecoration)) {
        ImGui::TextUnformatted("A dialog");
        ImGui::EndPopup();
      }
    }
    page_context_menu_host(state, page, false, commands);
  });
  for (int i = 0; i < 3; ++i) screen.frame();
  EXPECT_FALSE(screen.controls.has("Open link in new tab"));
  // Where the menu would be: nothing happens, and the request waits.
  EXPECT_TRUE(screen.click_at(ImVec2(60, 140)).empty());
  // The click at (60, 140) falls where the menu's first row would be. That the request is still
  // there shows the click was not taken as a press outside the menu either.
  EXPECT_TRUE(state.context_menu);
  modal = false;
  // No new request is made: the one that waited is drawn once the dialog is gone.
  for (int i = 0; i < 3; ++i) screen.frame();
  EXPECT_TRUE(screen.controls.has("Open link in new tab"));
}

}  // namespace
}  // namespace kelvarin::ui
