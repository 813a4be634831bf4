#include "browser_window.h"

#include <algorithm>

#include <imgui_internal.h>

#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {
namespace {

constexpr float kTopBar = 64.0f;
constexpr float kStatusBar = 24.0f;

constexpr ImGuiWindowFlags kBodyFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoScrollWithMouse;

}  // namespace

UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, const BrowserApp& app,
                                  const privacy::PageRequestStats&, std::string_view notice,
                                  std::optional<ImTextureID>, std::optional<float> load_progress) {
  ImGui::SetCurrentContext(gui);
  UiFrameOutput out;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x, kTopBar));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##top-bar", nullptr, kBodyFlags);
  for (const core::Tab& tab : app.profile.tabs.tabs) {
    ImGui::PushID(static_cast<int>(tab.id));
    std::string title = tab.title.empty() ? tab.address : tab.title;
    if (title.size() > 24) title = title.substr(0, 22) + "..";
    const bool active = tab.id == app.profile.tabs.active;
    if (active) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::Button(title.c_str())) out.commands.emplace_back(command::SelectTab{tab.id});
    if (active) ImGui::PopStyleColor();
    ImGui::SameLine(0, 2);
    if (ImGui::SmallButton("x")) out.commands.emplace_back(command::CloseTab{tab.id});
    ImGui::SameLine();
    ImGui::PopID();
  }
  if (ImGui::Button("+")) out.commands.emplace_back(command::NewTab{});
  ImGui::SetNextItemWidth(-1);
  if (ui.focus_address) {
    ImGui::SetKeyboardFocusHere();
    ui.focus_address = false;
  }
  char buffer[8193];
  const std::size_t n = std::min(ui.address_text.size(), sizeof buffer - 1);
  ui.address_text.copy(buffer, n);
  buffer[n] = '\0';
  if (ImGui::InputText("##address", buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue)) {
    ui.address_text = buffer;
    out.commands.emplace_back(command::Navigate{ui.address_text});
  } else {
    ui.address_text = buffer;
  }
  if (load_progress) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 min(vp->Pos.x, vp->Pos.y + kTopBar - 2);
    draw->AddRectFilled(min, ImVec2(min.x + vp->Size.x * std::clamp(*load_progress, 0.0f, 1.0f), min.y + 2),
                        IM_COL32(92, 36, 206, 255));
  }
  ImGui::End();

  const std::string_view active_address = tabs::active_tab(app.profile.tabs).address;
  const PageRect area{vp->Pos.x, vp->Pos.y + kTopBar, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y - kStatusBar};
  ImGui::SetNextWindowPos(ImVec2(area.left, area.top));
  ImGui::SetNextWindowSize(ImVec2(area.width(), area.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin(kPageAreaWindow, nullptr, kBodyFlags);
  if (active_address.starts_with("kelvarin://")) {
    // Internal pages come with the browser window; until then, their name.
    ImGui::SetCursorPos(ImVec2(24, 24));
    ImGui::TextUnformatted(active_address.data(), active_address.data() + active_address.size());
  } else {
    out.page_layer = PageLayer{ImGui::GetCurrentWindow()->ID, 0};
    out.page_rect = area;
  }
  ImGui::End();
  ImGui::PopStyleVar();

  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, area.bottom));
  ImGui::SetNextWindowSize(ImVec2(vp->Size.x, kStatusBar));
  ImGui::Begin("##status-bar", nullptr, kBodyFlags);
  std::string line = app.profile.status.value_or("");
  if (!notice.empty()) line = line.empty() ? std::string(notice) : line + "  |  " + std::string(notice);
  ImGui::TextUnformatted(line.c_str());
  ImGui::End();
  ImGui::PopStyleVar(2);
  return out;
}

}  // namespace kelvarin::app
