// The title bar driven with synthetic input: the window buttons and what
// assistive tools read of them, the scroll arrows of an overflowing strip,
// moving a tab by dragging it, and moving the window by its band.
#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/window/browser_window.h"
#include "support/headless.h"

namespace kelvarin::ui {
namespace {

using ui::InputEvent;
using ui::PointerButtonEvent;
using ui::PointerMoveEvent;

WindowInput tabs(std::size_t n, std::uint64_t active = 1) {
  WindowInput in;
  for (std::uint64_t id = 1; id <= n; ++id)
    in.tabs.push_back({id, "Tab " + std::to_string(id), "https://site" + std::to_string(id) + ".example/", false});
  in.active = active;
  return in;
}

UiFrameOutput frame(ui::testing::Headless& gui, UiState& state, const WindowInput& in,
                    std::vector<InputEvent> events = {}) {
  UiFrameOutput out;
  gui.bare_frame([&] { out = draw_browser_window(state, gui.context(), in); }, std::move(events));
  return out;
}

// A click's press and release come a frame apart; both frames' output.
UiFrameOutput click(ui::testing::Headless& gui, UiState& state, const WindowInput& in, ImVec2 at) {
  UiFrameOutput first = frame(gui, state, in, ui::testing::click_at(at));
  UiFrameOutput second = frame(gui, state, in);
  for (auto& c : second.commands) first.commands.push_back(c);
  for (auto a : second.window_actions) first.window_actions.push_back(a);
  return first;
}

TEST(TitleBar, WindowButtonsAskForTheirWindowActionsOnly) {
  struct Case {
    int k;
    WindowAction action;
  };
  for (const Case c :
       {Case{0, WindowAction::Minimize}, Case{1, WindowAction::ToggleMaximize}, Case{2, WindowAction::Close}}) {
    ui::testing::Headless gui(ImVec2(1000, 700));
    UiState state;
    const WindowInput in = tabs(2);
    frame(gui, state, in);
    const UiFrameOutput out = click(gui, state, in, ImVec2(1000 - 110 + 35.0f * c.k + 16, 22));
    ASSERT_EQ(out.window_actions.size(), 1u) << c.k;
    EXPECT_EQ(out.window_actions[0], c.action) << c.k;
    EXPECT_TRUE(out.commands.empty()) << c.k;
  }
}

TEST(TitleBar, AssistiveToolsFindTheButtonsAndTabsByNameAndPressThem) {
  ui::AccessRecorder recorder;
  ui::set_access_recorder(&recorder);
  ui::testing::Headless gui(ImVec2(1000, 700));
  UiState state;
  WindowInput in = tabs(2);
  in.tabs[1].title.clear();
  auto find = [&](ui::AccessRole role, std::string_view name) -> const ui::AccessNode* {
    for (const ui::AccessNode& n : recorder.nodes())
      if (n.role == role && n.name == name) return &n;
    return nullptr;
  };
  recorder.begin_frame();
  frame(gui, state, in);
  for (const char* name : {"Minimize window", "Maximize window", "Close window", "New tab"})
    EXPECT_NE(find(ui::AccessRole::PushButton, name), nullptr) << name;
  const ui::AccessNode* first = find(ui::AccessRole::PageTab, "Tab 1");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->state.selected);
  ASSERT_NE(find(ui::AccessRole::PageTab, "New tab"), nullptr);  // an untitled tab reads as it shows
  recorder.press(find(ui::AccessRole::PushButton, "Close window")->id);
  recorder.press(find(ui::AccessRole::PushButton, "New tab")->id);
  recorder.begin_frame();
  const UiFrameOutput out = frame(gui, state, in);
  ui::set_access_recorder(nullptr);
  ASSERT_EQ(out.window_actions.size(), 1u);
  EXPECT_EQ(out.window_actions[0], WindowAction::Close);
  ASSERT_EQ(out.commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::NewTab>(out.commands[0]));
}

TEST(TitleBar, ArrowsShowOnOverflowAndScrollTheStripWithinItsRange) {
  ui::testing::Headless gui(ImVec2(1000, 700));
  UiState state;
  const WindowInput in = tabs(40);
  for (int i = 0; i < 3; ++i) frame(gui, state, in);
  ASSERT_TRUE(state.tab_strip_overflows);
  EXPECT_FLOAT_EQ(state.tab_strip_offset, 0);
  const float max = state.tab_strip_max_offset;
  EXPECT_GT(max, 3000);  // 40 tabs of 96 px in a 587 px area
  // Arrows at 800 and 827 (the area narrowed to 797); the left one is off.
  click(gui, state, in, ImVec2(812, 27));
  EXPECT_FLOAT_EQ(state.tab_strip_offset, 0);
  for (int i = 0; i < 3; ++i) click(gui, state, in, ImVec2(839, 27));
  frame(gui, state, in);
  EXPECT_FLOAT_EQ(state.tab_strip_offset, 660);
  // A wheel notch towards the page's end moves the strip on, over the arrows too.
  frame(gui, state, in, {PointerMoveEvent{839, 27}, ui::WheelEvent{0, -1}});
  frame(gui, state, in);
  EXPECT_FLOAT_EQ(state.tab_strip_offset, 720);
  click(gui, state, in, ImVec2(812, 27));
  frame(gui, state, in);
  EXPECT_FLOAT_EQ(state.tab_strip_offset, 500);
}

TEST(TitleBar, ANewlyActiveTabIsBroughtIntoView) {
  ui::testing::Headless gui(ImVec2(1000, 700));
  UiState state;
  WindowInput in = tabs(40);
  for (int i = 0; i < 3; ++i) frame(gui, state, in);
  in.active = 40;
  for (int i = 0; i < 3; ++i) frame(gui, state, in);
  // The last tab and 30 px after it show; only the "+" button's end may not.
  const float shown = state.tab_strip_offset;
  EXPECT_GT(shown, state.tab_strip_max_offset - 36 - 1);
  // A plain scroll back does not pull it into view again.
  click(gui, state, in, ImVec2(812, 27));
  for (int i = 0; i < 2; ++i) frame(gui, state, in);
  EXPECT_FLOAT_EQ(state.tab_strip_offset, shown - 220);
}

TEST(TitleBar, DraggingATabOntoAnotherMovesItThere) {
  ui::testing::Headless gui(ImVec2(1000, 700));
  UiState state;
  const WindowInput in = tabs(3);
  frame(gui, state, in);
  std::vector<UiCommand> commands;
  auto step = [&](std::vector<InputEvent> events) {
    for (auto& c : frame(gui, state, in, std::move(events)).commands) commands.push_back(c);
  };
  // Tabs of 210 px from x 210: the first's middle at 315, the third's at 743.
  step({PointerMoveEvent{315, 30}, PointerButtonEvent{0, true, 315, 30, 1}});
  for (float x = 335; x <= 743; x += 68) step({PointerMoveEvent{x, 30}});
  step({PointerButtonEvent{0, false, 743, 30, 1}});
  step({});
  ASSERT_EQ(commands.size(), 1u);
  const auto& move = std::get<command::MoveTab>(commands[0]);
  EXPECT_EQ(move.id, 1u);
  EXPECT_EQ(move.index, 2u);
}

TEST(TitleBar, DraggingTheBandMovesTheWindowButDraggingATabDoesNot) {
  struct Case {
    ImVec2 from;
    std::size_t moves;
  };
  for (const Case c : {Case{ImVec2(120, 20), 1}, Case{ImVec2(315, 30), 0}, Case{ImVec2(880, 25), 1}}) {
    ui::testing::Headless gui(ImVec2(1000, 700));
    UiState state;
    const WindowInput in = tabs(2);
    frame(gui, state, in);
    std::size_t moves = 0;
    auto step = [&](std::vector<InputEvent> events) {
      for (WindowAction a : frame(gui, state, in, std::move(events)).window_actions)
        moves += a == WindowAction::StartMove ? 1 : 0;
    };
    step({PointerMoveEvent{c.from.x, c.from.y}, PointerButtonEvent{0, true, c.from.x, c.from.y, 1}});
    for (float d = 10; d <= 60; d += 10) step({PointerMoveEvent{c.from.x + d, c.from.y + d / 4}});
    step({PointerButtonEvent{0, false, c.from.x + 60, c.from.y, 1}});
    EXPECT_EQ(moves, c.moves) << c.from.x;
  }
}

}  // namespace
}  // namespace kelvarin::ui
