/*
 * Drives the whole browser window in a headless ImGui context and checks the commands it returns,
 * where its parts stand and what it keeps in UiState. A test builds a WindowInput, feeds input
 * events to draw_browser_window over one or more frames and gathers the commands of those frames.
 * The commands are not carried out, so the tabs stay as the test set them. UiState has to outlive
 * the frames, since focus, edited address text and open cards pass through it from one frame to
 * the next.
 */
#include "kelvarin/ui/window/browser_window.h"

#include <gtest/gtest.h>

#include <functional>

#include "kelvarin/ui/window/notices.h"
#include "kelvarin/ui/window/window_layout.h"
#include "support/controls.h"
#include "support/headless.h"
#include "support/window_frames.h"

#include <imgui_internal.h>

namespace kelvarin::ui {
namespace {

using ui::InputEvent;
using ui::KeyEvent;
namespace mods = ui::modifiers;

// The key events built here leave their first field at 0, so the window has to tell the keys apart
// by these scancodes.
constexpr std::int32_t kScanT = 23, kScanW = 26, kScanR = 21, kScanL = 15, kScanB = 5, kScanN = 17, kScanEnter = 40;

// The active tab is named by its id, not by its place in the list. Tab 1 is a web page and tab 2
// the home page, so setting active to 2 is enough to switch between the two kinds of content.
WindowInput two_tabs() {
  WindowInput in;
  in.tabs = {{1, "Example", "https://example.org/", false}, {2, "", "kelvarin://home", false}};
  in.active = 1;
  return in;
}

// Key down and key up in one batch, with the modifiers given only as bits on the key's own events.
// No separate Ctrl or Shift key event is sent; the tests for split and batched chords add those.
std::vector<InputEvent> press(std::int32_t scancode, std::uint16_t modifiers) {
  return {KeyEvent{0, scancode, modifiers, true, false}, KeyEvent{0, scancode, modifiers, false, false}};
}

std::vector<UiCommand> run(ui::testing::Headless& gui, UiState& state, const WindowInput& in,
                           std::vector<InputEvent> events = {}) {
  // A press and its release come a frame apart, so a click shows on the second.
  std::vector<UiCommand> commands;
  for (int i = 0; i < 2; ++i) {
    // The events go to the first frame and the second gets none. Commands of both frames are
    // joined, so a test that expects exactly one command also shows that the second frame did not
    // repeat it.
    gui.bare_frame(
        [&] {
          std::vector<UiCommand> more = draw_browser_window(state, gui.context(), in).commands;
          commands.insert(commands.end(), more.begin(), more.end());
        },
        i == 0 ? std::move(events) : std::vector<InputEvent>{});
  }
  return commands;
}

// Overlapping chords are the risk here: Ctrl+Shift+T must reopen a tab without also opening a new
// one, and Ctrl+Alt+R must open the reader without also reloading. The exact count of one command
// catches both. Each case has its own context and state, so no key stays down for the next.
TEST(Shortcuts, EachChordPushesItsOneCommand) {
  struct Case {
    std::int32_t scan;
    std::uint16_t mods;
    std::size_t kind;
  };
  // These are positions in the UiCommand variant. An alternative inserted ahead of them shifts the
  // numbers, which then have to be changed here too.
  const std::size_t reopen = 6, new_tab = 1, close = 2, reload = 10, reader = 48, window = 13;
  for (const Case c : {Case{kScanT, mods::kCtrl | mods::kShift, reopen}, Case{kScanT, mods::kCtrl, new_tab},
                       Case{kScanT, mods::kCtrl | mods::kAlt, new_tab}, Case{kScanW, mods::kCtrl | mods::kAlt, close},
                       Case{kScanW, mods::kCtrl | mods::kShift, close}, Case{kScanR, mods::kCtrl | mods::kAlt, reader},
                       Case{kScanR, mods::kCtrl, reload}, Case{kScanN, mods::kCtrl | mods::kShift, window}}) {
    ui::testing::Headless gui;
    UiState state;
    std::vector<UiCommand> commands = run(gui, state, two_tabs(), press(c.scan, c.mods));
    ASSERT_EQ(commands.size(), 1u) << c.scan << " " << c.mods;
    EXPECT_EQ(commands[0].index(), c.kind) << c.scan << " " << c.mods;
    if (c.kind == close) { EXPECT_EQ(std::get<command::CloseTab>(commands[0]).id, 1u); }
  }
}

// Each key the page context menu shows beside a row does what the row does.
TEST(Shortcuts, TheKeysThePageMenuShowsWork) {
  constexpr std::int32_t kScanU = 24, kScanEquals = 46, kScanMinus = 45, kScanKpPlus = 87, kScanKpMinus = 86,
                         kScanLeft = 80, kScanRight = 79, kScanF12 = 69;
  // Zooming in has three ways: the = key with Ctrl, the same key with Shift added, because + is
  // Shift+= on many layouts, and the keypad's plus. The bounds of 0.09 accept a step of 0.1
  // whatever its rounding and still reject the wrong direction.
  const struct {
    std::int32_t scan;
    std::uint16_t mods;
    // Gets the one command that was pushed. The checks that use std::get throw when the command is
    // of another kind, which fails the test just as a false result does.
    std::function<bool(const UiCommand&)> is;
  } cases[] = {
      {kScanU, mods::kCtrl,
       [](const UiCommand& c) {
         auto* open = std::get_if<command::OpenInNewTab>(&c);
         // The address comes from the active tab, with the view-source prefix put in front.
         return open && open->address == "view-source:https://example.org/";
       }},
      {kScanEquals, mods::kCtrl, [](const UiCommand& c) { return std::get<command::ZoomStep>(c).step > 0.09f; }},
      {kScanEquals, mods::kCtrl | mods::kShift,
       [](const UiCommand& c) { return std::get<command::ZoomStep>(c).step > 0.09f; }},
      {kScanKpPlus, mods::kCtrl, [](const UiCommand& c) { return std::get<command::ZoomStep>(c).step > 0.09f; }},
      {kScanMinus, mods::kCtrl, [](const UiCommand& c) { return std::get<command::ZoomStep>(c).step < -0.09f; }},
      {kScanKpMinus, mods::kCtrl, [](const UiCommand& c) { return std::get<command::ZoomStep>(c).step < -0.09f; }},
      {kScanLeft, mods::kAlt, [](const UiCommand& c) { return std::holds_alternative<command::GoBack>(c); }},
      {kScanRight, mods::kAlt, [](const UiCommand& c) { return std::holds_alternative<command::GoForward>(c); }},
      {kScanF12, 0,
       [](const UiCommand& c) {
         auto* inspect = std::get_if<command::PageCommand>(&c);
         // The same kind number that the page context menu's Inspect row carries.
         return inspect && inspect->kind == 6;
       }},
  };
  for (const auto& c : cases) {
    ui::testing::Headless gui;
    UiState state;
    const std::vector<UiCommand> commands = run(gui, state, two_tabs(), press(c.scan, c.mods));
    ASSERT_EQ(commands.size(), 1u) << c.scan << " " << c.mods;
    EXPECT_TRUE(c.is(commands[0])) << c.scan << " " << c.mods << " pushed " << commands[0].index();
  }
  // Ctrl+Alt+arrow belongs to the desktop; a source view has no source view.
  ui::testing::Headless gui;
  UiState state;
  EXPECT_TRUE(run(gui, state, two_tabs(), press(kScanLeft, mods::kCtrl | mods::kAlt)).empty());
  WindowInput source = two_tabs();
  source.tabs[0].address = "view-source:https://example.org/";
  EXPECT_TRUE(run(gui, state, source, press(kScanU, mods::kCtrl)).empty());
}

// N opens a window only with Shift as well as Ctrl, so Ctrl+N alone pushes nothing. T needs Ctrl,
// so neither Alt+T nor a bare T counts as a chord.
TEST(Shortcuts, PlainOrAltOnlyKeysPushNothing) {
  ui::testing::Headless gui;
  UiState state;
  EXPECT_TRUE(run(gui, state, two_tabs(), press(kScanN, mods::kCtrl)).empty());
  EXPECT_TRUE(run(gui, state, two_tabs(), press(kScanT, mods::kAlt)).empty());
  EXPECT_TRUE(run(gui, state, two_tabs(), press(kScanT, 0)).empty());
}

TEST(Shortcuts, CtrlLFocusesTheAddressAndCtrlShiftBFlipsTheSidebarAndSaves) {
  ui::testing::Headless gui;
  UiState state;
  WindowInput in = two_tabs();
  bool sidebar = false;
  int saves = 0;
  in.sidebar = &sidebar;
  in.save_settings = [&] { ++saves; };
  // The chord flips the bool through the pointer and calls save_settings instead of pushing a
  // command. Two presses drawn over four frames must save exactly twice, so a flip may not repeat
  // in the frame after its press.
  run(gui, state, in, press(kScanB, mods::kCtrl | mods::kShift));
  EXPECT_TRUE(sidebar);
  run(gui, state, in, press(kScanB, mods::kCtrl | mods::kShift));
  EXPECT_FALSE(sidebar);
  EXPECT_EQ(saves, 2);
  run(gui, state, in, press(kScanL, mods::kCtrl | mods::kAlt));
  // Two more frames without input, so that the focus the chord asked for has been given to the
  // field before it is read.
  run(gui, state, in);
  EXPECT_TRUE(state.address_focused);
}

// A modal card has the keyboard: no chord reaches the window under it, and
// once the card goes the chords work again.
TEST(Shortcuts, AModalCardTakesTheKeyboard) {
  struct Card {
    const char* what;
    std::function<void(UiState&)> open, close;
  };
  // The cards are opened and closed by setting their state directly, so the test does not depend
  // on the way a user reaches them.
  const Card cards[] = {
      {"login-password question",
       [](UiState& s) {
         s.identity_question.view = ui::IdentityQuestionView{7, "Verify it is you.", "Password: ", {}, false};
       },
       [](UiState& s) { s.identity_question.view.reset(); }},
      {"shortcut editor", [](UiState& s) { s.pages.shortcut_editor.open = true; },
       [](UiState& s) { s.pages.shortcut_editor.open = false; }},
  };
  const std::pair<std::int32_t, std::uint16_t> chords[] = {{kScanW, mods::kCtrl},
                                                           {kScanT, mods::kCtrl},
                                                           {kScanT, mods::kCtrl | mods::kShift},
                                                           {kScanR, mods::kCtrl},
                                                           {kScanN, mods::kCtrl | mods::kShift},
                                                           {kScanB, mods::kCtrl | mods::kShift}};
  for (const Card& card : cards) {
    ui::testing::Headless gui(ImVec2(1000, 700));
    UiState state;
    WindowInput in = two_tabs();
    bool sidebar = false;
    in.sidebar = &sidebar;
    card.open(state);
    // Draws the card before the first chord, so the chords meet a card that is already on screen.
    run(gui, state, in);
    for (const auto& [scan, mod] : chords) {
      const std::vector<UiCommand> commands = run(gui, state, in, press(scan, mod));
      // The message is built only when the check fails, that is when commands is not empty, so
      // front() has an element to read.
      EXPECT_TRUE(commands.empty()) << card.what << ": " << scan << " pushed " << commands.front().index();
    }
    // The sidebar chord pushes no command, so an empty list would not show that it got through;
    // the flag does.
    EXPECT_FALSE(sidebar) << card.what;
    card.close(state);
    // The chord is sent in the very first frame after the card is gone, with no frame in between
    // to recover.
    const std::vector<UiCommand> after = run(gui, state, in, press(kScanW, mods::kCtrl));
    ASSERT_EQ(after.size(), 1u) << card.what;
    EXPECT_EQ(std::get<command::CloseTab>(after[0]).id, 1u) << card.what;
  }
}

TEST(BrowserWindow, ClicksOnTheStripPushTabCommands) {
  ui::testing::Headless gui(ImVec2(1000, 700));
  UiState state;
  // The input is const and the returned commands are not applied, so both tabs stay where they are
  // and the positions below hold for all three clicks, even after the CloseTab.
  const WindowInput in = two_tabs();
  run(gui, state, in);
  // Tabs start at x 210, after the logo and the title, and are 210 wide in
  // this window; the band's tabs sit 7..44.
  std::vector<UiCommand> select = run(gui, state, in, ui::testing::click_at(ImVec2(214 + 300, 30)));
  // The second tab runs from 210 + 210 + 4 = 424 to 634. The click at 514 is well inside it and
  // clear of its close button near 618, so it selects instead of closing.
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(std::get<command::SelectTab>(select[0]).id, 2u);
  // The first tab's close button, 16 px in from its right edge.
  std::vector<UiCommand> close = run(gui, state, in, ui::testing::click_at(ImVec2(210 + 210 - 16, 28)));
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(std::get<command::CloseTab>(close[0]).id, 1u);
  // "+" follows the last tab: 210 + 2 × 210 + 2 × 4 gaps.
  std::vector<UiCommand> added = run(gui, state, in, ui::testing::click_at(ImVec2(210 + 420 + 8 + 16, 30)));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::NewTab>(added[0]));
}

// Eight tabs fit the strip of a 1440 px window with their gaps, so it does
// not scroll and "+" stays whole, clear of the scroll arrows.
TEST(BrowserWindow, EightTabsLeavePlusInView) {
  for (const float width : {1440.0f, 1280.0f}) {
    ui::testing::Headless gui(ImVec2(width, 900));
    ui::testing::Controls controls;
    UiState state;
    WindowInput in;
    for (std::uint64_t id = 1; id <= 8; ++id) in.tabs.push_back({id, "Tab", "https://example.org/", false});
    in.active = 8;
    // Three frames give the strip time to settle before its overflow flag is read. The controls
    // recorded along the way are later looked up by name.
    for (int i = 0; i < 3; ++i) ui::testing::window_frames(gui, state, in, {}, &controls);
    EXPECT_FALSE(state.tab_strip_overflows) << width;
    EXPECT_FALSE(controls.has("Scroll tabs right")) << width;
    const auto plus = controls.centre("New tab");
    ASSERT_TRUE(plus) << width;
    const ui::TabArea area = ui::tab_area(ImVec2(0, 0), width, false);
    // The button reaches 16 px to each side of its centre, so this holds its right edge inside the
    // tab area, not just its middle.
    EXPECT_LE(plus->x + 16, area.rect.right) << width;
    // A real click at the centre shows that nothing else lies over the button and takes the press.
    const std::vector<UiCommand> added = ui::testing::window_frames(gui, state, in, ui::testing::click_at(*plus));
    ASSERT_EQ(added.size(), 1u) << width;
    EXPECT_TRUE(std::holds_alternative<command::NewTab>(added[0])) << width;
  }
}

TEST(BrowserWindow, PageAreaOnlyForWebPages) {
  ui::testing::Headless gui(ImVec2(1000, 700));
  UiState state;
  WindowInput in = two_tabs();
  UiFrameOutput out;
  gui.bare_frame([&] { out = draw_browser_window(state, gui.context(), in); });
  ASSERT_TRUE(out.page_rect.has_value());
  // The page reaches the window's right edge. The bound on its top is loose: the title band is 46
  // high and the toolbar 50, so it only shows that the page does not start at the window's top.
  EXPECT_FLOAT_EQ(out.page_rect->right, 1000);
  EXPECT_GT(out.page_rect->top, 40);
  in.active = 2;  // the home page
  gui.bare_frame([&] { out = draw_browser_window(state, gui.context(), in); });
  // The whole output is replaced by each frame, so a rectangle from the web page cannot linger.
  // The rectangle and the layer have to go together when the tab draws itself.
  EXPECT_FALSE(out.page_rect.has_value());
  EXPECT_FALSE(out.page_layer.has_value());
}

// The games page is loaded by the engine like a web page, so it gets the
// page area; other internal addresses draw themselves.
TEST(BrowserWindow, TheGamesPageGetsThePageArea) {
  // The match takes the whole address and ignores the case of the scheme. A trailing slash or one
  // more letter makes it an ordinary internal address, which gets no page area.
  const struct {
    const char* address;
    bool page;
  } cases[] = {
      {"kelvarin://games", true}, {"kelvarin://games/", false}, {"kelvarin://gamesx", false},
      {"KELVARIN://games", true}, {"kelvarin://home", false},   {"", true},
  };
  for (const auto& c : cases) {
    ui::testing::Headless gui(ImVec2(1000, 700));
    UiState state;
    WindowInput in = two_tabs();
    in.tabs[0].address = c.address;
    UiFrameOutput out;
    gui.bare_frame([&] { out = draw_browser_window(state, gui.context(), in); });
    EXPECT_EQ(out.page_rect.has_value(), c.page) << c.address;
    EXPECT_EQ(out.page_layer.has_value(), c.page) << c.address;
  }
}

// Over a page the notice stands above the band where the page shows the
// address of a hovered link; over the home page it keeps its corner.
TEST(BrowserWindow, TheNoticeLeavesThePagesLinkTextFree) {
  for (const std::uint64_t active : {1u, 2u}) {
    ui::testing::Headless gui(ImVec2(1000, 700));
    UiState state;
    WindowInput in = two_tabs();
    in.active = active;
    in.notice = "Downloading a.bin";
    // The notice is measured only after four frames, which gives its size and place time to
    // settle.
    for (int i = 0; i < 4; ++i) gui.bare_frame([&] { draw_browser_window(state, gui.context(), in); });
    // The notice is an ImGui window of its own, found by its name. Renaming it makes this lookup
    // return null and the assertion stop the test.
    const ImGuiWindow* pill = ImGui::FindWindowByName("##overlay-notice");
    ASSERT_NE(pill, nullptr);
    const float bottom = pill->Pos.y + pill->Size.y;
    if (active == 1) {
      // The lower edge must be at least the 12 px margin plus the link text band above the
      // window's foot. It may stand higher; half a pixel is left for rounding.
      EXPECT_LE(bottom, 700 - 12 - kPageLinkTextBand + 0.5f);
    } else {
      // Without a page there is no band to keep free, so the lower edge sits at 700 - 12 = 688.
      EXPECT_NEAR(bottom, 700 - 12, 1.0f);
    }
    EXPECT_NEAR(pill->Pos.x, 12, 0.5f);
  }
}

TEST(BrowserWindow, TypingInTheAddressFieldAndEnterNavigates) {
  ui::testing::Headless gui(ImVec2(1000, 700));
  UiState state;
  state.address_text = "https://example.org/";
  const WindowInput in = two_tabs();
  run(gui, state, in);
  // A request that the next frames act on; whether the field really has the focus is told by
  // address_focused.
  state.focus_address = true;
  run(gui, state, in);
  EXPECT_TRUE(state.address_focused);
  run(gui, state, in, {ui::TextInputEvent{"x"}});
  run(gui, state, in);
  EXPECT_TRUE(state.address_edited);  // the tab's address must not overwrite this
  // Only the difference is checked: whether the typed x replaces the old text or joins it depends
  // on what the field had selected when it got the focus.
  EXPECT_NE(state.address_text, "https://example.org/");
  std::vector<UiCommand> commands = run(gui, state, in, press(kScanEnter, 0));
  ASSERT_EQ(commands.size(), 1u);
  // Enter sends the text as it stands in the field. Clearing the edited flag afterwards lets the
  // field follow the tab's address again.
  EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, state.address_text);
  EXPECT_FALSE(state.address_edited);
}

