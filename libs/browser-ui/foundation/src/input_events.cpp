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

}  // namespace

void ToolkitInput::feed(std::span<const InputEvent> events) {
  ImGuiIO& io = ImGui::GetIO();
  // Releases held back from the last frame land first.
  const bool released_now = !pending_key_ups_.empty() || !pending_button_ups_.empty();
  for (std::int32_t sc : pending_key_ups_) io.KeysDown[sc] = false;
  if (pending_modifiers_) set_modifiers(io, *pending_modifiers_);
  pending_modifiers_.reset();
  for (int b : pending_button_ups_) io.MouseDown[b] = false;
  pending_key_ups_.clear();
  pending_button_ups_.clear();

  if (deferred_.empty()) {
    apply(events);
    return;
  }
  std::vector<InputEvent> queue = std::move(deferred_);
  deferred_.clear();
  queue.insert(queue.end(), events.begin(), events.end());
  if (released_now) {
    // The toolkit must see the key up for a frame before the next press.
    deferred_ = std::move(queue);
    return;
  }
  apply(queue);
}

void ToolkitInput::apply(std::span<const InputEvent> events) {
  ImGuiIO& io = ImGui::GetIO();
  constexpr auto kKeys = static_cast<std::int32_t>(IM_ARRAYSIZE(io.KeysDown));
  constexpr auto kButtons = static_cast<int>(IM_ARRAYSIZE(io.MouseDown));
  auto contains = [](const auto& list, auto value) { return std::find(list.begin(), list.end(), value) != list.end(); };

  std::vector<std::int32_t> pressed_keys;
  std::vector<int> pressed_buttons;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const InputEvent& event = events[i];
    // Keys typed after a click wait for the frame after it: the click is
    // what gives a field the focus, and the field takes keys only from the
    // next frame. Input that piled up while a frame was slow (the engine
    // starting) would otherwise lose everything typed after the click.
    if (!pressed_buttons.empty() && (std::holds_alternative<KeyEvent>(event) ||
                                     std::holds_alternative<TextInputEvent>(event))) {
      deferred_.assign(events.begin() + static_cast<std::ptrdiff_t>(i), events.end());
      return;
    }
    // A press of something already pressed and released in this frame
    // would merge with the first; it and all that follows wait.
    const auto* key_press = std::get_if<KeyEvent>(&event);
    const auto* button_press = std::get_if<PointerButtonEvent>(&event);
    if ((key_press && key_press->down && contains(pending_key_ups_, key_press->scancode)) ||
        (button_press && button_press->down && contains(pending_button_ups_, button_press->button))) {
      deferred_.assign(events.begin() + static_cast<std::ptrdiff_t>(i), events.end());
      return;
    }
    if (const auto* k = std::get_if<KeyEvent>(&event)) {
      if (k->scancode < 0 || k->scancode >= kKeys) continue;
      // Every release after a press of this frame is held for the next
      // frame, and the modifiers it leaves change with it: the press is
      // seen with the keys held when it came. A chord typed within one
      // frame (Ctrl down, T, Ctrl up) is Ctrl+T, and so is one whose Ctrl
      // went down a frame earlier (a loaded machine splits xdotool's chord
      // anywhere).
      if (!k->down && !pressed_keys.empty()) {
        pending_key_ups_.push_back(k->scancode);
        pending_modifiers_ = k->modifiers;
        continue;
      }
      // A press after a held release would be seen with the modifiers the
      // release left: it and all that follows wait for the next frame.
      if (k->down && pending_modifiers_) {
        deferred_.assign(events.begin() + static_cast<std::ptrdiff_t>(i), events.end());
        return;
      }
      set_modifiers(io, k->modifiers);
      pending_modifiers_.reset();
      if (k->down) {
        io.KeysDown[k->scancode] = true;
        pressed_keys.push_back(k->scancode);
      } else {
        io.KeysDown[k->scancode] = false;
      }
    } else if (const auto* t = std::get_if<TextInputEvent>(&event)) {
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
      } else if (std::find(pressed_buttons.begin(), pressed_buttons.end(), b->button) != pressed_buttons.end()) {
        pending_button_ups_.push_back(b->button);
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
          if (std::find(pressed_keys.begin(), pressed_keys.end(), sc) != pressed_keys.end()) {
            if (std::find(pending_key_ups_.begin(), pending_key_ups_.end(), sc) == pending_key_ups_.end())
              pending_key_ups_.push_back(sc);
          } else {
            io.KeysDown[sc] = false;
          }
        }
        io.KeyShift = io.KeyCtrl = io.KeyAlt = io.KeySuper = false;
      }
    }
  }
}

}  // namespace kelvarin::ui
