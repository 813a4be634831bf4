#pragma once
// Presenting less. A frame whose toolkit drawing is the one the window
// shows already needs no present at all; one that differs from it only
// where a texture changed (a page's new picture under the same menus and
// bars) needs only that rectangle drawn and copied to the screen. With the
// software rasteriser a whole 1440 x 920 frame costs tens of milliseconds
// at load, the rectangle of a typed glyph well under one.
//
// Pure functions over the toolkit's draw data; the window shell draws and
// presents. UI thread.

#include <cstdint>
#include <span>
#include <vector>

#include <imgui.h>

namespace kelvarin::ui {

// Framebuffer pixels, rows counted from the top: [x0, x1) x [y0, y1).
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  std::int64_t area() const { return empty() ? 0 : std::int64_t(x1 - x0) * (y1 - y0); }
};
// The box around both; an empty box adds nothing.
PixelBox united(PixelBox a, PixelBox b);
PixelBox intersected(PixelBox a, PixelBox b);

// A texture's pixels changed inside [u0, u1) x [v0, v1) of its texture
// coordinates (the whole texture is 0..1).
struct TextureChange {
  ImTextureID texture = nullptr;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// The toolkit's drawing of the frame last presented, kept to tell whether
// the next one draws the same: every vertex, index and command, the
// display and the framebuffer size.
class DrawingRecord {
 public:
  // Keeps this frame's drawing; true when it is the one kept before. A
  // frame with a callback of its own in the draw lists is never the same.
  bool replace(const ImDrawData& data, int fb_width, int fb_height);
  void forget() { kept_ = false; }

 private:
  bool kept_ = false;
  std::vector<std::uint8_t> bytes_, scratch_;
};

// Where on the screen the frame's commands show the changed parts of their
// textures: the box around every triangle's share of them, in framebuffer
// pixels, with a pixel of margin for filtering and rounding.
PixelBox changed_on_screen(const ImDrawData& data, int fb_width, int fb_height, std::span<const TextureChange> changes);

// Clips every command to `box` as the renderer rounds its clip rectangles,
// so that drawing the frame changes exactly the pixels of `box` that the
// whole frame would, and nothing else.
void clip_commands_to(ImDrawData& data, PixelBox box);

enum class PresentKind : std::uint8_t { Nothing, Part, Whole };
struct PresentPlan {
  PresentKind kind = PresentKind::Whole;
  PixelBox box;  // Part: what to draw and copy
};
// A part larger than this share of the window goes out whole: drawing and
// copying it is no cheaper than a swap.
inline constexpr double kLargestPart = 0.6;
PresentPlan plan_present(bool same_drawing, bool whole_asked, PixelBox changed, int fb_width, int fb_height);

}  // namespace kelvarin::ui
