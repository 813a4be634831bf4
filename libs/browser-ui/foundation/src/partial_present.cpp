// Presenting less: which frames need no present, which only a rectangle,
// and the toolkit's commands clipped to that rectangle.
#include "partial_present.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvarin::ui {
namespace {

void put_bytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}

template <class T>
void put(std::vector<std::uint8_t>& out, const T& value) {
  put_bytes(out, &value, sizeof value);
}

// Texture coordinates of a triangle's corner as the renderer interpolates them.
struct Corner {
  float x, y, u, v;
};

PixelBox outer_pixels(float x0, float y0, float x1, float y1, int margin) {
  return PixelBox{static_cast<int>(std::floor(x0)) - margin, static_cast<int>(std::floor(y0)) - margin,
                  static_cast<int>(std::ceil(x1)) + margin, static_cast<int>(std::ceil(y1)) + margin};
}

// The screen box of the triangle's points whose texture coordinates fall
// in [u0, u1) x [v0, v1): the four corners of that rectangle (cut to the
// triangle's own coordinates) mapped by the triangle's affine map, boxed,
// and kept inside the triangle's box. A triangle of one texel (a solid fill)
// or one that does not reach the rectangle gives its whole box or nothing.
bool share_of(const Corner (&c)[3], const TextureChange& change, float out[4]) {
  const float umin = std::min({c[0].u, c[1].u, c[2].u}), umax = std::max({c[0].u, c[1].u, c[2].u});
  const float vmin = std::min({c[0].v, c[1].v, c[2].v}), vmax = std::max({c[0].v, c[1].v, c[2].v});
  if (umax < change.u0 || umin > change.u1 || vmax < change.v0 || vmin > change.v1) return false;
  const float xmin = std::min({c[0].x, c[1].x, c[2].x}), xmax = std::max({c[0].x, c[1].x, c[2].x});
  const float ymin = std::min({c[0].y, c[1].y, c[2].y}), ymax = std::max({c[0].y, c[1].y, c[2].y});
  out[0] = xmin, out[1] = ymin, out[2] = xmax, out[3] = ymax;
  const double du1 = c[1].u - c[0].u, dv1 = c[1].v - c[0].v, du2 = c[2].u - c[0].u, dv2 = c[2].v - c[0].v;
  const double det = du1 * dv2 - du2 * dv1;
  if (std::abs(det) < 1e-14) return true;
  // Screen point = corner 0 + dx/d(u,v) * ((u, v) - corner 0's).
  const double dx1 = c[1].x - c[0].x, dy1 = c[1].y - c[0].y, dx2 = c[2].x - c[0].x, dy2 = c[2].y - c[0].y;
  const double xu = (dx1 * dv2 - dx2 * dv1) / det, xv = (dx2 * du1 - dx1 * du2) / det;
  const double yu = (dy1 * dv2 - dy2 * dv1) / det, yv = (dy2 * du1 - dy1 * du2) / det;
  const double us[2] = {std::max(change.u0, umin), std::min(change.u1, umax)};
  const double vs[2] = {std::max(change.v0, vmin), std::min(change.v1, vmax)};
  double bx0 = 1e30, by0 = 1e30, bx1 = -1e30, by1 = -1e30;
  for (double u : us)
    for (double v : vs) {
      const double x = c[0].x + xu * (u - c[0].u) + xv * (v - c[0].v);
      const double y = c[0].y + yu * (u - c[0].u) + yv * (v - c[0].v);
      bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1 = std::max(by1, y);
    }
  out[0] = std::max(out[0], static_cast<float>(bx0));
  out[1] = std::max(out[1], static_cast<float>(by0));
  out[2] = std::min(out[2], static_cast<float>(bx1));
  out[3] = std::min(out[3], static_cast<float>(by1));
  return out[0] <= out[2] && out[1] <= out[3];
}

}  // namespace

PixelBox united(PixelBox a, PixelBox b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return PixelBox{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

PixelBox intersected(PixelBox a, PixelBox b) {
  PixelBox r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r.empty() ? PixelBox{} : r;
}

bool DrawingRecord::replace(const ImDrawData& data, int fb_width, int fb_height) {
  std::vector<std::uint8_t>& out = scratch_;
  out.clear();
  bool callback = false;
  put(out, fb_width);
  put(out, fb_height);
  put(out, data.DisplayPos);
  put(out, data.DisplaySize);
  put(out, data.FramebufferScale);
  put(out, data.CmdListsCount);
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList* list = data.CmdLists[n];
    put(out, list->VtxBuffer.Size);
    put(out, list->IdxBuffer.Size);
    put(out, list->CmdBuffer.Size);
    put_bytes(out, list->VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<std::size_t>(list->VtxBuffer.Size));
    put_bytes(out, list->IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(list->IdxBuffer.Size));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      put(out, cmd.ClipRect);
      put(out, cmd.TextureId);
      put(out, cmd.VtxOffset);
      put(out, cmd.IdxOffset);
      put(out, cmd.ElemCount);
      callback = callback || cmd.UserCallback != nullptr;
    }
  }
  const bool same = kept_ && !callback && out == bytes_;
  std::swap(bytes_, scratch_);
  kept_ = true;
  return same;
}

