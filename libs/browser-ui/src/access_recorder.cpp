// Collecting the frame's control descriptions for assistive tools.

#include <imgui_internal.h>

#include "kelvarin/ui/accessibility.h"

namespace kelvarin::ui {
namespace {

thread_local AccessRecorder* t_recorder = nullptr;  // UI thread only

// The page area has one fixed identity: there is one per window.
constexpr ImGuiID kPageId = 0x70616765;  // "page"

}  // namespace

void AccessRecorder::begin_frame() {
  // A press waits only for a control the last frame still drew.
  std::erase_if(presses_, [&](ImGuiID id) { return !drawn_.contains(id); });
  drawn_.clear();
  nodes_.clear();
  open_panels_.clear();
}

bool AccessRecorder::add(AccessNode node) {
  node.parent = open_panels_.empty() ? -1 : open_panels_.back();
  const ImGuiID id = node.id;
  drawn_.insert(id);
  nodes_.push_back(std::move(node));
  return presses_.erase(id) > 0;
}

void AccessRecorder::open_panel(AccessNode node) {
  add(std::move(node));
  open_panels_.push_back(static_cast<int>(nodes_.size()) - 1);
}

void AccessRecorder::close_panel() {
  if (!open_panels_.empty()) open_panels_.pop_back();
}

void set_access_recorder(AccessRecorder* recorder) { t_recorder = recorder; }
AccessRecorder* access_recorder() { return t_recorder; }

bool describe_control(ImGuiID id, AccessRole role, std::string_view name, AccessState state, ImVec2 min,
                      ImVec2 max) {
  if (!t_recorder) return false;
  return t_recorder->add({id, role, std::string(name), state, min, max, -1});
}

bool describe_last_item(AccessRole role, std::string_view name, AccessState state) {
  if (!t_recorder) return false;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID id = g.LastItemData.ID;
  // Keyboard focus: the toolkit's focused item in the focused window.
  state.focused = id != 0 && (g.NavId == id || g.ActiveId == id) && g.NavWindow == g.CurrentWindow;
  return t_recorder->add({id, role, std::string(name), state, g.LastItemData.Rect.Min, g.LastItemData.Rect.Max, -1});
}

void begin_access_panel(std::string_view name, ImVec2 min, ImVec2 max) {
  if (!t_recorder) return;
  t_recorder->open_panel({ImGui::GetID(name.data(), name.data() + name.size()), AccessRole::Panel, std::string(name),
                          AccessState{}, min, max, -1});
}

void end_access_panel() {
  if (t_recorder) t_recorder->close_panel();
}

void describe_page(std::string_view title, ImVec2 min, ImVec2 max) {
  describe_control(kPageId, AccessRole::Page, title, AccessState{}, min, max);
}

}  // namespace kelvarin::ui
