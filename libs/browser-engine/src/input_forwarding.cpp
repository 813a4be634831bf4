// Turning the window's input events into host events of a windowless
// browser. UI thread.

#include <cmath>

#include "kelvarin/base/text.h"
#include "kelvarin/engine/input.h"
#include "kelvarin/engine/page_bridge.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;

// Feeds a window's input events to the CEF browser host registered under a tab's key. The pump
// walks a batch in order and turns each event into key, mouse, wheel or clipboard calls; keyboard
// and clipboard events pass only while the page has focus and no widget does. Presses set the
// caller's page focus flag, so a click decides where later keys of the same batch go. The engine
// keeps the held buttons and the last click between events, and button handling updates them
// before it builds its own event. Hosts are looked up afresh for each send, and an event with no
// live host is dropped.
constexpr uint32_t kShift = EVENTFLAG_SHIFT_DOWN;
constexpr uint32_t kCtrl = EVENTFLAG_CONTROL_DOWN;
constexpr uint32_t kAlt = EVENTFLAG_ALT_DOWN;

// Rounds halves away from zero (10.5 gives 11) and clamps, so 3e9 gives INT32_MAX, because casting
// an out-of-range value to int32_t is undefined. NaN must be caught first: it fails both range
// tests and would reach the cast.
int32_t view_coordinate(float value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(double(value));
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return int32_t(r);
}

// The key's host, when the key has a live browser; null otherwise.
CefPtr<cef_browser_host_t> page_host(Engine& engine, uint64_t key) {
  if (is_tab_crashed(engine, key)) return {};
  auto it = engine.browsers.find(key);
  if (it == engine.browsers.end() || !it->second.browser || !it->second.browser->get_host) return {};
  // CEF's C API returns the host with a reference already counted for the caller, so it is
  // adopted, not counted again.
  return CefPtr<cef_browser_host_t>::adopt(it->second.browser->get_host(it->second.browser.get()));
}

// Copy and cut act on the frame that has the focus, which may be a subframe. The main frame stands
// in when the browser reports none; a crashed or unknown tab gives null.
CefPtr<cef_frame_t> focused_frame(Engine& engine, uint64_t key) {
  if (is_tab_crashed(engine, key)) return {};
  auto it = engine.browsers.find(key);
  if (it == engine.browsers.end() || !it->second.browser) return {};
  cef_browser_t* b = it->second.browser.get();
  CefPtr<cef_frame_t> frame;
  if (b->get_focused_frame) frame = CefPtr<cef_frame_t>::adopt(b->get_focused_frame(b));
  if (!frame && b->get_main_frame) frame = CefPtr<cef_frame_t>::adopt(b->get_main_frame(b));
  return frame;
}

// Presses and keys are the user's own input: what a page needs to open a tab.
void note_input(Engine& engine, uint64_t key) {
  if (auto it = engine.browsers.find(key); it != engine.browsers.end() && it->second.view)
    note_user_input(*it->second.view);
}

// Text, strokes and named keys all leave through here. A release does not count as user input, and
// the note is made before the event goes out, so it is in place when the page reacts.
void send_key(Engine& engine, uint64_t key, const KeyEvent& event) {
  auto host = page_host(engine, key);
  if (!host) return;
  if (event.type != KEYEVENT_KEYUP) note_input(engine, key);
  send_host_input(host.get(), event);
}

// Sends one CHAR event per UTF-16 unit, high surrogate first. U+1F600 leaves 0xF600 after the
// subtraction, which splits into 0xD83D and 0xDE00.
void send_char_units(Engine& engine, uint64_t key, char32_t cp) {
  char16_t units[2];
  size_t count = 1;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    units[0] = char16_t(0xD800 + (cp >> 10));
    units[1] = char16_t(0xDC00 + (cp & 0x3FF));
    count = 2;
  } else {
    units[0] = char16_t(cp);
  }
  for (size_t i = 0; i < count; ++i) {
    KeyEvent e;
    e.type = KEYEVENT_CHAR;
    e.windows_key_code = units[i];
    e.character = units[i];
    e.unmodified_character = units[i];
    send_key(engine, key, e);
  }
}

// The key of a US keyboard that types a character. A scan code of 0 means none was worked out, as
// for punctuation.
struct Stroke {
  int virtual_key = 0;
  int scan_code = 0;
  bool shift = false;
};

