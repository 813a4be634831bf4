#pragma once
// A record of what one frame drew: each translated text with its rectangle,
// size and colour, and each frame or pill a screen filled. Tests and the
// screenshot checks read it; without a trace set, recording costs a branch.
// UI thread only.

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace kelvarin::ui {

struct TracedText {
  std::string text;   // as the code wrote it (English)
  std::string shown;  // after translation
  ImVec2 min, max;
  float size = 0;
  ImU32 color = 0;
};

struct TracedRect {
  std::string role;  // what the screen called it ("card", "tile", ...)
  ImVec2 min, max;
  ImU32 fill = 0;
  ImU32 border = 0;
  float rounding = 0;
};

struct DrawTrace {
  std::vector<TracedText> texts;
  std::vector<TracedRect> rects;
  void clear() {
    texts.clear();
    rects.clear();
  }
};

void set_draw_trace(DrawTrace* trace);
DrawTrace* draw_trace();
void trace_text(std::string_view text, std::string_view shown, ImVec2 min, ImVec2 max, float size, ImU32 color);
void trace_rect(std::string_view role, ImVec2 min, ImVec2 max, ImU32 fill, ImU32 border, float rounding);

}  // namespace kelvarin::ui
