/*
 * Feeds hand-made window input into pump_engine_input for tab 1 and compares the key and mouse
 * events that a test backend recorded for that tab's browser. Harness builds the input, pumps it
 * and reads the logs back. The logs grow during a test, so later checks look at the last entry or
 * compare with an earlier size. Page focus lives in Harness::focus, which the pump both obeys and
 * changes, so the order of pumps within a test matters.
 */
#include "kelvarin/engine/input.h"

#include <gtest/gtest.h>

#include "started_engine.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;
using test::StartedEngine;

// Left, top, right and bottom edges in window coordinates, not a size: (300, 300) reaches the page
// as (200, 250), and a page of wheel travel is 650 - 50 = 600.
const PageArea kArea{100, 50, 900, 650};
const LayerId kPage{0, 7};
const LayerId kMenu{1, 9};

struct Key {
  int type, code, native, mods;
  char16_t ch;
  friend bool operator==(const Key&, const Key&) = default;
};
std::ostream& operator<<(std::ostream& o, const Key& k) {
  // The character is cast to int so that a failed comparison prints its code; C++20 deletes the
  // stream operator for char16_t on a narrow stream.
  return o << "{" << k.type << "," << k.code << "," << k.native << "," << k.mods << "," << int(k.ch) << "}";
}

struct Harness {
  StartedEngine e;
  int id = 0;
  bool focus = true;
  // A menu covers the page's top-left corner.
  WindowInput input(std::vector<InputEvent> events, SteadyTime now = SteadyTime{} + 10s) {
    WindowInput in;
    in.events = std::move(events);
    in.now = now;
    in.layer_at = [](float x, float y) { return x < 200 && y < 100 ? kMenu : kPage; };
    return in;
  }
  void pump(std::vector<InputEvent> events, SteadyTime now = SteadyTime{} + 10s) {
    pump_engine_input(*e.engine, 1, input(std::move(events), now), kArea, kPage, focus);
  }
  std::vector<Key> keys() {
    std::vector<Key> out;
    for (auto& k : e.backend.browser(id).key_events)
      out.push_back({k.type, k.windows_key_code, k.native_key_code, int(k.modifiers), k.character});
    return out;
  }
  std::vector<std::string> mouse() { return e.backend.browser(id).mouse_events; }
  Harness() { id = e.open(1); }
};

TEST(KeyInputForwarding, TextKeysAndPasteBecomeTheEngineKeyEvents) {
  struct Case {
    const char* what;
    std::vector<InputEvent> events;
    // In the rows below, type 0 is a press without a character, 1 a press with one, 2 a release
    // and 3 a character alone; mods 2 is shift and 4 is control. A typed A therefore gives two
    // events, while pasted text gives characters only, with the newline as 13 and the tab dropped.
    std::vector<Key> sent;
  };
  const Case cases[] = {
      {"capital A", {TextInput{"A"}}, {{1, 65, 30, 2, u'A'}, {2, 65, 30, 2, 0}}},
      {"e acute", {TextInput{"\xC3\xA9"}}, {{3, 233, 0, 0, 233}}},
      {"a colon", {TextInput{":"}}, {{1, 186, 0, 2, u':'}, {2, 186, 0, 2, 0}}},
      {"zero", {TextInput{"0"}}, {{1, 48, 11, 0, u'0'}, {2, 48, 11, 0, 0}}},
      {"paste", {PasteInput{"a\nb\t"}}, {{3, 97, 0, 0, u'a'}, {3, 13, 0, 0, 13}, {3, 98, 0, 0, u'b'}}},
      {"emoji as two units", {PasteInput{"\xF0\x9F\x98\x80"}}, {{3, 0xD83D, 0, 0, 0xD83D}, {3, 0xDE00, 0, 0, 0xDE00}}},
      {"ctrl+z",
       {KeyInput{InputKey::Z, true, {false, true, false}}, KeyInput{InputKey::Z, false, {false, true, false}}},
       {{0, 90, 0, 4, 0}, {2, 90, 0, 4, 0}}},
      {"z without ctrl", {KeyInput{InputKey::Z, true, {}}}, {}},
      {"enter",
       {KeyInput{InputKey::Enter, true, {}}, KeyInput{InputKey::Enter, false, {}}},
       {{1, 13, 0, 0, 13}, {2, 13, 0, 0, 0}}},
      {"shift+tab", {KeyInput{InputKey::Tab, true, {true, false, false}}}, {{0, 9, 0, 2, 0}}},
  };
  for (const Case& c : cases) {
    // A new harness per case, because keys() returns the whole log since the tab was opened.
    Harness h;
    h.pump(c.events);
    EXPECT_EQ(h.keys(), c.sent) << c.what;
  }
  // Keyboard input waits for the page's focus and yields to the window's widgets.
  Harness h;
  h.focus = false;
  h.pump({TextInput{"x"}});
  WindowInput in = h.input({TextInput{"y"}});
  in.widget_has_keyboard_focus = true;
  // A separate flag set to true, so that only widget_has_keyboard_focus can hold the y back.
  bool focus = true;
  pump_engine_input(*h.e.engine, 1, in, kArea, kPage, focus);
  EXPECT_TRUE(h.keys().empty());
}

