#pragma once
// Frames of a renderer-less context with the accessibility recorder on, so
// that a test finds a control by the name it shows and clicks its middle,
// as a user would.

#include <functional>
#include <string_view>
#include <vector>

#include "kelvarin/ui/foundation/accessibility.h"
#include "support/headless.h"

namespace kelvarin::ui::testing {

class DescribedFrames {
 public:
  explicit DescribedFrames(ImVec2 display = ImVec2(800, 900)) : gui(display) { set_access_recorder(&recorder); }
  ~DescribedFrames() { set_access_recorder(nullptr); }

  void frame(const std::function<void()>& body, std::vector<InputEvent> events = {}) {
    recorder.begin_frame();
    gui.frame(body, std::move(events));
  }
  void bare(const std::function<void()>& body, std::vector<InputEvent> events = {}) {
    recorder.begin_frame();
    gui.bare_frame(body, std::move(events));
  }
  const AccessNode* node(std::string_view name) const {
    for (const auto& n : recorder.nodes())
      if (n.name == name) return &n;
    return nullptr;
  }
  // A press and release on the control's middle (the click shows in the
  // frame that gets the release).
  std::vector<InputEvent> click(std::string_view name) const {
    const AccessNode* n = node(name);
    if (!n) return {};
    return click_at(ImVec2((n->min.x + n->max.x) / 2, (n->min.y + n->max.y) / 2));
  }

  Headless gui;
  AccessRecorder recorder;
};

}  // namespace kelvarin::ui::testing
