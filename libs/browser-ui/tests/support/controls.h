#pragma once
// Finding the controls a frame drew by what they tell assistive tools, so
// behaviour tests click a control by its name instead of by coordinates.

#include <optional>
#include <utility>
#include <span>
#include <string_view>

#include <imgui.h>

#include "kelvarin/ui/foundation/accessibility.h"

namespace kelvarin::ui::testing {

// Collects the descriptions of the frames run while it lives.
class Controls {
 public:
  Controls() { set_access_recorder(&recorder_); }
  ~Controls() { set_access_recorder(nullptr); }
  Controls(const Controls&) = delete;
  Controls& operator=(const Controls&) = delete;
  // Call before each frame.
  void begin_frame() { recorder_.begin_frame(); }
  // The centre of the last frame's control of that name (the n-th one).
  std::optional<ImVec2> centre(std::string_view name, int nth = 0) const {
    for (const AccessNode& node : recorder_.nodes()) {
      if (node.role == AccessRole::Panel || node.name != name) continue;
      if (nth-- == 0) return ImVec2((node.min.x + node.max.x) / 2, (node.min.y + node.max.y) / 2);
    }
    return std::nullopt;
  }
  bool has(std::string_view name) const { return centre(name).has_value(); }
  // Everything the last frame described.
  std::span<const AccessNode> nodes() const { return recorder_.nodes(); }
  // The rectangle of the last frame's control of that name (the n-th one).
  std::optional<std::pair<ImVec2, ImVec2>> rect(std::string_view name, int nth = 0) const {
    for (const AccessNode& node : recorder_.nodes()) {
      if (node.role == AccessRole::Panel || node.name != name) continue;
      if (nth-- == 0) return std::pair{node.min, node.max};
    }
    return std::nullopt;
  }

 private:
  AccessRecorder recorder_;
};

}  // namespace kelvarin::ui::testing
