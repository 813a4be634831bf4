// The per-frame draw record that tests read.

#include "kelvarin/ui/foundation/draw_trace.h"

namespace kelvarin::ui {
namespace {
// Null turns tracing off, and both trace functions then return before copying any text. The record
// is not owned here, so the caller must keep it alive until another pointer or null is set.
thread_local DrawTrace* t_trace = nullptr;  // UI thread only
}

void set_draw_trace(DrawTrace* trace) { t_trace = trace; }
DrawTrace* draw_trace() { return t_trace; }

void trace_text(std::string_view text, std::string_view shown, ImVec2 min, ImVec2 max, float size, ImU32 color) {
  if (!t_trace) return;
  t_trace->texts.push_back({std::string(text), std::string(shown), min, max, size, color});
}

void trace_rect(std::string_view role, ImVec2 min, ImVec2 max, ImU32 fill, ImU32 border, float rounding) {
  if (!t_trace) return;
  t_trace->rects.push_back({std::string(role), min, max, fill, border, rounding});
}

}  // namespace kelvarin::ui