// Gives the US key for a printable ASCII character and nullopt for the rest, such as an accented
// letter, which the caller then sends as a bare character.
std::optional<Stroke> stroke_for(char32_t c) {
  static constexpr std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int row_start[] = {16, 30, 44};
  // Scan codes run on without gaps along a letter row, so the row's first code plus the position
  // is enough: 's' is at 1 in the second row, giving 31.
  auto letter_scan = [](char lower) {
    for (int r = 0; r < 3; ++r)
      if (size_t at = rows[r].find(lower); at != std::string_view::npos) return row_start[r] + int(at);
    return 0;
  };
  if (c >= 'a' && c <= 'z') return Stroke{int(c - 'a' + 'A'), letter_scan(char(c)), false};
  if (c >= 'A' && c <= 'Z') return Stroke{int(c), letter_scan(char(c - 'A' + 'a')), true};
  if (c >= '1' && c <= '9') return Stroke{int(c), int(c - '0') + 1, false};
  if (c == '0') return Stroke{48, 11, false};
  if (c == ' ') return Stroke{32, 57, false};
  static constexpr std::string_view shifted_digits = "!@#$%^&*()";
  // The search sees only the low byte of c, so c < 128 must hold too; otherwise U+0121 would pass
  // for '!'. Position 1, '@', gives the key '2', while position 9, ')', wraps to '0' (48).
  if (size_t at = shifted_digits.find(char(c)); c < 128 && at != std::string_view::npos)
    return Stroke{at == 9 ? 48 : int('1' + at), 0, true};
  struct Pair {
    char plain, shifted;
    int vk;
  };
  static constexpr Pair pairs[] = {{';', ':', 186},  {'=', '+', 187}, {',', '<', 188}, {'-', '_', 189},
                                   {'.', '>', 190},  {'/', '?', 191}, {'`', '~', 192}, {'[', '{', 219},
                                   {'\\', '|', 220}, {']', '}', 221}, {'\'', '"', 222}};
  for (const Pair& p : pairs) {
    if (c == char32_t(p.plain)) return Stroke{p.vk, 0, false};
    if (c == char32_t(p.shifted)) return Stroke{p.vk, 0, true};
  }
  return std::nullopt;
}

// A typed key goes as one press carrying its character, not a raw key down
// and a char apart: the page takes the key and its edit in one trip and one
// task, so no frame of the page comes between them.
void send_stroke(Engine& engine, uint64_t key, char16_t character, const Stroke& s) {
  KeyEvent down;
  down.type = KEYEVENT_KEYDOWN;
  down.windows_key_code = s.virtual_key;
  down.native_key_code = s.scan_code;
  // Shift travels only as a flag on the letter's own events; no press of the Shift key itself is
  // sent.
  down.modifiers = s.shift ? kShift : 0;
  down.character = character;
  down.unmodified_character = character;
  send_key(engine, key, down);
  // The release repeats the key and modifiers of the press but carries no character, so it cannot
  // type a second one.
  KeyEvent up = down;
  up.type = KEYEVENT_KEYUP;
  up.character = 0;
  up.unmodified_character = 0;
  send_key(engine, key, up);
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Pasted line feeds become carriage returns, the character Enter sends, and other control
// characters are dropped. Pasting "a\r\nb" therefore sends 'a', one '\r' and 'b'. In typed text a
// line feed is dropped as well; Enter comes as a key event.
void send_text(Engine& engine, uint64_t key, std::string_view text, bool paste) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = base::next_code_point(text, pos);
    if (paste && c == '\n')
      c = '\r';
    else if (is_control(c))
      continue;
    // Only typed text becomes key strokes; a paste sends characters without key presses. Narrowing
    // c to one unit loses nothing, as strokes exist only for ASCII.
    if (!paste) {
      if (auto s = stroke_for(c)) {
        send_stroke(engine, key, char16_t(c), *s);
        continue;
      }
    }
    send_char_units(engine, key, c);
  }
}

// Letters count here only with Ctrl, as shortcuts; plain ones reach the page through send_text. A
// key with no entry gives nullopt and is not forwarded.
std::optional<int> virtual_key(InputKey k, bool ctrl) {
  switch (k) {
    case InputKey::ArrowDown: return 40;
    case InputKey::ArrowLeft: return 37;
    case InputKey::ArrowRight: return 39;
    case InputKey::ArrowUp: return 38;
    case InputKey::Escape: return 27;
    case InputKey::Tab: return 9;
    case InputKey::Backspace: return 8;
    case InputKey::Enter: return 13;
    case InputKey::Delete: return 46;
    case InputKey::Home: return 36;
    case InputKey::End: return 35;
    case InputKey::PageUp: return 33;
    case InputKey::PageDown: return 34;
    case InputKey::A: return ctrl ? std::optional(65) : std::nullopt;
    case InputKey::Y: return ctrl ? std::optional(89) : std::nullopt;
    case InputKey::Z: return ctrl ? std::optional(90) : std::nullopt;
    default: return std::nullopt;
  }
}

