// The browser menu, the profile menu and their toolbar buttons.
#include "kelvarin/ui/window/browser_menu.h"

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/ui/foundation/i18n.h"

namespace kelvarin::ui {
namespace {

using ui::IconKind;

// Values of UiState::open_toolbar_menu. One field holds the choice, so the two menus can't be open
// together, and "none" must stay 0 because that field starts at zero.
enum : std::uint8_t { kNoMenu = 0, kProfileMenu = 1, kBrowserMenu = 2 };

// Content width of both menus. With 8 on either side it makes the 276 that toolbar_menu_buttons
// uses to place the menu, so the two numbers must change together.
constexpr float kMenuWidth = 260;

ui::OverlayFrame menu_frame(const ui::ThemeColors& c) {
  return {ImVec2(8, 8), 18, 1, c.line, c.surface, {ImVec2(0, 10), 30, 0, IM_COL32(0, 0, 0, 80)}};
}

}  // namespace

// The rows from top to bottom, built anew on each call, so the caller may move the commands out of
// them.
std::vector<BrowserMenuRow> browser_menu_rows() {
  return {
      MenuEntry{IconKind::Gear, "Settings", "", command::Navigate{std::string(base::kSettingsAddress)}},
      MenuEntry{IconKind::Shield, "Security", "", command::Navigate{std::string(base::kSecurityAddress)}},
      MenuEntry{IconKind::Shield, "About Kelvarin", "", command::Navigate{std::string(base::kAboutAddress)}},
      MenuEntry{IconKind::Star, "Kelvarin Games", "", command::Navigate{"kelvarin-games"}},
      MenuSeparator{},
      MenuEntry{IconKind::Plus, "New profile window", "", command::NewWindow{false}},
      MenuEntry{IconKind::Lock, "New private window", "Ctrl+Shift+N", command::NewWindow{true}},
      MenuEntry{IconKind::Clock, "Reopen closed tab", "Ctrl+Shift+T", command::ReopenClosedTab{}},
      MenuSeparator{},
      MenuEntry{IconKind::Download, "Print", "Ctrl+P", command::PrintPage{}},
      MenuEntry{IconKind::Download, "Save page as PDF", "", command::SaveAsPdf{}},
      MenuEntry{IconKind::Star, "Reader view", "Ctrl+Alt+R", command::ToggleReaderMode{}},
      MenuSeparator{},
      MenuSwitch::Sidebar,
      MenuSwitch::DarkMode,
      MenuSeparator{},
      MenuZoomRow{},
  };
}

// Two buttons of 122 with a gap of 8 take 252 of the menu's 260. A click is not reported as a
// choice, so the menu stays open and the user can zoom several steps in a row.
void zoom_row(std::vector<UiCommand>& commands, const ui::ThemeColors& colors) {
  struct Button {
    std::string_view label;
    float step;
  };
  int n = 0;
  for (const Button b : {Button{"Zoom \u2212", -0.1f}, Button{"Zoom +", 0.1f}}) {
    if (n++) ImGui::SameLine(0, 8);
    ui::Translated name = ui::translate(b.label);
    // The untranslated label is the id, so it stays the same in every language; the translated
    // name goes along as the spoken text.
    ui::Response r = ui::interactive_rect(b.label, ImVec2(122, 34), ui::AccessRole::PushButton, name.view());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(r.min, r.max, r.hovered ? colors.hover : colors.subtle, 12);
    ui::paint_translated_text(draw, ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2),
                              {ui::HAlign::Center, ui::VAlign::Center}, b.label, 13.5f, colors.text);
    if (r.clicked) commands.emplace_back(command::ZoomStep{b.step});
  }
}

// Draws the rows and sets `chosen` when an entry was clicked, which makes the caller close the
// menu. Switches and zoom buttons leave it false.
void browser_menu(bool& chosen, std::vector<UiCommand>& commands, const MenuSettings& settings,
                  const ui::ThemeColors& colors) {
  chosen = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
  ImGui::Dummy(ImVec2(kMenuWidth, 0));
  for (BrowserMenuRow& row : browser_menu_rows()) {
    if (auto* e = std::get_if<MenuEntry>(&row)) {
      // The item is drawn before `chosen` is tested; the other way round, the rows below a clicked
      // entry would be missing for that frame.
      if (ui::menu_item(colors.text, colors.hover, e->icon, e->label, e->shortcut) && !chosen) {
        commands.push_back(std::move(e->command));
        chosen = true;
      }
    } else if (std::holds_alternative<MenuSeparator>(row)) {
      ui::menu_separator(colors);
    } else if (auto* s = std::get_if<MenuSwitch>(&row)) {
      bool* value = *s == MenuSwitch::Sidebar ? settings.sidebar : settings.dark_mode;
      // Stands in for a setting the window did not supply: the row then shows as off, and a click
      // on it changes nothing lasting and saves nothing.
      bool scratch = false;
      const std::string_view label = *s == MenuSwitch::Sidebar ? "Show sidebar" : "Dark appearance";
      if (ui::menu_toggle_row(colors, label, value ? *value : scratch) && value && settings.save) settings.save();
    } else {
      zoom_row(commands, colors);
    }
  }
  ImGui::PopStyleVar();
}

