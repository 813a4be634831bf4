// The window's global keyboard shortcuts, with the keys the page menu shows:
// taken before any piece is drawn, so they work whatever holds the focus,
// and removed from the frame's keys; except under a modal card, which has
// the keyboard to itself.
#include <SDL_scancode.h>

#include "kelvarin/base/url.h"
#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/window/window_layout.h"
#include "kelvarin/ui/window/window_panels.h"

namespace kelvarin::ui {
namespace {

// True when the frame holds a press of the key; the press is taken.
bool take_press(int key) {
  ImGuiIO& io = ImGui::GetIO();
  if (key < 0 || key >= IM_ARRAYSIZE(io.KeysDown) || !ImGui::IsKeyPressed(key, false)) return false;
  io.KeysDown[key] = false;
  io.KeysDownDuration[key] = -1.0f;
  return true;
}

// The keys the page context menu shows beside its rows: Ctrl+U, Ctrl +/−,
// Alt+←/→ and F12. Alt alone for history, so Ctrl+Alt (AltGr) typing and
// the desktop's Ctrl+Alt+arrow keys are left alone.
void page_menu_keys(const WindowInput& in, std::vector<UiCommand>& commands) {
  const ImGuiIO& io = ImGui::GetIO();
  const ui::HeldModifiers held{io.KeyCtrl, io.KeyShift, io.KeyAlt};
  auto ctrl = [&](int key) { return ui::chord_matches({}, held) && take_press(key); };
  auto alt = [&](int key) { return io.KeyAlt && !io.KeyCtrl && take_press(key); };
  if (ctrl(SDL_SCANCODE_U)) {
    std::string_view address;
    for (const WindowTab& t : in.tabs)
      if (t.id == in.active) address = t.address;
    // A source view of a web page only; a source view has none of its own.
    if (base::is_web_address(address))
      commands.emplace_back(command::OpenInNewTab{"view-source:" + std::string(address)});
  }
  // Ctrl+= is Ctrl++ without Shift, as on every keyboard's main row.
  if (ctrl(SDL_SCANCODE_EQUALS) || ctrl(SDL_SCANCODE_KP_PLUS)) commands.emplace_back(command::ZoomStep{0.1f});
  if (ctrl(SDL_SCANCODE_MINUS) || ctrl(SDL_SCANCODE_KP_MINUS)) commands.emplace_back(command::ZoomStep{-0.1f});
  if (alt(SDL_SCANCODE_LEFT)) commands.emplace_back(command::GoBack{});
  if (alt(SDL_SCANCODE_RIGHT)) commands.emplace_back(command::GoForward{});
  if (take_press(SDL_SCANCODE_F12)) commands.emplace_back(command::PageCommand{6, 0, 0});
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
  page_menu_keys(in, commands);
}

}  // namespace kelvarin::ui
