// The window's global keyboard shortcuts: taken before any piece is drawn,
// so they work whatever holds the focus, and removed from the frame's keys;
// except under a modal card, which has the keyboard to itself.
#include <SDL_scancode.h>

#include "kelvarin/ui/browser_window.h"
#include "kelvarin/ui/window_layout.h"
#include "kelvarin/ui/window_panels.h"

namespace kelvarin::app {
namespace {

// True when the frame holds a press of the key; the press is taken.
bool take_press(int key) {
  ImGuiIO& io = ImGui::GetIO();
  if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown) || !ImGui::IsKeyPressed(key, false)) return false;
  io.KeysDown[key] = false;
  io.KeysDownDuration[key] = -1.0f;
  return true;
}

}  // namespace

void take_shortcuts(UiState& ui, const WindowInput& in, std::vector<UiCommand>& commands) {
  // Ctrl+W under the login-password question would close the tab whose
  // password waits for it.
  if (modal_dialog_open(ui)) return;
  const ImGuiIO& io = ImGui::GetIO();
  const ui::HeldModifiers held{io.KeyCtrl, io.KeyShift, io.KeyAlt};
  // Chords with Shift or Alt come before the plain chord on the same key.
  auto chord = [&](int key, ui::Chord c) { return ui::chord_matches(c, held) && take_press(key); };
  if (chord(SDL_SCANCODE_B, {.shift = true}) && in.sidebar) {
    *in.sidebar = !*in.sidebar;
    if (in.save_settings) in.save_settings();
  }
  if (chord(SDL_SCANCODE_L, {})) ui.focus_address = true;
  if (chord(SDL_SCANCODE_T, {.shift = true})) commands.emplace_back(command::ReopenClosedTab{});
  if (chord(SDL_SCANCODE_T, {})) commands.emplace_back(command::NewTab{});
  if (chord(SDL_SCANCODE_W, {})) commands.emplace_back(command::CloseTab{in.active});
  if (chord(SDL_SCANCODE_R, {.alt = true})) commands.emplace_back(command::ToggleReaderMode{});
  if (chord(SDL_SCANCODE_R, {})) commands.emplace_back(command::Reload{});
  if (chord(SDL_SCANCODE_D, {})) commands.emplace_back(command::BookmarkPage{});
  if (chord(SDL_SCANCODE_P, {})) commands.emplace_back(command::PrintPage{});
  if (chord(SDL_SCANCODE_N, {.shift = true})) commands.emplace_back(command::NewWindow{true});
}

}  // namespace kelvarin::app