void new_window_menu(bool& chosen, std::string_view profile_name, std::vector<UiCommand>& commands,
                     const ui::ThemeColors& colors) {
  chosen = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
  ImGui::Dummy(ImVec2(kMenuWidth, 2));
  // The name is the user's own: only the words around it are translated.
  const std::string line = ui::format_text(ui::translate("  Profile: {}").view(), {profile_name});
  ui::translated_label({line, 12, ui::kMutedText});
  ImGui::Dummy(ImVec2(0, 4));
  if (ui::menu_item(colors.text, colors.hover, IconKind::Plus, "New profile window", "")) {
    commands.emplace_back(command::NewWindow{false});
    chosen = true;
  }
  // Testing `chosen` keeps it to one new window per frame.
  if (ui::menu_item(colors.text, colors.hover, IconKind::Lock, "New private window", "Ctrl+Shift+N") && !chosen) {
    commands.emplace_back(command::NewWindow{true});
    chosen = true;
  }
  ImGui::Dummy(ImVec2(0, 4));
  ui::translated_label({"  Use --profile NAME for an independent profile.", 11, ui::kMutedText});
  ImGui::PopStyleVar();
}

// A press without a position counts as outside. A press on the menu's own button doesn't close it
// here, because the button's click already toggles the menu and the two would work against each
// other.
bool toolbar_popup_closes(const std::optional<ui::FramePress>& press, ImVec2 popup_min, ImVec2 popup_max,
                          ImVec2 button_min, ImVec2 button_max, bool chosen, bool escape) {
  if (press && (!press->at || (!ui::point_in_rect(*press->at, popup_min, popup_max) &&
                               !ui::point_in_rect(*press->at, button_min, button_max))))
    return true;
  return chosen || escape;
}

void toolbar_menu_buttons(UiState& ui, const WindowInput& in, std::vector<UiCommand>& commands) {
  const ui::Response profile = ui::icon_button(IconKind::Person, "Profile");
  ImGui::SameLine();
  const ui::Response menu = ui::icon_button(IconKind::Menu, "Browser menu");
  // Clicking the open menu's button closes it; clicking the other button swaps the menus.
  if (profile.clicked) ui.open_toolbar_menu = ui.open_toolbar_menu == kProfileMenu ? kNoMenu : kProfileMenu;
  if (menu.clicked) ui.open_toolbar_menu = ui.open_toolbar_menu == kBrowserMenu ? kNoMenu : kBrowserMenu;
  // A modal dialog only hides the menu: the field keeps its value, so the menu returns once the
  // dialog is gone.
  if (ui.open_toolbar_menu == kNoMenu || ui::modal_dialog_open()) return;
  const ui::ThemeColors colors = ui::theme_colors(in.dark_mode);
  const ui::Response& button = ui.open_toolbar_menu == kProfileMenu ? profile : menu;
  // Lines the menu's right edge up with the button's, but never starts left of 8: a button ending
  // at 1000 gives 724, one ending at 200 gives 8.
  const ImVec2 at(std::max(button.max.x - 276, 8.0f), button.max.y + 8);
  bool chosen = false;
  ui::begin_overlay(ui.open_toolbar_menu == kProfileMenu ? "profile-menu" : "browser-menu", at, menu_frame(colors));
  ui::begin_access_panel(ui.open_toolbar_menu == kProfileMenu ? "Profile" : "Browser menu", at,
                         ImVec2(at.x + 276, at.y + 200));
  if (ui.open_toolbar_menu == kProfileMenu) {
    new_window_menu(chosen, in.profile_name, commands, colors);
  } else {
    browser_menu(chosen, commands, {in.sidebar, in.dark_mode_setting, in.save_settings}, colors);
  }
  ui::end_access_panel();
  // The menu's real rectangle is known only after its rows are laid out, so the closing test comes
  // last and takes effect in the next frame.
  const auto [min, max] = ui::end_overlay();
  if (toolbar_popup_closes(ui::first_press_this_frame(), min, max, button.min, button.max, chosen,
                           ui::escape_pressed_this_frame()))
    ui.open_toolbar_menu = kNoMenu;
}

}  // namespace kelvarin::ui
