// The title bar's band: the tab strip, scrolled by the mouse wheel when the
// tabs do not fit.
#include <algorithm>

#include "kelvarin/ui/accessibility.h"
#include "kelvarin/ui/window_layout.h"
#include "window_parts.h"

namespace kelvarin::app::detail {

void title_bar(UiState& ui, const WindowInput& in, float width, std::vector<UiCommand>& commands) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ui::begin_access_panel("Tabs", vp->Pos, ImVec2(vp->Pos.x + width, vp->Pos.y + kBand));
  const float area = std::max(width - 200.0f, 120.0f);
  ImGui::SetCursorPos(ImVec2(12, kBand - ui::kTabHeight));
  ImGui::BeginChild("##tab-strip", ImVec2(area, ui::kTabHeight), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  if (ImGui::IsWindowHovered() && ImGui::GetIO().MouseWheel != 0)
    ImGui::SetScrollX(ImGui::GetScrollX() - ImGui::GetIO().MouseWheel * 60.0f);
  tab_strip(ui, in, area, commands);
  ImGui::EndChild();
  ui::end_access_panel();
}

}  // namespace kelvarin::app::detail
