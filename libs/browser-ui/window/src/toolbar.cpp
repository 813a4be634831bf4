// The toolbar: the sidebar toggle, back, forward, reload and home, the
// address bar in its rounded frame, Fire, the downloads button, the
// extension buttons and the extensions, profile and menu buttons, left to
// right on one row.
#include <string>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/ui/pages/address_suggestions.h"
#include "kelvarin/ui/window/browser_menu.h"
#include "kelvarin/ui/window/downloads_popup.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/window/toolbar_layout.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "window_parts.h"

namespace kelvarin::ui::detail {
namespace {

// The toolbar's own gap: the address width leaves room for its controls
// at this spacing, so the row ends inside the window at any width.
constexpr float kGap = 8.0f;
// The profile and menu buttons keep the toolkit's wider gap between them,
// and the row ends clear of the window's edge: room kept beyond the
// address width's own budget for the controls right of it.
constexpr float kRowEndReserve = 24.0f;
constexpr float kFrameMargin = 12.0f;
constexpr ImU32 kFrameBorder = IM_COL32(181, 202, 252, 255);

void next_item(float y) {
  ImGui::SameLine(0, kGap);
  ImGui::SetCursorPosY(y);
}

void extension_button(const InstalledExtension& extension, const UiState& ui, std::vector<UiCommand>& commands) {
  const std::string_view name =
      extension.name.empty() ? std::string_view("Extension") : std::string_view(extension.name);
  const ui::Response b =
      ui::interactive_rect("extension-" + extension.id, ImVec2(32, 32), ui::AccessRole::PushButton, name);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 c((b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2);
  if (b.hovered || ui.extension_popup_id == extension.id)
    draw->AddRectFilled(b.min, b.max, IM_COL32(98, 40, 214, 28), 8);
  if (auto icon = ui.pages.extension_icon_ids.find(extension.id); icon != ui.pages.extension_icon_ids.end()) {
    draw->AddImage(icon->second, ImVec2(c.x - 10, c.y - 10), ImVec2(c.x + 10, c.y + 10));
  } else {
    draw->AddCircleFilled(c, 10, ui::kAccent, 32);
    ui::paint_translated_string(draw, c, {ui::HAlign::Center, ui::VAlign::Center}, ui::extension_badge(extension.name),
                                11, ui::kWhite);
  }
  ui::item_tooltip(b.hovered, extension.name);
  if (b.clicked)
    commands.emplace_back(
        command::Extension{extension_action::OpenPopup{extension.id, ButtonRect{b.min.x, b.min.y, b.max.x, b.max.y}}});
}

// The address bar in its rounded frame; returns the frame's rectangle. The
// frame is painted under its contents once their width is known.
ui::BarRect address_frame(UiState& ui, const WindowInput& in, float w, bool spam, AddressFieldResult& result,
                          std::vector<UiCommand>& commands) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(start.x + kFrameMargin, start.y + 2));
  result = address_bar(ui, in, w, spam, commands);
  ImGui::SameLine(0, 0);
  ImGui::Dummy(ImVec2(kFrameMargin, 34));
  ImGui::EndGroup();
  const ImVec2 end = ImGui::GetItemRectMax();
  const ui::BarRect frame{start.x, start.y, end.x, start.y + 36};
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(ImVec2(frame.left, frame.top), ImVec2(frame.right, frame.bottom),
                      in.dark_mode ? IM_COL32(40, 50, 69, 255) : ui::kWhite, 24);
  draw->AddRect(ImVec2(frame.left, frame.top), ImVec2(frame.right, frame.bottom), kFrameBorder, 24, 0, 1);
  draw->ChannelsMerge();
  return frame;
}

}  // namespace

void toolbar(UiState& ui, const WindowInput& in, float right, std::vector<UiCommand>& commands) {
  // Buttons sit 2 px below the address frame's top, so both are centred.
  const float button_y = ImGui::GetCursorPosY();
  const float frame_y = button_y - 2;
  const bool sidebar = in.sidebar && *in.sidebar;
  if (ui::icon_button(ui::IconKind::Sidebar, ui::sidebar_toggle_tooltip(sidebar)).clicked && in.sidebar) {
    *in.sidebar = !*in.sidebar;
    if (in.save_settings) in.save_settings();
  }
  next_item(button_y);
  if (ui::icon_button(ui::IconKind::Back, "Back").clicked) commands.emplace_back(command::GoBack{});
  next_item(button_y);
  if (ui::icon_button(ui::IconKind::Forward, "Forward").clicked) commands.emplace_back(command::GoForward{});
  next_item(button_y);
  if (ui::icon_button(ui::IconKind::Reload, "Reload").clicked) commands.emplace_back(command::Reload{});
  next_item(button_y);
  if (ui::icon_button(ui::IconKind::Home, "Home").clicked)
    commands.emplace_back(command::Navigate{in.settings ? in.settings->homepage : std::string(base::kHomeAddress)});

  const std::vector<const InstalledExtension*> extensions = toolbar_extensions(ui.pages.installed_extensions);
  const WindowTab* active = active_tab(in);
  const bool spam = ui::address_spam_flag(ui.site_spam_verdict, ui.address_text, active ? active->address : "");
  next_item(frame_y);
  const float available = right - kRowEndReserve - ImGui::GetCursorPosX();
  AddressFieldResult field;
  const ui::BarRect frame =
      address_frame(ui, in, ui::address_width(available, extensions.size(), spam), spam, field, commands);
  ui.address_bar_rect = frame;
  address_suggestions(ui.suggestion_list, in,
                      {ui.address_text, ImVec2(frame.left, frame.top), ImVec2(frame.right, frame.bottom), field.focused,
                       field.changed, kAddressFieldOwner, field.keys},
                      commands);

  next_item(button_y);
  if (ui::icon_button(ui::IconKind::Flame, "Fire: clear cookies, history and cache now").clicked)
    commands.emplace_back(command::ClearAllData{});
  next_item(button_y);
  downloads_button(ui, in.dark_mode, commands);
  for (const InstalledExtension* extension : extensions) {
    next_item(button_y);
    extension_button(*extension, ui, commands);
  }
  next_item(button_y);
  if (ui::icon_button(ui::IconKind::Puzzle, "Extensions").clicked)
    commands.emplace_back(command::Navigate{std::string(base::kExtensionsAddress)});
  next_item(button_y);
  toolbar_menu_buttons(ui, in, commands);
}

}  // namespace kelvarin::ui::detail
