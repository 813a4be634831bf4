#pragma once

// Input forwarding: once per frame the window's input events that belong
// to a page become host events of its windowless browser, in view
// coordinates, with the mouse buttons held and the click count kept in the
// Engine. The window hands its events over in the small record below, so
// the engine needs nothing of the GUI toolkit. UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvarin/engine/records.h"

namespace kelvarin::engine {

struct InputModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

enum class InputKey {
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  Escape,
  Tab,
  Backspace,
  Enter,
  Delete,
  Home,
  End,
  PageUp,
  PageDown,
  A,
  Y,
  Z,
  Other,  // every key the page gets only through text
};

enum class PointerButton { Primary, Secondary, Middle, Extra1, Extra2 };
enum class WheelUnit { Point, Line, Page };

struct CopyInput {};
struct CutInput {};
struct PasteInput {
  std::string text;
};
struct TextInput {
  std::string text;
};
struct KeyInput {
  InputKey key = InputKey::Other;
  bool pressed = true;
  InputModifiers modifiers;
};
struct PointerMovedInput {
  float x = 0;
  float y = 0;
};
struct PointerButtonInput {
  float x = 0;
  float y = 0;
  PointerButton button = PointerButton::Primary;
  bool pressed = true;
};
struct PointerGoneInput {};
struct WheelInput {
  WheelUnit unit = WheelUnit::Line;
  float dx = 0;
  float dy = 0;
};
using InputEvent = std::variant<CopyInput, CutInput, PasteInput, TextInput, KeyInput, PointerMovedInput,
                                PointerButtonInput, PointerGoneInput, WheelInput>;

// A GUI layer as the window body reports it.
struct LayerId {
  int32_t order = 0;
  uint64_t id = 0;
  friend bool operator==(const LayerId&, const LayerId&) = default;
};

// The page area in points, edges included.
struct PageArea {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
};

// What the window gives of one frame's input.
struct WindowInput {
  std::vector<InputEvent> events;
  std::optional<std::pair<float, float>> latest_pointer;
  // The topmost layer at a point of the window.
  std::function<std::optional<LayerId>(float x, float y)> layer_at;
  // One of the window's own widgets has keyboard focus.
  bool widget_has_keyboard_focus = false;
  // The frame's time; the clock's now when absent.
  std::optional<SteadyTime> now;
};

// `page_focus` belongs to the caller: a press on the page sets it, a press
// elsewhere clears it; keyboard input reaches the page only while it is set.
// Pumps the engine once when there was any event.
void pump_engine_input(Engine& engine, uint64_t key, const WindowInput& input, const PageArea& area,
                       const LayerId& page_layer, bool& page_focus);
// One wheel event at a view position, the deltas rounded.
void forward_mouse_event(Engine& engine, uint64_t key, float dx, float dy, float x, float y);

}  // namespace kelvarin::engine
