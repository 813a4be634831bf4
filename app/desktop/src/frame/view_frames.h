// What the page area, the extension popup and popup windows share: one
// view's input for the frame and its newest frame into a GUI texture.
// UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "frame/application.h"
#include "kelvarin/engine/input.h"

namespace kelvarin::app {

float pixels_per_point();

// Whether a field of the window has the keyboard in this frame, as its
// widgets drawn so far say. The toolkit's WantTextInput tells of the frame
// before: a field left with Escape in the frame a click gave the page the
// keyboard would take it back from the page in the next.
bool window_field_has_keyboard();
// Points to physical pixels, truncated; negative and NaN give 0, the top saturates.
std::uint32_t to_pixels(float points, float ppp);
// The frame's input for the view under `key`, which lies at `area` on
// `layer`; nothing without a window shell.
void pump_view(BrowserApp& app, FrameContext& frame, std::uint64_t key, PageRect area, engine::LayerId layer,
               bool& focus);
// The same with the input of a window of its own (a popup window), whose
// toolkit context is current.
void pump_view(BrowserApp& app, FrameContext& frame, std::span<const ui::InputEvent> events, std::uint64_t key,
               PageRect area, engine::LayerId layer, bool& focus);
// The view's newest frame for a size in points into `texture` (created
// under `name` when absent); false when no new frame came. `look` sees the
// frame's RGBA pixels while they are at hand.
bool read_back_into(BrowserApp& app, std::uint64_t key, float width, float height, const std::string& name,
                    std::optional<ImTextureID>& texture,
                    const std::function<void(std::span<const std::uint8_t>)>& look = {});

}  // namespace kelvarin::app