// Input that piled up while a frame was slow (the engine starting) arrives
// in one batch: the click on the field, the typing and Enter must all land.
TEST(BrowserWindow, AClickTypingAndEnterInOneBatchNavigate) {
  ui::testing::Headless gui(ImVec2(1000, 700));
  UiState state;
  WindowInput in = two_tabs();
  in.active = 2;  // the home page: an empty field
  run(gui, state, in);
  // y 68 falls in the toolbar row, which runs from 46 to 96 under the title band. The field has no
  // focus yet when the text behind this click arrives.
  std::vector<InputEvent> batch = ui::testing::click_at(ImVec2(400, 68));
  batch.push_back(ui::TextInputEvent{"http://127.0.0.1/x"});
  for (InputEvent e : press(kScanEnter, 0)) batch.push_back(e);
  std::vector<UiCommand> commands;
  // The batch is handed over once and five empty frames follow, which leaves room for input that
  // has to wait for a later frame. All of the text must survive until Enter, and Enter must count
  // once.
  for (int i = 0; i < 6; ++i) {
    gui.bare_frame(
        [&] {
          for (auto& c : draw_browser_window(state, gui.context(), in).commands) commands.push_back(c);
        },
        i == 0 ? std::move(batch) : std::vector<InputEvent>{});
  }
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, "http://127.0.0.1/x");
}

