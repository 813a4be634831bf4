// Floating overlays: one toolkit window each, brought to the front in the
// order the frame draws them, their background painted behind the
// contents once the contents' extent is known.
#include "kelvarin/ui/foundation/overlay.h"

#include <string>
#include <vector>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

struct Open {
  OverlayFrame frame;
  ImGuiWindow* window = nullptr;
};
// UI thread only: overlays do not nest, but keep a stack to be safe.
thread_local std::vector<Open> t_open;

}  // namespace

void begin_overlay(std::string_view id, ImVec2 pos, const OverlayFrame& frame) {
  ImGui::SetNextWindowPos(pos);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, frame.margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, frame.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  const std::string name = "##overlay-" + std::string(id);
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleVar(4);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::BringWindowToDisplayFront(window);
  // A new overlay spends its first frame measuring itself, unseen: ask for
  // the next frame now rather than when the window would next wake.
  if (window->Appearing || window->HiddenFramesCannotSkipItems > 0) request_repaint();
  window->DrawList->ChannelsSplit(2);
  window->DrawList->ChannelsSetCurrent(1);
  t_open.push_back({frame, window});
}

std::pair<ImVec2, ImVec2> end_overlay() {
  Open open = t_open.back();
  t_open.pop_back();
  ImGuiWindow* w = open.window;
  const ImVec2 min = w->Pos;
  // The extent of this frame's contents, not last frame's window size.
  const ImVec2 max(std::max(w->DC.CursorMaxPos.x + open.frame.margin.x, min.x + 1),
                   std::max(w->DC.CursorMaxPos.y + open.frame.margin.y, min.y + 1));
  ImDrawList* draw = w->DrawList;
  draw->ChannelsSetCurrent(0);
  draw->PushClipRectFullScreen();
  if (open.frame.shadow.color & IM_COL32_A_MASK) paint_shadow(draw, min, max, open.frame.rounding, open.frame.shadow);
  if (open.frame.fill & IM_COL32_A_MASK) draw->AddRectFilled(min, max, open.frame.fill, open.frame.rounding);
  if (open.frame.border_width > 0) {
    const float h = open.frame.border_width / 2;
    draw->AddRect(ImVec2(min.x + h, min.y + h), ImVec2(max.x - h, max.y - h), open.frame.border, open.frame.rounding, 0,
                  open.frame.border_width);
  }
  draw->PopClipRect();
  draw->ChannelsMerge();
  ImGui::End();
  return {min, max};
}

bool modal_dialog_open() {
  // A dialog its host stopped drawing is not over the window any more.
  const ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
  if (modal && (modal->Active || modal->WasActive)) return true;
  // The print dialog and the shortcut editor are windows of their own above
  // a backdrop, not the toolkit's modal pop-ups.
  for (const char* name : {"##print-dialog", "##shortcut-editor", "##identity-question"})
    if (const ImGuiWindow* w = ImGui::FindWindowByName(name); w && (w->Active || w->WasActive)) return true;
  return false;
}

std::optional<FramePress> first_press_this_frame() {
  const ImGuiIO& io = ImGui::GetIO();
  for (int b = 0; b < IM_ARRAYSIZE(io.MouseClicked); ++b) {
    if (!io.MouseClicked[b]) continue;
    FramePress press;
    if (ImGui::IsMousePosValid(&io.MouseClickedPos[b])) press.at = io.MouseClickedPos[b];
    return press;
  }
  return std::nullopt;
}

bool escape_pressed_this_frame() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false); }

bool point_in_rect(ImVec2 p, ImVec2 min, ImVec2 max) {
  return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
}

}  // namespace kelvarin::ui
