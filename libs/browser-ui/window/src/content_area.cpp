// The content area: the page rectangle the frame update paints the page
// into (or an internal page's stand-in), right of the sidebar and
// left of the site panel; a viewer address shows its viewer.
#include <string>

#include <imgui_internal.h>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/window/content_pages.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/window/window_panels.h"
#include "window_parts.h"

namespace kelvarin::ui::detail {

const WindowTab* active_tab(const WindowInput& in) {
  for (const WindowTab& t : in.tabs)
    if (t.id == in.active) return &t;
  return nullptr;
}

void content_area(UiState& ui, const WindowInput& in, float left, UiFrameOutput& out) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float width = vp->Size.x;
  const WindowTab* active = active_tab(in);
  const std::string address = active ? active->address : std::string();
  const float panel = site_panel_column(ui, in, vp->Pos.y + kBand + kToolbar, vp->Pos.y + vp->Size.y, out.commands);
  const PageRect rect{vp->Pos.x + left, vp->Pos.y + kBand + kToolbar, vp->Pos.x + width - panel,
                      vp->Pos.y + vp->Size.y};
  ImGui::SetNextWindowPos(ImVec2(rect.left, rect.top));
  ImGui::SetNextWindowSize(ImVec2(rect.width(), rect.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, in.dark_mode ? IM_COL32(23, 30, 43, 255) : IM_COL32(255, 255, 255, 255));
  ImGui::Begin(kPageAreaWindow, nullptr, kPanelFlags);
  ImGui::PopStyleColor();
  // One page object for whatever the area shows; the controls of a page
  // drawn here are read as the page's own.
  const std::string& title = active ? active->title : std::string();
  ui::begin_access_page(title, ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom));
  if (viewer_content(ui, in, address, out.commands)) {
  } else if (in.profile && content_area_handles(address)) {
    draw_content_page(ui, *in.profile, address, in.blocked_requests, out.commands, &in);
  } else if (address.starts_with(base::kInternalScheme) && address != base::kGamesAddress) {
    ImGui::SetCursorPos(ImVec2(24, 24));
    ui::translated_label_str(address == base::kHomeAddress ? std::string_view("Kelvarin") : std::string_view(address));
  } else {
    // A web page, or the games page, which the engine loads like one.
    out.page_layer = PageLayer{ImGui::GetCurrentWindow()->ID, 0};
    out.page_rect = rect;
  }
  ui::end_access_panel();
  ImGui::End();
  ImGui::PopStyleVar();
}

}  // namespace kelvarin::ui::detail
