#pragma once
// The frame's input as our own list of events, taken from the window system
// in arrival order, and the step that hands them to the toolkit: all of a
// frame's input goes in that frame, a burst of keys too, except where the
// toolkit would see it wrong. A key or button pressed and released within
// one frame is still seen down for that frame (its release is kept for the
// next one); a second press of it, a key that needs other modifiers than the
// frame's, and text after a key that edits wait for a later frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kelvarin::ui {

namespace modifiers {
inline constexpr std::uint16_t kShift = 1;
inline constexpr std::uint16_t kCtrl = 2;
inline constexpr std::uint16_t kAlt = 4;
inline constexpr std::uint16_t kSuper = 8;
}  // namespace modifiers

// `key` is the SDL keycode and `scancode` the SDL scancode.
struct KeyEvent {
  std::int32_t key = 0;
  std::int32_t scancode = 0;
  std::uint16_t modifiers = 0;
  bool down = false;
  bool repeat = false;
};
struct TextInputEvent {
  std::string text;  // UTF-8, committed text (also the end of an IME composition)
};
struct TextEditingEvent {
  std::string text;  // the IME composition in progress
  int cursor = 0;
  int selection_length = 0;
};
struct PointerMoveEvent {
  float x = 0, y = 0;  // points, from the window's top left
};
struct PointerButtonEvent {
  int button = 0;  // 0 primary, 1 secondary, 2 middle, 3 and 4 the side buttons
  bool down = false;
  float x = 0, y = 0;
  int clicks = 1;
};
struct PointerLeftEvent {};
struct WheelEvent {
  float dx = 0, dy = 0;  // notches; positive dy scrolls up
};
struct CopyEvent {};
struct CutEvent {};
struct PasteEvent {
  std::string text;
};
struct DroppedFileEvent {
  std::string path;
};
struct WindowFocusEvent {
  bool focused = false;
};
struct WindowResizeEvent {
  int width = 0, height = 0;
};
struct CloseRequestEvent {};

using InputEvent = std::variant<KeyEvent, TextInputEvent, TextEditingEvent, PointerMoveEvent, PointerButtonEvent,
                                PointerLeftEvent, WheelEvent, CopyEvent, CutEvent, PasteEvent, DroppedFileEvent,
                                WindowFocusEvent, WindowResizeEvent, CloseRequestEvent>;

// Feeds the frame's events into the current toolkit context. Call once per
// frame, before the toolkit's NewFrame.
class ToolkitInput {
 public:
  // Sets the toolkit's key map (to SDL scancodes) on the current context.
  static void configure_key_map();
  void feed(std::span<const InputEvent> events);
  // True when input was held back for the next frame (ask for one).
  bool has_pending() const { return !pending_key_ups_.empty() || !pending_button_ups_.empty() || !deferred_.empty(); }
  // True when all that waits is the release of keys pressed in the last
  // frame: that frame already had the press (the text, the shortcut), so
  // the release needs a frame soon, not one at once.
  bool only_key_releases_pending() const {
    return !pending_key_ups_.empty() && pending_button_ups_.empty() && deferred_.empty();
  }

 private:
  // `up_keys` and `up_buttons`: those released at the start of this frame.
  void apply(std::span<const InputEvent> events, std::vector<std::int32_t> up_keys, std::vector<int> up_buttons);

  std::vector<std::int32_t> pending_key_ups_;
  std::optional<std::uint16_t> pending_modifiers_;  // those after the held releases
  std::vector<int> pending_button_ups_;
  // Input the toolkit could not take in its frame, and everything after it:
  // replayed in the next.
  std::vector<InputEvent> deferred_;
};

}  // namespace kelvarin::ui
