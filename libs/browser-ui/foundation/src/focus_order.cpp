// Tab order through the controls of the frame.

#include "kelvarin/ui/foundation/focus_order.h"

#include "frame_serial.h"

#include <cstdint>

#include <SDL.h>
#include <imgui_internal.h>

namespace kelvarin::ui {
namespace {

// UI thread only; one record, restarted with every frame of every context.
struct TabOrder {
  ImGuiContext* context = nullptr;
  std::uint64_t generation = 0;  // detail::context_generation()
  std::uint64_t frame = 0;       // detail::frame_serial()
  // This frame.
  bool forward = false, backward = false;  // Tab or Shift+Tab pressed
  bool done = false;                       // the move was made (or handed to the next frame)
  bool passed_focus = false;               // the focused control was drawn already
  ImGuiID previous = 0, first = 0, last = 0;
  // Handed on to the next frame.
  ImGuiID want = 0;
  bool want_first = false;
};
thread_local TabOrder t_order;

void start_frame_if_new(TabOrder& o) {
  const std::uint64_t frame = detail::frame_serial();
  if (o.frame == frame) return;
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const bool same_context = o.context == ctx && o.generation == detail::context_generation();
  // The last frame's Tab went past its last control (or found no focused
  // one): this frame starts again at the first; Shift+Tab before the first
  // control goes to the last one.
  ImGuiID want = same_context ? o.want : 0;
  bool want_first = same_context && (o.want_first || (o.forward && !o.done));
  if (same_context && o.backward && !o.done && o.last != 0) want = o.last;
  o = TabOrder{};
  o.context = ctx;
  o.generation = detail::context_generation();
  o.frame = frame;
  o.want = want;
  o.want_first = want_first;
  const ImGuiIO& io = ImGui::GetIO();
  if (!io.KeyCtrl && !io.KeyAlt && ImGui::IsKeyPressed(SDL_SCANCODE_TAB, true)) {
    o.forward = !io.KeyShift;
    o.backward = io.KeyShift;
  }
}

void focus(ImGuiID id, bool text_field) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (text_field) {
    ImGui::SetKeyboardFocusHere(-1);  // activates the field in the next frame
  } else {
    if (g.ActiveId != 0 && g.ActiveId != id) ImGui::ClearActiveID();
    ImGui::SetFocusID(id, g.CurrentWindow);
  }
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

}  // namespace

void request_keyboard_focus(ImGuiID id) {
  t_order.want = id;
  t_order.want_first = false;
}

void keep_keys_from_controls() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ImGuiIO& io = g.IO;
  for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
    io.KeysDown[k] = false;
    io.KeysDownDuration[k] = -1.0f;
  }
  io.InputQueueCharacters.resize(0);
  // The toolkit read its navigation keys when the frame began.
  for (int i = 0; i < ImGuiNavInput_COUNT; ++i) {
    io.NavInputs[i] = 0.0f;
    io.NavInputsDownDuration[i] = -1.0f;
  }
  g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavActivateInputId = 0;
  ImGui::NavMoveRequestCancel();
  g.NavId = 0;
  g.NavDisableHighlight = true;
  TabOrder& o = t_order;
  start_frame_if_new(o);
  o.forward = o.backward = false;
  o.want = 0;
  o.want_first = false;
}

void tab_stop_last_item(bool text_field) {
  TabOrder& o = t_order;
  start_frame_if_new(o);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID id = g.LastItemData.ID;
  // A control made a stop twice in a row would pass the focus to itself.
  if (id == 0 || id == o.previous) return;
  if (o.first == 0) o.first = id;
  o.last = id;
  const bool focused = g.NavId == id || g.ActiveId == id;
  if ((o.want != 0 && o.want == id) || (o.want_first && o.first == id)) {
    o.want = 0;
    o.want_first = false;
    focus(id, text_field);
  } else if (o.forward && !o.done && o.passed_focus) {
    o.done = true;
    focus(id, text_field);
  }
  if (focused && !o.passed_focus) {
    o.passed_focus = true;
    if (o.backward && !o.done && o.previous != 0) {
      o.done = true;
      o.want = o.previous;  // already drawn: it takes the focus in the next frame
    }
  }
  o.previous = id;
}

}  // namespace kelvarin::ui
