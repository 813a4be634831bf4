// The content area's internal pages: the home page in place of a web page,
// every other kelvarin:// page in a scrolling frame with a 32 px margin.
#include "kelvarin/ui/window/content_pages.h"

#include <string>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/ui/pages/home_page.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/window/browser_window.h"

namespace kelvarin::ui {

bool content_area_handles(std::string_view address) {
  if (!address.starts_with(base::kInternalScheme)) return false;
  const std::string_view name = address.substr(base::kInternalScheme.size());
  return name != "games" && !name.starts_with("pdf?") && !name.starts_with("player?");
}

void draw_content_page(UiState& ui, core::Profile& profile, std::string_view address, std::uint64_t blocked_requests,
                       std::vector<UiCommand>& commands, const WindowInput* window) {
  PageContext page{ui.pages, profile, commands};
  page.window = window;
  page.suggestion_list = &ui.suggestion_list;
  page.settings = &ui.settings;
  if (address == base::kHomeAddress) {
    const ImVec2 min = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    draw_home_page(page, min, ImVec2(min.x + size.x, min.y + size.y), blocked_requests);
    return;
  }
  // One scrolling child per page, so each keeps its own scroll place. Named
  // by the page's title: every name outside the table shares one child, and
  // typed-in names never pile up windows.
  const std::string child = "##internal-page/" + std::string(internal_page_info(address.substr(11)).title);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(32, 32));
  ImGui::BeginChild(child.c_str(), ImVec2(0, 0), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  draw_internal_page(address.substr(11), page);
  ImGui::Dummy(ImVec2(0, 32));
  ImGui::EndChild();
}

}  // namespace kelvarin::ui
