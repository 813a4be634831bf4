// The toolbar: back, forward, reload and home, the address bar, and the
// bookmark star, the downloads button and the menus.
#include "kelvarin/ui/browser_menu.h"
#include "kelvarin/ui/downloads_popup.h"
#include "kelvarin/ui/icons.h"
#include "kelvarin/ui/widgets.h"
#include "window_parts.h"

namespace kelvarin::app::detail {

// Lays out the buttons and the address bar from left to right on one line and turns each click
// into a command appended to the list, so nothing is carried out here. SameLine between the items
// keeps them on that line, and the order of the calls is the order on screen.
void toolbar(UiState& ui, const WindowInput& in, float width, std::vector<UiCommand>& commands) {
  if (ui::icon_button(ui::IconKind::Back, "Back").clicked) commands.emplace_back(command::GoBack{});
  ImGui::SameLine();
  if (ui::icon_button(ui::IconKind::Forward, "Forward").clicked) commands.emplace_back(command::GoForward{});
  ImGui::SameLine();
  if (ui::icon_button(ui::IconKind::Reload, "Reload").clicked) commands.emplace_back(command::Reload{});
  ImGui::SameLine();
  if (ui::icon_button(ui::IconKind::Home, "Home").clicked) commands.emplace_back(command::Navigate{"kelvarin://home"});
  ImGui::SameLine();
  // The bar takes what is left after holding back 60 pixels and three slots of 32 plus the item
  // spacing. With a spacing of 10 that is 60 + 3 * 42 = 186.
  address_bar(ui, in, width - ImGui::GetCursorPosX() - 60 - 3 * (32 + ImGui::GetStyle().ItemSpacing.x), commands);
  ImGui::SameLine();
  if (ui::icon_button(ui::IconKind::Star, "Bookmark this page").clicked) commands.emplace_back(command::BookmarkPage{});
  ImGui::SameLine();
  downloads_button(ui, in.dark_mode, commands);
  ImGui::SameLine();
  toolbar_menu_buttons(ui, in, commands);
}

}  // namespace kelvarin::app::detail