TEST(PointerForwarding, ClickCountsFocusAndWhereTheEventLands) {
  Harness h;
  const auto t0 = SteadyTime{} + 10s;
  auto press = [](float x, float y) { return PointerButtonInput{x, y, PointerButton::Primary, true}; };
  auto release = [](float x, float y) { return PointerButtonInput{x, y, PointerButton::Primary, false}; };
  h.pump({press(300, 300), release(300, 300)}, t0);
  h.pump({press(301, 301), release(301, 301)}, t0 + 100ms);
  h.pump({press(302, 300), release(302, 300)}, t0 + 200ms);
  // The click count has to survive between pumps: this press and its release come in separate
  // frames and both report 1. The press at 900 ms stays down for the drag check further on.
  h.pump({press(302, 300)}, t0 + 300ms);
  h.pump({release(302, 300)}, t0 + 310ms);
  h.pump({press(302, 300)}, t0 + 900ms);
  EXPECT_EQ(h.mouse(), (std::vector<std::string>{
                           "click 200 250 0 0 1 mods 16", "click 200 250 0 1 1 mods 0", "click 201 251 0 0 2 mods 16",
                           "click 201 251 0 1 2 mods 0", "click 202 250 0 0 3 mods 16", "click 202 250 0 1 3 mods 0",
                           "click 202 250 0 0 1 mods 16", "click 202 250 0 1 1 mods 0", "click 202 250 0 0 1 mods 16"}))
      << "counts 1, 2, 3, then 1 again; 600 ms later 1";
  EXPECT_TRUE(h.focus);
  EXPECT_EQ(h.e.engine->held_buttons, uint32_t(EVENTFLAG_LEFT_MOUSE_BUTTON));
  // A drag that ends outside the page still releases the button there.
  h.pump({release(950, 700)}, t0 + 1s);
  // 950 - 100 and 700 - 50: the point isn't clamped to the page's edges.
  EXPECT_EQ(h.mouse().back(), "click 850 650 0 1 1 mods 0");
  EXPECT_EQ(h.e.engine->held_buttons, 0u);

  // A press on a menu over the page clears the page focus and sends nothing.
  const size_t before = h.mouse().size();
  h.pump({press(150, 60)}, t0 + 2s);
  EXPECT_FALSE(h.focus);
  EXPECT_EQ(h.mouse().size(), before);
  h.pump({TextInput{"k"}});
  EXPECT_TRUE(h.keys().empty());
  // Moves count over the page only; leaving is always told.
  h.pump({PointerMovedInput{150, 60}, PointerMovedInput{500, 400}, PointerGoneInput{}});
  const auto all = h.mouse();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before], "move 400 350 0 mods 0");
  EXPECT_EQ(all[before + 1], "move -1 -1 1 mods 0");
}

TEST(PointerForwarding, WheelNotchesAreScaledAtTheLatestPointer) {
  Harness h;
  WindowInput in = h.input(
      {WheelInput{WheelUnit::Line, 0, 1}, WheelInput{WheelUnit::Point, 2.6f, 0}, WheelInput{WheelUnit::Page, 0, -1}});
  // The wheel events carry no position, so the pump uses this one. A line counts 100, 2.6 points
  // round to 3, and a page is the height of the area.
  in.latest_pointer = std::pair{300.0f, 300.0f};
  pump_engine_input(*h.e.engine, 1, in, kArea, kPage, h.focus);
  EXPECT_EQ(h.mouse(), (std::vector<std::string>{"wheel 200 250 0 100", "wheel 200 250 3 0", "wheel 200 250 0 -600"}));
  // Without a known pointer, or over a menu, the wheel stays with the window.
  in.latest_pointer.reset();
  pump_engine_input(*h.e.engine, 1, in, kArea, kPage, h.focus);
  in.latest_pointer = std::pair{150.0f, 60.0f};
  pump_engine_input(*h.e.engine, 1, in, kArea, kPage, h.focus);
  EXPECT_EQ(h.mouse().size(), 3u);
}

TEST(InputPump, PumpsTheEngineOnlyForFramesWithInput) {
  Harness h;
  // Drops the calls made while the tab was opened, so the counts start from zero.
  h.e.backend.clear_calls();
  h.pump({});
  EXPECT_EQ(h.e.backend.count_calls("cef_do_message_loop_work"), 0u);
  h.pump({PointerMovedInput{500, 400}});
  EXPECT_EQ(h.e.backend.count_calls("cef_do_message_loop_work"), 1u);
  // A crashed page gets nothing.
  {
    // The braces release the mutex before the next pump, which has to take notice of tab 1 being
    // in this set.
    std::lock_guard lock(h.e.engine->shared->crashed_mutex);
    h.e.engine->shared->crashed_tabs.insert(1);
  }
  const size_t before = h.mouse().size();
  h.pump({PointerMovedInput{500, 400}, TextInput{"a"}});
  EXPECT_EQ(h.mouse().size(), before);
  EXPECT_TRUE(h.keys().empty());
}

}  // namespace
}  // namespace kelvarin::engine