// What xdotool and a quick hand send: Ctrl down, T down and up, Ctrl up, all
// before the next frame. The chord is seen once, with Ctrl held.
TEST(Shortcuts, AChordPressedAndReleasedWithinOneFrameFires) {
  constexpr std::int32_t kScanLeftCtrl = 224, kScanLeftShift = 225;
  struct Case {
    std::vector<std::int32_t> held;
    std::uint16_t mods;
    std::size_t kind;
  };
  for (const Case& c :
       {Case{{kScanLeftCtrl}, mods::kCtrl, 1}, Case{{kScanLeftCtrl, kScanLeftShift}, mods::kCtrl | mods::kShift, 6}}) {
    ui::testing::Headless gui;
    UiState state;
    std::vector<InputEvent> batch;
    std::uint16_t now = 0;
    // Paired with held by index, so held has to list Ctrl first and Shift second, and can hold no
    // more than these two.
    const std::uint16_t bits[] = {mods::kCtrl, mods::kShift};
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      // A modifier's own key down already reports its bit, and its key up no longer does. For
      // Ctrl+Shift the events report Ctrl, then both, then T with both, then Ctrl again, then
      // none.
      now |= bits[i];
      batch.push_back(KeyEvent{0, c.held[i], now, true, false});
    }
    batch.push_back(KeyEvent{0, kScanT, c.mods, true, false});
    batch.push_back(KeyEvent{0, kScanT, c.mods, false, false});
    // Releases in reverse order. The index is unsigned, so it is tested before it is lowered and
    // the loop ends at 0 without using a wrapped value.
    for (std::size_t i = c.held.size(); i-- > 0;) {
      now &= static_cast<std::uint16_t>(~bits[i]);
      batch.push_back(KeyEvent{0, c.held[i], now, false, false});
    }
    std::vector<UiCommand> commands = run(gui, state, two_tabs(), std::move(batch));
    ASSERT_EQ(commands.size(), 1u) << c.mods;
    EXPECT_EQ(commands[0].index(), c.kind) << c.mods;
    // The modifiers are let go in the next frame.
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
  }
}

