#pragma once
// The two menus that hang from the toolbar: the browser menu (internal
// pages, new windows, printing, reader view, two appearance switches and
// the zoom row) and the profile menu (the profile's name and the two kinds
// of new window), with the toolbar buttons that open them and the rule
// that closes them. UI thread only.

#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/overlay.h"
#include "kelvarin/ui/foundation/widgets.h"

namespace kelvarin::ui {

struct MenuEntry {
  ui::IconKind icon;
  std::string_view label;
  std::string_view shortcut;  // shown only
  UiCommand command;
};
struct MenuSeparator {};
enum class MenuSwitch : std::uint8_t { Sidebar, DarkMode };
struct MenuZoomRow {};
using BrowserMenuRow = std::variant<MenuEntry, MenuSeparator, MenuSwitch, MenuZoomRow>;

// The browser menu's rows, top to bottom.
std::vector<BrowserMenuRow> browser_menu_rows();

// The two settings the menu flips, and how they are saved.
struct MenuSettings {
  bool* sidebar = nullptr;
  bool* dark_mode = nullptr;
  std::function<void()> save;
};

// `chosen` becomes true when an entry was clicked (not a switch, not zoom).
void browser_menu(bool& chosen, std::vector<UiCommand>& commands, const MenuSettings& settings,
                  const ui::ThemeColors& colors);
void zoom_row(std::vector<UiCommand>& commands, const ui::ThemeColors& colors);
void new_window_menu(bool& chosen, std::string_view profile_name, std::vector<UiCommand>& commands,
                     const ui::ThemeColors& colors);

// Whether a toolbar pop-up closes this frame: a press outside both the
// pop-up and its button (or at an unknown place), a used entry, or Escape.
bool toolbar_popup_closes(const std::optional<ui::FramePress>& press, ImVec2 popup_min, ImVec2 popup_max,
                          ImVec2 button_min, ImVec2 button_max, bool chosen, bool escape);

// The Profile and Browser menu buttons at the toolbar's right end, with the
// menus they open (one at a time).
void toolbar_menu_buttons(UiState& ui, const WindowInput& in, std::vector<UiCommand>& commands);

}  // namespace kelvarin::ui