void send_key_input(Engine& engine, uint64_t key, const KeyInput& k) {
  auto vk = virtual_key(k.key, k.modifiers.ctrl);
  if (!vk) return;
  const uint32_t mods =
      (k.modifiers.shift ? kShift : 0) | (k.modifiers.ctrl ? kCtrl : 0) | (k.modifiers.alt ? kAlt : 0);
  KeyEvent e;
  // A raw key down carries no character, so arrows, Escape or Ctrl+A act without inserting text.
  e.type = k.pressed ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
  e.windows_key_code = *vk;
  e.modifiers = mods;
  if (k.pressed && *vk == 13) {
    // Enter makes a line break in a text area: one press with its character,
    // as a typed letter goes.
    e.type = KEYEVENT_KEYDOWN;
    e.character = 13;
    e.unmodified_character = 13;
  }
  send_key(engine, key, e);
}

// The type names the button in the click event; the flag is its bit in the engine's held buttons,
// which go out as modifiers of mouse events.
struct ButtonMap {
  cef_mouse_button_type_t type;
  uint32_t flag;
};
ButtonMap map_button(PointerButton b) {
  switch (b) {
    case PointerButton::Primary: return {MBT_LEFT, EVENTFLAG_LEFT_MOUSE_BUTTON};
    case PointerButton::Secondary: return {MBT_RIGHT, EVENTFLAG_RIGHT_MOUSE_BUTTON};
    default: return {MBT_MIDDLE, EVENTFLAG_MIDDLE_MOUSE_BUTTON};
  }
}

bool inside(const PageArea& a, float x, float y) {
  return a.min_x <= x && x <= a.max_x && a.min_y <= y && y <= a.max_y;
}

// Borrowed state for a single pump call, which it must not outlive. The focus member refers to the
// caller's flag, and the time is fixed once for the whole batch.
struct Context {
  Engine& engine;
  uint64_t key;
  const WindowInput& input;
  const PageArea& area;
  const LayerId& layer;
  bool& page_focus;
  SteadyTime now;

  // The page gets the pointer only where its own layer is topmost, so a menu drawn over it keeps
  // its clicks. Without a layer lookup the area alone decides.
  bool page_under(float x, float y) const {
    if (!inside(area, x, y)) return false;
    if (!input.layer_at) return true;
    auto top = input.layer_at(x, y);
    return top && *top == layer;
  }
  // Moves window coordinates to the page's origin: with min_x at 100, x 130.4 becomes 30. The held
  // buttons are read at the call, so they must be updated first.
  cef_mouse_event_t mouse_at(float x, float y) const {
    return cef_mouse_event_t{view_coordinate(x - area.min_x), view_coordinate(y - area.min_y), engine.held_buttons};
  }
};

void on_button(Context& c, const PointerButtonInput& b) {
  const bool under = c.page_under(b.x, b.y);
  if (b.pressed) {
    c.page_focus = under;
    if (under) {
      for (auto& [k, entry] : c.engine.browsers) {
        // A tab and its developer tools have keys that differ by exactly kDevToolsBit, so the XOR
        // finds the partner from either side. The pressed one gains focus and the other loses it.
        if (k != c.key && (k ^ c.key) != kDevToolsBit) continue;
        if (auto host = page_host(c.engine, k); host && host->set_focus)
          host->set_focus(host.get(), k == c.key ? 1 : 0);
      }
    }
  }
  // A press needs the page under it, but a release also passes while the page has focus. Otherwise
  // a drag ending outside would leave the button held.
  if (!under && !(!b.pressed && c.page_focus)) return;
  const ButtonMap map = map_button(b.button);
  const float vx = b.x - c.area.min_x, vy = b.y - c.area.min_y;
  int count = 1;
  if (!b.pressed) {
    c.engine.held_buttons &= ~map.flag;
    // A release repeats the count of the last press, so both halves of a double click say 2.
    count = c.engine.last_click ? c.engine.last_click->count : 1;
  } else {
    if (auto& last = c.engine.last_click) {
      // The time may come from the caller and lie before the last click; the age is then zero, not
      // negative.
      const auto age = c.now > last->time ? c.now - last->time : std::chrono::nanoseconds(0);
      // Quick presses less than 5 units apart on each axis count 1, 2, 3 and then 1 again, since 3
      // % 3 + 1 is 1.
      if (age < 500ms && std::fabs(last->x - vx) < 5.0f && std::fabs(last->y - vy) < 5.0f) count = last->count % 3 + 1;
    }
    c.engine.last_click = LastClick{c.now, vx, vy, count};
    c.engine.held_buttons |= map.flag;
    note_input(c.engine, c.key);
  }
  if (auto host = page_host(c.engine, c.key); host && host->send_mouse_click_event) {
    cef_mouse_event_t e = c.mouse_at(b.x, b.y);
    host->send_mouse_click_event(host.get(), &e, map.type, b.pressed ? 0 : 1, count);
  }
}

}  // namespace

