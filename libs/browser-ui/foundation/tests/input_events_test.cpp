#include "kelvarin/ui/foundation/input_events.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "support/headless.h"

namespace kelvarin::ui {
namespace {

constexpr std::int32_t kScancodeA = 4;  // SDL_SCANCODE_A
constexpr std::int32_t kKeyA = 'a';

TEST(ToolkitInput, ShortPressesAreSeenForOneFrame) {
  testing::Headless ui;
  struct Seen {
    bool down, pressed;
  };
  std::vector<Seen> seen;
  auto frame = [&](std::vector<InputEvent> events) {
    ui.frame(
        [&] {
          seen.push_back({ImGui::IsKeyDown(kScancodeA), ImGui::IsKeyPressed(kScancodeA, false)});
        },
        std::move(events));
  };
  frame({KeyEvent{kKeyA, kScancodeA, 0, true, false}, KeyEvent{kKeyA, kScancodeA, 0, false, false}});
  frame({});
  // A key held over frames is released in the frame its release arrives.
  frame({KeyEvent{kKeyA, kScancodeA, 0, true, false}});
  frame({});
  frame({KeyEvent{kKeyA, kScancodeA, 0, false, false}});
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[0].down && seen[0].pressed);
  EXPECT_FALSE(seen[1].down);
  EXPECT_TRUE(seen[2].pressed);
  EXPECT_TRUE(seen[3].down && !seen[3].pressed);
  EXPECT_FALSE(seen[4].down);
}

TEST(ToolkitInput, TwoPressesInOneFrameAreBothSeen) {
  testing::Headless ui;
  const KeyEvent down{kKeyA, kScancodeA, 0, true, false}, up{kKeyA, kScancodeA, 0, false, false};
  const PointerButtonEvent press{0, true, 5, 5, 1}, release{0, false, 5, 5, 1};
  struct Case {
    const char* what;
    std::vector<InputEvent> burst;
    bool key;
  } cases[] = {
      {"key tapped twice", {down, up, down, up}, true},
      {"key tapped three times", {down, up, down, up, down, up}, true},
      {"double click", {press, release, press, release}, false},
  };
  for (const Case& c : cases) {
    ImGuiIO& io = ImGui::GetIO();
    int presses = 0, double_clicks = 0;
    auto frame = [&](std::vector<InputEvent> events) {
      ui.frame(
          [&] {
            presses += c.key ? ImGui::IsKeyPressed(kScancodeA, false) : ImGui::IsMouseClicked(0);
            double_clicks += ImGui::IsMouseDoubleClicked(0);
          },
          std::move(events));
    };
    frame(c.burst);
    // The shell keeps asking for frames while input is held back.
    for (int i = 0; i < 8; ++i) frame({});
    EXPECT_EQ(presses, static_cast<int>(c.burst.size() / 2)) << c.what;
    if (!c.key) { EXPECT_EQ(double_clicks, 1) << c.what; }
    EXPECT_FALSE(c.key ? io.KeysDown[kScancodeA] : io.MouseDown[0]) << c.what << ": nothing stays held";
  }
}

// What the shell learns of held-back input: a key tapped within one frame
// leaves only its release waiting (a frame soon will do); a click's
// release or a second press held back wants the next frame at once.
TEST(ToolkitInput, ATappedKeyLeavesOnlyItsReleaseWaiting) {
  testing::Headless ui;
  const KeyEvent down{kKeyA, kScancodeA, 0, true, false}, up{kKeyA, kScancodeA, 0, false, false};
  const PointerButtonEvent press{0, true, 5, 5, 1}, release{0, false, 5, 5, 1};
  struct Case {
    const char* what;
    std::vector<InputEvent> burst;
    bool pending, only_key_releases;
  } cases[] = {
      {"key tapped", {down, up}, true, true},
      {"click", {press, release}, true, false},
      {"key tapped twice", {down, up, down, up}, true, false},
      {"key held", {down}, false, false},
  };
  for (const Case& c : cases) {
    ToolkitInput input;
    input.feed(c.burst);
    EXPECT_EQ(input.has_pending(), c.pending) << c.what;
    EXPECT_EQ(input.only_key_releases_pending(), c.only_key_releases) << c.what;
    input.feed({});
  }
}

// Keys typed faster than frames come (xdotool, a loaded machine) arrive as
// bursts: a burst goes into the field within a frame or two, not a frame a
// key, and keys that edit keep their place among the letters.
TEST(ToolkitInput, ABurstOfKeysIsTypedWithinOneOrTwoFrames) {
  constexpr std::int32_t kScancodeBackspace = 42, kScancodeLeftCtrl = 224;  // SDL_SCANCODE_*
  constexpr std::int32_t kKeyBackspace = 8, kKeyLeftCtrl = 0x400000e0;      // SDLK_*
  auto letter = [](char c, std::vector<InputEvent>& out, std::uint16_t mods = 0) {
    const std::int32_t sc = kScancodeA + (c - 'a');
    out.push_back(KeyEvent{c, sc, mods, true, false});
    if (mods == 0) out.push_back(TextInputEvent{std::string(1, c)});
    out.push_back(KeyEvent{c, sc, mods, false, false});
  };
  auto typed = [&](const std::string& text) {
    std::vector<InputEvent> out;
    for (char c : text) {
      if (c == '<') {
        out.push_back(KeyEvent{kKeyBackspace, kScancodeBackspace, 0, true, false});
        out.push_back(KeyEvent{kKeyBackspace, kScancodeBackspace, 0, false, false});
      } else if (c == '*') {  // Ctrl+A, the whole chord within the burst
        out.push_back(KeyEvent{kKeyLeftCtrl, kScancodeLeftCtrl, modifiers::kCtrl, true, false});
        letter('a', out, modifiers::kCtrl);
        out.push_back(KeyEvent{kKeyLeftCtrl, kScancodeLeftCtrl, 0, false, false});
      } else {
        letter(c, out);
      }
    }
    return out;
  };
  struct Case {
    const char* what;
    std::string before, burst, after;
    int frames;  // within which the whole burst shows
  } cases[] = {
      {"26 different letters", "", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz", 1},
      {"a backspace among them", "", "abc<de", "abde", 2},
      {"select all, then type over it", "old", "*new", "new", 2},
  };
  for (const Case& c : cases) {
    testing::Headless ui;
    char buffer[64] = {};
    std::snprintf(buffer, sizeof buffer, "%s", c.before.c_str());
    int frames = 0;
    auto field = [&] {
      if (frames++ < 2) ImGui::SetKeyboardFocusHere();
      ImGui::InputText("##address", buffer, sizeof buffer);
    };
    for (int i = 0; i < 3; ++i) ui.frame(field);
    ui.frame(field, typed(c.burst));
    for (int i = 1; i < c.frames; ++i) ui.frame(field);
    EXPECT_STREQ(buffer, c.after.c_str()) << c.what;
    for (int i = 0; i < 4; ++i) ui.frame(field);
    EXPECT_STREQ(buffer, c.after.c_str()) << c.what << ": nothing more comes later";
  }
}

TEST(ToolkitInput, ModifiersTextWheelAndFocus) {
  testing::Headless ui;
  ImGuiIO& io = ImGui::GetIO();
  bool ctrl = false;
  float wheel = 0;
  ui.frame(
      [&] {
        ctrl = io.KeyCtrl;
        wheel = io.MouseWheel;
      },
      {KeyEvent{kKeyA, kScancodeA, modifiers::kCtrl, true, false}, WheelEvent{0, 2}, WheelEvent{0, 1}});
  EXPECT_TRUE(ctrl);
  EXPECT_FLOAT_EQ(wheel, 3);
  ui.frame([&] { ctrl = io.KeyCtrl; }, {WindowFocusEvent{false}});
  EXPECT_FALSE(ctrl);
  EXPECT_FALSE(io.KeysDown[kScancodeA]);
  // A press just before the focus goes is still seen for its frame.
  bool down = false;
  ui.frame([&] { down = ImGui::IsKeyDown(kScancodeA); },
           {KeyEvent{kKeyA, kScancodeA, 0, true, false}, WindowFocusEvent{false}});
  EXPECT_TRUE(down);
  ui.frame([&] { down = ImGui::IsKeyDown(kScancodeA); });
  EXPECT_FALSE(down);

  // Committed text reaches a focused text field.
  static char buffer[64] = "";
  int frames = 0;
  auto field = [&] {
    if (frames++ < 2) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##field", buffer, sizeof buffer);
  };
  for (int i = 0; i < 3; ++i) ui.frame(field);
  ui.frame(field, {TextInputEvent{"café"}, TextInputEvent{"-ü"}});
  ui.frame(field);
  EXPECT_STREQ(buffer, "café-ü");
}

}  // namespace
}  // namespace kelvarin::ui