PixelBox changed_on_screen(const ImDrawData& data, int fb_width, int fb_height,
                           std::span<const TextureChange> changes) {
  PixelBox changed;
  if (changes.empty()) return changed;
  const PixelBox screen{0, 0, fb_width, fb_height};
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList* list = data.CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;
      bool drawn = false;
      for (const TextureChange& c : changes) drawn = drawn || c.texture == cmd.TextureId;
      if (!drawn) continue;
      const PixelBox clip =
          intersected(screen, outer_pixels((cmd.ClipRect.x - off.x) * scale.x, (cmd.ClipRect.y - off.y) * scale.y,
                                           (cmd.ClipRect.z - off.x) * scale.x, (cmd.ClipRect.w - off.y) * scale.y, 0));
      if (clip.empty()) continue;
      for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
        Corner corner[3];
        for (int k = 0; k < 3; ++k) {
          const ImDrawIdx index = list->IdxBuffer.Data[cmd.IdxOffset + i + static_cast<unsigned>(k)];
          const ImDrawVert& v = list->VtxBuffer.Data[cmd.VtxOffset + index];
          corner[k] = Corner{(v.pos.x - off.x) * scale.x, (v.pos.y - off.y) * scale.y, v.uv.x, v.uv.y};
        }
        for (const TextureChange& c : changes) {
          float b[4];
          if (c.texture != cmd.TextureId || !share_of(corner, c, b)) continue;
          changed = united(changed, intersected(clip, outer_pixels(b[0], b[1], b[2], b[3], 1)));
        }
      }
    }
  }
  return intersected(changed, screen);
}

void clip_commands_to(ImDrawData& data, PixelBox box) {
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  // The renderer's own framebuffer height, as it flips rows with it.
  const int fb_height = static_cast<int>(data.DisplaySize.y * scale.y);
  for (int n = 0; n < data.CmdListsCount; ++n) {
    for (ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer) {
      if (cmd.UserCallback) continue;
      // The scissor the renderer sets for the command (rows from the bottom
      // there), in whole pixels as it truncates them.
      const float min_x = (cmd.ClipRect.x - off.x) * scale.x, min_y = (cmd.ClipRect.y - off.y) * scale.y;
      const float max_x = (cmd.ClipRect.z - off.x) * scale.x, max_y = (cmd.ClipRect.w - off.y) * scale.y;
      PixelBox cut;
      if (max_x > min_x && max_y > min_y) {
        const int x = static_cast<int>(min_x), w = static_cast<int>(max_x - min_x);
        const int gl_y = static_cast<int>(static_cast<float>(fb_height) - max_y), h = static_cast<int>(max_y - min_y);
        cut = intersected(PixelBox{x, fb_height - gl_y - h, x + w, fb_height - gl_y}, box);
      }
      if (cut.empty()) {
        cmd.ClipRect = ImVec4(off.x, off.y, off.x, off.y);  // the renderer skips it
        continue;
      }
      // Values that truncate back to exactly the cut: a quarter pixel
      // inside each whole-pixel edge.
      const float x0 = static_cast<float>(cut.x0) + 0.5f, x1 = static_cast<float>(cut.x1) + 0.75f;
      const float y1 = static_cast<float>(cut.y1) - 0.25f, y0 = static_cast<float>(cut.y0) - 0.5f;
      cmd.ClipRect = ImVec4(x0 / scale.x + off.x, y0 / scale.y + off.y, x1 / scale.x + off.x, y1 / scale.y + off.y);
    }
  }
}

PresentPlan plan_present(bool same_drawing, bool whole_asked, PixelBox changed, int fb_width, int fb_height) {
  if (whole_asked || !same_drawing) return {};
  if (changed.empty()) return PresentPlan{PresentKind::Nothing, {}};
  const double window = static_cast<double>(fb_width) * static_cast<double>(fb_height);
  if (static_cast<double>(changed.area()) > kLargestPart * window) return {};
  return PresentPlan{PresentKind::Part, changed};
}

}  // namespace kelvarin::ui