// Sends a wheel event, whatever its name suggests. The position is relative to the page, and the
// deltas are in pixels, rounded to whole ones.
void forward_mouse_event(Engine& engine, uint64_t key, float dx, float dy, float x, float y) {
  auto host = page_host(engine, key);
  if (!host || !host->send_mouse_wheel_event) return;
  cef_mouse_event_t e{view_coordinate(x), view_coordinate(y), engine.held_buttons};
  host->send_mouse_wheel_event(host.get(), &e, view_coordinate(dx), view_coordinate(dy));
}

void pump_engine_input(Engine& engine, uint64_t key, const WindowInput& input, const PageArea& area,
                       const LayerId& page_layer, bool& page_focus) {
  // The loop walks its own copy, so it stays valid even if a host call leads to a change of the
  // event list.
  const std::vector<InputEvent> events = input.events;
  Context c{engine, key, input, area, page_layer, page_focus, input.now.value_or(std::chrono::steady_clock::now())};
  for (const InputEvent& event : events) {
    // Worked out anew for each event, because a press earlier in the batch may have moved the
    // focus.
    const bool keyboard = page_focus && !input.widget_has_keyboard_focus;
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, CopyInput> || std::is_same_v<T, CutInput>) {
            if (!keyboard) return;
            auto frame = focused_frame(engine, key);
            if (!frame) return;
            if constexpr (std::is_same_v<T, CopyInput>) {
              if (frame->copy) frame->copy(frame.get());
            } else if (frame->cut) {
              frame->cut(frame.get());
            }
          } else if constexpr (std::is_same_v<T, PasteInput>) {
            if (keyboard) send_text(engine, key, e.text, true);
          } else if constexpr (std::is_same_v<T, TextInput>) {
            if (keyboard) send_text(engine, key, e.text, false);
          } else if constexpr (std::is_same_v<T, KeyInput>) {
            if (keyboard) send_key_input(engine, key, e);
          } else if constexpr (std::is_same_v<T, PointerMovedInput>) {
            if (!c.page_under(e.x, e.y)) return;
            if (auto host = page_host(engine, key); host && host->send_mouse_move_event) {
              cef_mouse_event_t m = c.mouse_at(e.x, e.y);
              host->send_mouse_move_event(host.get(), &m, 0);
            }
          } else if constexpr (std::is_same_v<T, PointerButtonInput>) {
            on_button(c, e);
          } else if constexpr (std::is_same_v<T, PointerGoneInput>) {
            if (auto host = page_host(engine, key); host && host->send_mouse_move_event) {
              // Leaving has no position to test, so it is sent wherever the pointer was last, with
              // the leave flag set.
              cef_mouse_event_t m{-1, -1, engine.held_buttons};
              host->send_mouse_move_event(host.get(), &m, 1);
            }
          } else if constexpr (std::is_same_v<T, WheelInput>) {
            // Wheel events carry no position here; the latest known pointer place decides whether
            // the page gets them.
            if (!input.latest_pointer) return;
            auto [px, py] = *input.latest_pointer;
            if (!c.page_under(px, py)) return;
            // Deltas become pixels: a line counts 100, and the remaining unit a full page height,
            // so dy of -1 over an area 900 high gives -900.
            const float factor = e.unit == WheelUnit::Point  ? 1.0f
                                 : e.unit == WheelUnit::Line ? 100.0f
                                                             : area.max_y - area.min_y;
            forward_mouse_event(engine, key, e.dx * factor, e.dy * factor, px - area.min_x, py - area.min_y);
          }
        },
        event);
  }
  // One turn of CEF's message loop lets it work on the batch now instead of at the next regular
  // turn.
  if (!events.empty()) cef_do_message_loop_work();
}

}  // namespace kelvarin::engine