// The same chord on a loaded machine: xdotool's Ctrl, W and releases land
// in whichever frames the slow loop happens to cut them into.
TEST(Shortcuts, AChordSplitOverFramesFiresOnce) {
  constexpr std::int32_t kScanLeftCtrl = 224;
  const KeyEvent ctrl_down{0, kScanLeftCtrl, mods::kCtrl, true, false}, ctrl_up{0, kScanLeftCtrl, 0, false, false};
  // W's release comes in two forms, because its modifier bits depend on whether Ctrl went up
  // before it.
  const KeyEvent w_down{0, kScanW, mods::kCtrl, true, false}, w_up{0, kScanW, mods::kCtrl, false, false},
      w_up_alone{0, kScanW, 0, false, false};
  struct Case {
    const char* what;
    std::vector<std::vector<InputEvent>> frames;
  };
  for (const Case& c :
       {Case{"ctrl, then w and both releases", {{ctrl_down}, {w_down, w_up, ctrl_up}}},
        Case{"ctrl, then w and ctrl's release, then w's", {{ctrl_down}, {w_down, ctrl_up}, {w_up_alone}}},
        Case{"ctrl, w, then both releases", {{ctrl_down}, {w_down}, {w_up, ctrl_up}}},
        Case{"all in one frame", {{ctrl_down, w_down, w_up, ctrl_up}}}}) {
    ui::testing::Headless gui;
    UiState state;
    const WindowInput in = two_tabs();
    std::vector<UiCommand> commands;
    std::vector<std::vector<InputEvent>> frames = c.frames;
    // Three empty frames at the end let releases that were held back for a later frame come
    // through before the keys are checked.
    for (int i = 0; i < 3; ++i) frames.emplace_back();
    for (std::vector<InputEvent>& events : frames) {
      // Frames are drawn one by one here and not through run(), which would put an empty frame
      // after each batch and so change the split under test.
      gui.bare_frame(
          [&] {
            for (UiCommand& command : draw_browser_window(state, gui.context(), in).commands)
              commands.push_back(command);
          },
          std::move(events));
    }
    // Counted over all the frames: the third case keeps W down across a frame boundary and must
    // still close just one tab.
    ASSERT_EQ(commands.size(), 1u) << c.what;
    EXPECT_EQ(std::get<command::CloseTab>(commands[0]).id, 1u) << c.what;
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << c.what << ": Ctrl is let go";
    EXPECT_FALSE(ImGui::GetIO().KeysDown[kScanW]) << c.what;
  }
}

}  // namespace
}  // namespace kelvarin::ui
