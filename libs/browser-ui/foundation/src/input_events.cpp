#include "kelvarin/ui/foundation/input_events.h"

#include <algorithm>

#include <SDL.h>
#include <imgui.h>

namespace kelvarin::ui {

void ToolkitInput::configure_key_map() {
  ImGuiIO& io = ImGui::GetIO();
  // Tab is ours (focus_order.h): the toolkit's Tab stops only at text
  // fields and would fight the order the controls are drawn in.
  io.KeyMap[ImGuiKey_Tab] = -1;
  io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
  io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
  io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
  io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
  io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
  io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
  io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
  io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
  io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
  io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
  io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
  io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
  io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
  io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

namespace {

void set_modifiers(ImGuiIO& io, std::uint16_t mods) {
  io.KeyShift = (mods & modifiers::kShift) != 0;
  io.KeyCtrl = (mods & modifiers::kCtrl) != 0;
  io.KeyAlt = (mods & modifiers::kAlt) != 0;
  io.KeySuper = (mods & modifiers::kSuper) != 0;
}

// A key whose press means only its text (the text comes as its own event):
// a printable key without Ctrl, Alt or Super, or a modifier key itself.
bool only_text_or_modifier(const KeyEvent& k) {
  const bool modifier_key = k.scancode >= SDL_SCANCODE_LCTRL && k.scancode <= SDL_SCANCODE_RGUI;
  const bool chorded = (k.modifiers & (modifiers::kCtrl | modifiers::kAlt | modifiers::kSuper)) != 0;
  return modifier_key || (!chorded && k.key >= 32 && k.key < 127);
}

}  // namespace

void ToolkitInput::feed(std::span<const InputEvent> events) {
  ImGuiIO& io = ImGui::GetIO();
  // Releases held back from the last frame land first; a key or button
  // they let go cannot go down again in this frame.
  std::vector<std::int32_t> released_keys = std::move(pending_key_ups_);
  std::vector<int> released_buttons = std::move(pending_button_ups_);
  pending_key_ups_.clear();
  pending_button_ups_.clear();
  for (std::int32_t sc : released_keys) io.KeysDown[sc] = false;
  for (int b : released_buttons) io.MouseDown[b] = false;
  if (pending_modifiers_) set_modifiers(io, *pending_modifiers_);
  pending_modifiers_.reset();

  std::vector<InputEvent> queue = std::move(deferred_);
  deferred_.clear();
  queue.insert(queue.end(), events.begin(), events.end());
  apply(queue, released_keys, released_buttons);
}

// Everything of the frame goes in at once unless the toolkit, which sees one
// state of keys, buttons and modifiers per frame and takes a frame's text
// before its keys, would see it wrong; then it and all after it wait.
void ToolkitInput::apply(std::span<const InputEvent> events, std::vector<std::int32_t> up_keys,
                         std::vector<int> up_buttons) {
  ImGuiIO& io = ImGui::GetIO();
  constexpr auto kKeys = static_cast<std::int32_t>(IM_ARRAYSIZE(io.KeysDown));
  constexpr auto kButtons = static_cast<int>(IM_ARRAYSIZE(io.MouseDown));
  auto contains = [](const auto& list, auto value) { return std::find(list.begin(), list.end(), value) != list.end(); };

  std::vector<std::int32_t> pressed_keys;
  std::vector<int> pressed_buttons;
  // Set by the frame's first text or its first key that acts with its
  // modifiers: the modifiers the toolkit sees for the whole frame. Later
  // changes land in the next frame.
  std::optional<std::uint16_t> frame_modifiers;
  bool acting_key_pressed = false, text_seen = false;
  auto current_modifiers = [&] {
    return static_cast<std::uint16_t>((io.KeyShift ? modifiers::kShift : 0) | (io.KeyCtrl ? modifiers::kCtrl : 0) |
                                      (io.KeyAlt ? modifiers::kAlt : 0) | (io.KeySuper ? modifiers::kSuper : 0));
  };
  // Frozen for the frame, a change of modifiers lands in the next one.
  auto take_modifiers = [&](std::uint16_t mods) {
    if (frame_modifiers) {
      pending_modifiers_ = mods;
    } else {
      set_modifiers(io, mods);
    }
  };
  constexpr std::uint16_t kChord = modifiers::kCtrl | modifiers::kAlt | modifiers::kSuper;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const InputEvent& event = events[i];
    auto defer_rest = [&] { deferred_.assign(events.begin() + static_cast<std::ptrdiff_t>(i), events.end()); };
    const auto* k = std::get_if<KeyEvent>(&event);
    const auto* t = std::get_if<TextInputEvent>(&event);
    // Keys typed after a click wait for the frame after it: the click is
    // what gives a field the focus, and the field takes keys only from the
    // next frame. Input that piled up while a frame was slow (the engine
    // starting) would otherwise lose everything typed after the click.
    if (!pressed_buttons.empty() && (k || t)) return defer_rest();
    if (k && k->down && k->scancode >= 0 && k->scancode < kKeys) {
      const bool acting = !only_text_or_modifier(*k);
      const bool modifier_key = k->scancode >= SDL_SCANCODE_LCTRL && k->scancode <= SDL_SCANCODE_RGUI;
      // A key that went up in this frame needs a frame up before it goes
      // down again; a key is seen with the frame's modifiers, so one that
      // acts, or any key of a frame held by Ctrl, Alt or Super, waits when
      // its own differ; and Ctrl would make the toolkit drop the text it
      // already has.
      const bool clashes = frame_modifiers && k->modifiers != *frame_modifiers && !modifier_key &&
                           (acting || (*frame_modifiers & kChord) != 0);
      if (contains(up_keys, k->scancode) || clashes || (text_seen && (k->modifiers & kChord) != 0)) return defer_rest();
    }
    // The toolkit takes a frame's text before its keys: text after a key
    // that acts (Backspace, an arrow, Enter) waits for the next frame.
    if (t && acting_key_pressed) return defer_rest();
    const auto* button_press = std::get_if<PointerButtonEvent>(&event);
    if (button_press && button_press->down && contains(up_buttons, button_press->button)) return defer_rest();

    if (k) {
      if (k->scancode < 0 || k->scancode >= kKeys) continue;
      take_modifiers(k->modifiers);
      if (k->down) {
        io.KeysDown[k->scancode] = true;
        pressed_keys.push_back(k->scancode);
        if (!only_text_or_modifier(*k)) {
          if (!frame_modifiers) frame_modifiers = k->modifiers;
          acting_key_pressed = true;
        }
      } else if (contains(pressed_keys, k->scancode)) {
        // Released after its press in this frame: the release waits, so the
        // toolkit sees the key down for this frame.
        if (!contains(pending_key_ups_, k->scancode)) pending_key_ups_.push_back(k->scancode);
        up_keys.push_back(k->scancode);
      } else {
        io.KeysDown[k->scancode] = false;
      }
    } else if (t) {
      if (!frame_modifiers) frame_modifiers = current_modifiers();
      text_seen = true;
      io.AddInputCharactersUTF8(t->text.c_str());
    } else if (const auto* m = std::get_if<PointerMoveEvent>(&event)) {
      io.MousePos = ImVec2(m->x, m->y);
    } else if (std::holds_alternative<PointerLeftEvent>(event)) {
      io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    } else if (const auto* b = std::get_if<PointerButtonEvent>(&event)) {
      if (b->button < 0 || b->button >= kButtons) continue;
      io.MousePos = ImVec2(b->x, b->y);
      if (b->down) {
        io.MouseDown[b->button] = true;
        pressed_buttons.push_back(b->button);
      } else if (contains(pressed_buttons, b->button)) {
        pending_button_ups_.push_back(b->button);
        up_buttons.push_back(b->button);
      } else {
        io.MouseDown[b->button] = false;
      }
    } else if (const auto* w = std::get_if<WheelEvent>(&event)) {
      io.MouseWheel += w->dy;
      io.MouseWheelH += w->dx;
    } else if (const auto* f = std::get_if<WindowFocusEvent>(&event)) {
      if (!f->focused) {
        // Nothing stays held when the window loses the keyboard, but a key
        // pressed earlier in this frame is still seen down for it.
        for (std::int32_t sc = 0; sc < kKeys; ++sc) {
          if (!io.KeysDown[sc]) continue;
          if (contains(pressed_keys, sc)) {
            if (!contains(pending_key_ups_, sc)) pending_key_ups_.push_back(sc);
          } else {
            io.KeysDown[sc] = false;
          }
        }
        if (frame_modifiers) {
          pending_modifiers_ = 0;
        } else {
          io.KeyShift = io.KeyCtrl = io.KeyAlt = io.KeySuper = false;
        }
      }
    }
  }
}

}  // namespace kelvarin::ui
