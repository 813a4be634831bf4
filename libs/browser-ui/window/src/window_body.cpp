// The browser window for one frame: the theme, the shortcuts, the title bar
// with its tab strip, the toolbar with the address bar, and the content
// area whose page rectangle the frame update paints the page into. Each
// piece is drawn by its own file; this one puts them in their places.
#include <mutex>
#include <utility>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/focus_order.h"
#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/window/context_menu.h"
#include "kelvarin/ui/window/notices.h"
#include "kelvarin/ui/window/onboarding_tour.h"
#include "kelvarin/ui/window/sidebar.h"
#include "kelvarin/ui/window/warning_bar.h"
#include "kelvarin/ui/window/window_panels.h"
#include "window_parts.h"

namespace kelvarin::ui {
namespace {

using namespace detail;

void set_theme(bool dark) {
  ImGuiStyle& style = ImGui::GetStyle();
  if (dark) {
    ImGui::StyleColorsDark(&style);
    style.Colors[ImGuiCol_TextSelectedBg] = ImColor(98, 40, 214);
  } else {
    ImGui::StyleColorsLight(&style);
    style.Colors[ImGuiCol_Text] = ImColor(16, 36, 88);
    style.Colors[ImGuiCol_TextSelectedBg] = ImColor(232, 224, 252);
  }
}

}  // namespace

UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, const WindowInput& in) {
  ImGui::SetCurrentContext(gui);
  UiFrameOutput out;
  for (ImTextureID id : ui.pages.textures_to_release) ui::texture_store().free(id);
  ui.pages.textures_to_release.clear();
  if (in.profile && ui.pages.status_messages) {
    std::lock_guard lock(ui.pages.status_messages->mutex);
    if (auto message = std::exchange(ui.pages.status_messages->message, std::nullopt))
      in.profile->status = std::move(message);
  }
  set_theme(in.dark_mode);
  take_shortcuts(ui, in, out.commands);
  out.keyboard_to_window = ui.focus_address;
  // A field of the window that has the keyboard keeps it (the page loses it this frame).
  if (in.page_has_keyboard && !ImGui::GetIO().WantTextInput) ui::keep_keys_from_controls();
  begin_panels_frame(ui);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float width = vp->Size.x;

  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(ImVec2(width, kBand + kToolbar));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kTitleFill);
  ImGui::Begin("##title-bar", nullptr, kPanelFlags);
  ImGui::PopStyleColor();
  title_bar(ui, in, width, out);

  ImGui::SetCursorPos(ImVec2(0, kBand));
  const ImVec2 tmin(vp->Pos.x, vp->Pos.y + kBand);
  ImGui::GetWindowDrawList()->AddRectFilled(tmin, ImVec2(tmin.x + width, tmin.y + kToolbar),
                                            toolbar_fill(in.dark_mode));
  ui::begin_access_panel("Toolbar", tmin, ImVec2(tmin.x + width, tmin.y + kToolbar));
  ImGui::SetCursorPos(ImVec2(18, kBand + 9));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 16);
  toolbar(ui, in, width - 18, out.commands);
  ImGui::PopStyleVar(2);
  ui::end_access_panel();
  ImGui::End();
  ImGui::PopStyleVar();

  const float sidebar = navigation_sidebar_panel(ui, in, vp->Pos.y + kBand + kToolbar, out.commands);
  content_area(ui, in, sidebar, out);
  notices_after_content(ui, in, out.page_rect.has_value());
  page_warning_host(ui, out.page_rect, in.active, in.dark_mode, out.commands);
  page_context_menu_host(ui, out.page_rect, in.dark_mode, out.commands);
  ask_bubble(ui, out.page_rect, out.commands);
  window_overlays(ui, in, out.commands);
  // Last, so no prompt that comes up while it is shown lies over it.
  onboarding_tour(ui, in, out.commands);
  ImGui::PopStyleVar(2);
  return out;
}

}  // namespace kelvarin::ui
