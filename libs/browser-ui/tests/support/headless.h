#pragma once
// A toolkit context without a renderer: fonts built, textures kept in
// memory, frames driven with synthetic input events.

#include <functional>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/foundation/input_events.h"
#include "kelvarin/ui/foundation/textures.h"

namespace kelvarin::ui::testing {

class Headless {
 public:
  explicit Headless(ImVec2 display = ImVec2(800, 600));
  ~Headless();
  // Runs one frame: feeds the events, opens a full-size window of the given
  // content width and calls `body` inside it.
  void frame(const std::function<void()>& body, std::vector<InputEvent> events = {}, float width = 0);
  // Runs one frame with no window of its own: for bodies that lay out the
  // whole window themselves.
  void bare_frame(const std::function<void()>& body, std::vector<InputEvent> events = {});
  ImGuiContext* context() const { return context_; }
  MemoryTextureStore& textures() { return store_; }
  // The draw list of the last frame's window.
  const ImDrawList* last_draw_list() const { return last_list_; }

 private:
  ImGuiContext* context_;
  MemoryTextureStore store_;
  ToolkitInput input_;
  const ImDrawList* last_list_ = nullptr;
};

// A click at a point: move, press and release, all within one frame.
std::vector<InputEvent> click_at(ImVec2 p);
std::vector<InputEvent> move_to(ImVec2 p);

}  // namespace kelvarin::ui::testing
