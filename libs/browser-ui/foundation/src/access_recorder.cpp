// Collecting the frame's control descriptions for assistive tools.

#include <algorithm>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/focus_order.h"

namespace kelvarin::ui {
namespace {

thread_local AccessRecorder* t_recorder = nullptr;  // UI thread only

// The page area has one fixed identity: there is one per window.
constexpr ImGuiID kPageId = 0x70616765;  // "page"

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

void AccessRecorder::begin_frame() {
  // A press waits only for a control the last frame still drew.
  if (!presses_.empty())
    std::erase_if(presses_, [&](ImGuiID id) {
      return std::none_of(nodes_.begin(), nodes_.begin() + static_cast<std::ptrdiff_t>(count_),
                          [&](const AccessNode& n) { return n.id == id; });
    });
  count_ = 0;
  open_panels_.clear();
}

bool AccessRecorder::add(ImGuiID id, AccessRole role, std::string_view name, AccessState state, ImVec2 min, ImVec2 max,
                         std::string_view text, int caret) {
  if (count_ == nodes_.size()) nodes_.emplace_back();
  AccessNode& n = nodes_[count_++];
  n.id = id;
  n.role = role;
  n.name.assign(name);
  n.state = state;
  n.min = min;
  n.max = max;
  n.parent = open_panels_.empty() ? -1 : open_panels_.back();
  n.text.assign(text);
  n.caret = caret;
  return !presses_.empty() && presses_.erase(id) > 0;
}

void AccessRecorder::open_panel(ImGuiID id, std::string_view name, ImVec2 min, ImVec2 max, AccessRole role) {
  add(id, role, name, AccessState{}, min, max);
  open_panels_.push_back(static_cast<int>(count_) - 1);
}

void AccessRecorder::close_panel() {
  if (!open_panels_.empty()) open_panels_.pop_back();
}

void set_access_recorder(AccessRecorder* recorder) { t_recorder = recorder; }
AccessRecorder* access_recorder() { return t_recorder; }

bool describe_control(ImGuiID id, AccessRole role, std::string_view name, AccessState state, ImVec2 min, ImVec2 max) {
  if (!t_recorder) return false;
  return t_recorder->add(id, role, name, state, min, max);
}

bool describe_last_item(AccessRole role, std::string_view name, AccessState state) {
  // A text field names itself right after it is drawn, which is also where
  // it joins the Tab order (with or without a collector).
  if (role == AccessRole::TextEntry) tab_stop_last_item(true);
  if (!t_recorder) return false;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID id = g.LastItemData.ID;
  // Keyboard focus: the toolkit's focused item in the focused window.
  state.focused = id != 0 && (g.NavId == id || g.ActiveId == id) && g.NavWindow == g.CurrentWindow;
  return t_recorder->add(id, role, name, state, g.LastItemData.Rect.Min, g.LastItemData.Rect.Max);
}

void describe_text_field(std::string_view name, std::string_view text) {
  tab_stop_last_item(true);
  if (!t_recorder) return;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID id = g.LastItemData.ID;
  AccessState state;
  state.focused = id != 0 && (g.NavId == id || g.ActiveId == id) && g.NavWindow == g.CurrentWindow;
  // The toolkit keeps the caret (in characters) only while the field edits.
  int caret = static_cast<int>(utf8_length(text));
  if (ImGuiInputTextState* editing = ImGui::GetInputTextState(id)) caret = editing->Stb.cursor;
  t_recorder->add(id, AccessRole::TextEntry, name, state, g.LastItemData.Rect.Min, g.LastItemData.Rect.Max, text,
                  caret);
}

void begin_access_panel(std::string_view name, ImVec2 min, ImVec2 max) {
  if (!t_recorder) return;
  t_recorder->open_panel(ImGui::GetID(name.data(), name.data() + name.size()), name, min, max);
}

void end_access_panel() {
  if (t_recorder) t_recorder->close_panel();
}

void describe_page(std::string_view title, ImVec2 min, ImVec2 max) {
  describe_control(kPageId, AccessRole::Page, title, AccessState{}, min, max);
}

void begin_access_page(std::string_view title, ImVec2 min, ImVec2 max) {
  if (t_recorder) t_recorder->open_panel(kPageId, title, min, max, AccessRole::Page);
}

}  // namespace kelvarin::ui
