// One view's input and its frames into textures, for every place a page is shown.
#include "frame/view_frames.h"

#include <limits>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/window/window_panels.h"
#include "common/ui_names.h"
#include "frame/page_input.h"

namespace kelvarin::app {

float pixels_per_point() {
  const float s = ImGui::GetIO().DisplayFramebufferScale.x;
  return s > 0 ? s : 1.0f;
}

bool window_field_has_keyboard() { return ImGui::GetCurrentContext()->WantTextInputNextFrame == 1; }

std::uint32_t to_pixels(float points, float ppp) {
  const double v = static_cast<double>(points) * ppp;
  if (!(v > 0)) return 0;
  if (v > 4294967040.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

void pump_view(BrowserApp& app, FrameContext& frame, std::uint64_t key, PageRect r, engine::LayerId layer,
               bool& focus) {
  if (!frame.shell) return;
  pump_view(app, frame, frame.shell->events(), key, r, layer, focus);
}

void pump_view(BrowserApp& app, FrameContext& frame, std::span<const ui::InputEvent> events, std::uint64_t key,
               PageRect r, engine::LayerId layer, bool& focus) {
  engine::WindowInput input;
  input.events = page_input_events(events);
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMousePosValid(&io.MousePos)) input.latest_pointer = std::make_pair(io.MousePos.x, io.MousePos.y);
  // What the toolkit has under the pointer (a menu, a prompt) is topmost;
  // the view gets the pointer only where its own layer is hovered.
  const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
  const ImGuiID hovered_id = hovered ? hovered->ID : 0;
  input.layer_at = [hovered_id, layer](float, float) -> std::optional<engine::LayerId> {
    if (hovered_id == 0) return std::nullopt;
    if (hovered_id == layer.id) return layer;
    return engine::LayerId{layer.order + 1, hovered_id};
  };
  // A modal card (the login-password question above all) has the keyboard
  // to itself: what is typed there must never reach a page.
  input.widget_has_keyboard_focus = window_field_has_keyboard() || modal_dialog_open(app.ui);
  input.now = frame.now;
  engine::pump_engine_input(*app.engine, key, input, engine::PageArea{r.left, r.top, r.right, r.bottom}, layer, focus);
}

bool read_back_into(BrowserApp& app, std::uint64_t key, float width, float height, const std::string& name,
                    std::optional<ImTextureID>& texture,
                    const std::function<void(std::span<const std::uint8_t>)>& look) {
  const float ppp = pixels_per_point();
  if (!engine::read_back_frame_into(*app.engine, key, to_pixels(width, ppp), to_pixels(height, ppp), ppp,
                                    app.window.frame_buffer))
    return false;
  // The view's own pixels, lent: uploaded as they are, then given back.
  ui::TextureStore& store = ui::texture_store();
  const auto w = static_cast<std::uint32_t>(app.window.frame_buffer.width);
  const auto h = static_cast<std::uint32_t>(app.window.frame_buffer.height);
  // Only the part the page painted over goes up (a typed glyph, not 5 MB);
  // the window then presents only where that part shows.
  const engine::FrameRect& c = app.window.frame_buffer.changed;
  const ui::TexturePart part{static_cast<std::uint32_t>(c.x), static_cast<std::uint32_t>(c.y),
                             static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height)};
  if (!texture || !store.update_part(*texture, w, h, app.window.frame_buffer.pixels, ui::PixelFormat::Rgba, part)) {
    if (ImTextureID id = store.create(name, w, h, app.window.frame_buffer.pixels, ui::PixelFormat::Rgba)) {
      if (texture) app.window.textures_to_free.push_back(*texture);
      texture = id;
    }
  }
  if (look) look(app.window.frame_buffer.pixels);
  engine::give_back_frame(*app.engine, key, app.window.frame_buffer);
  return true;
}

}  // namespace kelvarin::app
