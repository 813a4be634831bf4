/*
 * Paints the interface's icons, brand gradients, soft shadows and spinner straight into an ImGui
 * draw list, with no image files. Icons are written as strokes in small unit coordinates around a
 * centre, and a Pen scales and moves them into place. Gradients give colours to vertices and let
 * the renderer blend between them; the colours come from brand_color or from the caller. Nothing
 * is kept between calls, so moving shapes take their angle or time as an argument. Coordinates
 * follow the screen, with y growing downward.
 */
#include "kelvarin/ui/foundation/icons.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/gradient_disc.h"

namespace kelvarin::ui {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Maps unit coordinates to the screen: c is where (0, 0) lands and s is the length of one unit.
// Positions and circle radii are scaled by s, but the stroke width and the rounding given to rect
// are used as they are, so a caller who wants scaled corners must multiply them first.
struct Pen {
  ImDrawList* dl;
  ImVec2 c;
  float s;
  ImU32 color;
  float width;
  ImVec2 at(float x, float y) const { return ImVec2(c.x + s * x, c.y + s * y); }
  void polyline(std::initializer_list<ImVec2> pts, bool closed = false) const {
    std::vector<ImVec2> v;
    v.reserve(pts.size());
    for (ImVec2 p : pts) v.push_back(at(p.x, p.y));
    dl->AddPolyline(v.data(), static_cast<int>(v.size()), color, closed ? ImDrawFlags_Closed : 0, width);
  }
  // Draws an open line; a caller who wants a closed shape repeats the first point at the end.
  void points(const std::vector<ImVec2>& unit) const {
    std::vector<ImVec2> v;
    for (ImVec2 p : unit) v.push_back(at(p.x, p.y));
    dl->AddPolyline(v.data(), static_cast<int>(v.size()), color, 0, width);
  }
  void line(float x0, float y0, float x1, float y1) const { dl->AddLine(at(x0, y0), at(x1, y1), color, width); }
  // A segment count of 0 lets ImGui choose one that suits the radius.
  void circle(float x, float y, float r) const { dl->AddCircle(at(x, y), r * s, color, 0, width); }
  void rect(float x0, float y0, float x1, float y1, float rounding) const {
    dl->AddRect(at(x0, y0), at(x1, y1), color, rounding, 0, width);
  }
};

void forward_arrow(const Pen& p) {
  p.polyline({{-0.4f, -0.8f}, {0.5f, 0}, {-0.4f, 0.8f}});
  p.line(0.5f, 0, -1, 0);
}

// The texture coordinate points at the atlas's white pixel, so the vertex colour shows unchanged.
void white_uv_vertex(ImDrawList* dl, ImVec2 pos, ImU32 col) { dl->PrimWriteVtx(pos, dl->_Data->TexUvWhitePixel, col); }

}  // namespace

void paint_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, IconKind kind, ImU32 color) {
  ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  // One unit is 0.32 of the shorter side, 7.68 in a box of 24. The usual range of -1 to 1 then
  // spans about 15.4, which leaves room for the stroke and for the few points beyond 1, such as
  // the flame's tip at -1.15.
  float s = 0.32f * std::min(max.x - min.x, max.y - min.y);
  Pen p{painter, c, s, color, kIconStroke};
  switch (kind) {
    case IconKind::Back:
      p.polyline({{0.4f, -0.8f}, {-0.5f, 0}, {0.4f, 0.8f}});
      p.line(-0.5f, 0, 1, 0);
      break;
    case IconKind::Forward:
    case IconKind::ArrowRight: forward_arrow(p); break;
    case IconKind::Reload: {
      std::vector<ImVec2> arc;
      // 29 points from 0.45 to 5.65 radians, clockwise on screen since y grows downward. About
      // 1.08 radians stay open on the right, where the arrow head goes.
      for (int i = 0; i <= 28; ++i) {
        float a = 0.45f + static_cast<float>(i) * 5.2f / 28.0f;
        arc.emplace_back(std::cos(a), std::sin(a));
      }
      p.points(arc);
      p.polyline({{0.95f, -0.9f}, {0.95f, 0}, {0.15f, 0}});
      break;
    }
    case IconKind::Home:
      p.polyline({{-1, 0}, {0, -1}, {1, 0}});
      // The walls start at (-0.7, -0.3) and (0.7, -0.3), which lie exactly on the two slopes of
      // the roof; move one and the other has to follow.
      p.polyline({{-0.7f, -0.3f},
                  {-0.7f, 0.9f},
                  {-0.2f, 0.9f},
                  {-0.2f, 0.2f},
                  {0.25f, 0.2f},
                  {0.25f, 0.9f},
                  {0.7f, 0.9f},
                  {0.7f, -0.3f}});
      break;
    case IconKind::Search:
      p.circle(-0.15f, -0.15f, 0.75f);
      p.line(0.4f, 0.4f, 1, 1);
      break;
    case IconKind::Shield:
      p.polyline({{0, -1},
                  {0.8f, -0.65f},
                  {0.7f, 0.25f},
                  {0.45f, 0.7f},
                  {0, 1},
                  {-0.45f, 0.7f},
                  {-0.7f, 0.25f},
                  {-0.8f, -0.65f},
                  {0, -1}});
      p.line(0, -0.3f, 0, 0.4f);
      p.line(-0.35f, 0.05f, 0.35f, 0.05f);
      break;
    case IconKind::Clock:
      p.circle(0, 0, 1);
      p.polyline({{0, -0.6f}, {0, 0}, {0.5f, 0.25f}});
      break;
    case IconKind::Download:
      p.polyline({{0, -1}, {0, 0.5f}, {-0.45f, 0}});
      p.polyline({{0, 0.5f}, {0.45f, 0}});
      p.polyline({{-0.85f, 0.8f}, {-0.85f, 1}, {0.85f, 1}, {0.85f, 0.8f}});
      break;
    case IconKind::Key:
      p.circle(0.3f, -0.4f, 0.55f);
      p.polyline({{-0.1f, 0}, {-0.85f, 0.9f}, {-0.45f, 0.9f}, {-0.45f, 0.5f}, {-0.1f, 0.5f}});
      break;
    case IconKind::Puzzle:
      p.polyline({{-0.85f, -0.6f},
                  {-0.2f, -0.6f},
                  {-0.2f, -1},
                  {0.2f, -1},
                  {0.2f, -0.6f},
                  {0.8f, -0.6f},
                  {0.8f, -0.1f},
                  {1.1f, -0.1f},
                  {1.1f, 0.3f},
                  {0.8f, 0.3f},
                  {0.8f, 0.9f},
                  {-0.8f, 0.9f},
                  {-0.8f, 0.3f},
                  {-0.4f, 0.3f},
                  {-0.4f, -0.1f},
                  {-0.85f, -0.1f},
                  {-0.85f, -0.6f}});
      break;
    case IconKind::Gear: {
      p.circle(0, 0, 0.5f);
      std::vector<ImVec2> pts;
      // Steps of 22.5 degrees with the radius switching between 1 and 0.77 make eight teeth. Step
      // 16 lands on step 0 again and closes the outline.
      for (int k = 0; k <= 16; ++k) {
        float a = static_cast<float>(k) * kPi / 8;
        float r = k % 2 == 0 ? 1.0f : 0.77f;
        pts.emplace_back(r * std::cos(a), r * std::sin(a));
      }
      p.points(pts);
      break;
    }
    case IconKind::Plus:
      p.line(-0.8f, 0, 0.8f, 0);
      p.line(0, -0.8f, 0, 0.8f);
      break;
    case IconKind::Close:
      p.line(-0.65f, -0.65f, 0.65f, 0.65f);
      p.line(-0.65f, 0.65f, 0.65f, -0.65f);
      break;
    case IconKind::Star: {
      std::vector<ImVec2> pts;
      // Starts at -90 degrees, straight up, and goes on by 36 degrees: even steps are the five
      // tips, odd ones the notches at 0.45. Step 10 repeats the first tip to close the star.
      for (int k = 0; k <= 10; ++k) {
        float a = -kPi / 2 + static_cast<float>(k) * kPi / 5;
        float r = k % 2 == 0 ? 1.0f : 0.45f;
        pts.emplace_back(r * std::cos(a), r * std::sin(a));
      }
      p.points(pts);
      break;
    }
    case IconKind::Menu:
      for (float y : {-0.65f, 0.0f, 0.65f}) p.line(-0.85f, y, 0.85f, y);
      break;
    case IconKind::Sidebar:
      p.polyline({{-1, -0.85f}, {1, -0.85f}, {1, 0.85f}, {-1, 0.85f}, {-1, -0.85f}});
      p.line(-0.3f, -0.85f, -0.3f, 0.85f);
      break;
    case IconKind::Person:
      p.circle(0, -0.4f, 0.42f);
      p.polyline({{-0.8f, 0.9f}, {-0.7f, 0.4f}, {-0.4f, 0.15f}, {0.4f, 0.15f}, {0.7f, 0.4f}, {0.8f, 0.9f}});
      break;
    case IconKind::Lock:
      p.rect(-0.65f, -0.05f, 0.65f, 0.9f, 2.0f);  // the corner radius does not scale
      p.polyline({{-0.45f, -0.05f}, {-0.45f, -0.6f}, {-0.2f, -0.85f}, {0.2f, -0.85f}, {0.45f, -0.6f}, {0.45f, -0.05f}});
      break;
    case IconKind::Pin:
      p.polyline({{-0.5f, -0.8f}, {0.5f, -0.8f}, {0.4f, 0}, {0.7f, 0.4f}, {-0.7f, 0.4f}, {-0.4f, 0}, {-0.5f, -0.8f}});
      p.line(0, 0.4f, 0, 1);
      break;
    case IconKind::Flame:
      p.polyline({{0.1f, -1.15f},
                  {0.55f, -0.45f},
                  {0.8f, 0.2f},
                  {0.6f, 0.85f},
                  {0, 1.1f},
                  {-0.6f, 0.85f},
                  {-0.8f, 0.2f},
                  {-0.45f, -0.15f},
                  {-0.15f, -0.55f},
                  {0.1f, -1.15f}});
      p.polyline({{0, 0.25f}, {0.28f, 0.65f}, {0, 0.9f}, {-0.28f, 0.65f}, {0, 0.25f}});
      break;
  }
}

// Here x and y are the centre, not a corner. The download kind borrows the toolbar icon in a box
// of the same size and returns early, so its case in the switch below has nothing to do.
void paint_permission_icon(ImDrawList* painter, float x, float y, float size, PermissionIconKind kind, ImU32 color) {
  if (kind == PermissionIconKind::MultipleDownloads) {
    paint_icon(painter, ImVec2(x - size / 2, y - size / 2), ImVec2(x + size / 2, y + size / 2), IconKind::Download,
               color);
    return;
  }
  // These shapes are drawn on a grid 20 units wide, from -10 to 10. Corner radii are multiplied by
  // u because the Pen leaves them unscaled. The stroke is an eleventh of the size but at least
  // 1.5: size 22 gives 2, and size 11 gives 1.5 instead of 1.
  float u = size / 20;
  Pen p{painter, ImVec2(x, y), u, color, std::max(size / 11, 1.5f)};
  switch (kind) {
    case PermissionIconKind::Camera:
      p.rect(-9, -5, 3, 6, 3 * u);
      p.polyline({{5, -1}, {10, -5}, {10, 6}, {5, 2}}, true);
      p.circle(-3, 0.5f, 2.2f);
      break;
    case PermissionIconKind::Microphone:
      p.rect(-3.5f, -9, 3.5f, 1, 3.5f * u);
      p.polyline({{-7, -1}, {-7, 1}, {-4, 5}, {0, 6}, {4, 5}, {7, 1}, {7, -1}});
      p.line(0, 6, 0, 9);
      break;
    case PermissionIconKind::Location:
      p.polyline({{0, 9}, {-5, 2}, {-6.5f, -2}, {-5, -6}, {0, -9}, {5, -6}, {6.5f, -2}, {5, 2}}, true);
      p.circle(0, -2, 2.3f);
      break;
    case PermissionIconKind::Notifications:
      p.polyline({{-7, 5}, {-5, 2}, {-5, -3}, {-2, -7}, {2, -7}, {5, -3}, {5, 2}, {7, 5}, {-7, 5}});
      p.line(-2, 8, 2, 8);
      break;
    case PermissionIconKind::Clipboard:
      p.rect(-6, -7, 6, 9, 2 * u);
      p.rect(-3, -9, 3, -5, 1.5f * u);
      p.line(-3, 0, 3, 0);
      p.line(-3, 4, 3, 4);
      break;
    case PermissionIconKind::MultipleDownloads: break;
  }
}

ImU32 brand_color(float t) {
  // NaN is replaced before clamping, since clamp would let it through to the integer cast. The
  // ends are (92, 36, 206) at 0 and (255, 106, 0) at 1; halfway, fractions are cut off and give
  // (173, 71, 103).
  t = std::clamp(std::isnan(t) ? 0.0f : t, 0.0f, 1.0f);
  auto ch = [](float v) { return static_cast<int>(std::clamp(v, 0.0f, 255.0f)); };
  return IM_COL32(ch(92 + 163 * t), ch(36 + 70 * t), ch(206 - 206 * t), 255);
}

void paint_gradient_rect(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 left, ImU32 right) {
  // ImGui takes the corners clockwise from the upper left, so left stands first and last.
  painter->AddRectFilledMultiColor(min, max, left, right, right, left);
}

void paint_vertical_gradient(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 top, ImU32 bottom) {
  painter->AddRectFilledMultiColor(min, max, top, top, bottom, bottom);
}

// Two solid end caps with a blended rectangle between their centres. For a pill 100 wide and 20
// high the caps sit at 10 and 90, and the blend runs from 10 to 90. The rectangle comes last and
// covers the inner half of each cap, which would otherwise show as a step in colour.
void paint_gradient_pill(ImDrawList* painter, ImVec2 min, ImVec2 max, float a, float b) {
  // A pill no wider than high is a disc: its two end caps would lie on one
  // another and show only the right end's colour.
  if (max.x - min.x <= max.y - min.y) {
    paint_gradient_disc(painter, min, max, a, b);
    return;
  }
  float r = (max.y - min.y) / 2;
  float cy = (min.y + max.y) / 2;
  ImU32 left = brand_color(a), right = brand_color(b);
  painter->AddCircleFilled(ImVec2(min.x + r, cy), r, left);
  painter->AddCircleFilled(ImVec2(max.x - r, cy), r, right);
  paint_gradient_rect(painter, ImVec2(min.x + r, min.y), ImVec2(max.x - r, max.y), left, right);
}

void paint_gradient_ring(ImDrawList* painter, ImVec2 min, ImVec2 max, float rotation) {
  const float R = std::min(max.x - min.x, max.y - min.y) / 2;
  const float inner = 0.52f * R;
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  constexpr int kSteps = 64;
  // The reservation must match what is written below: 65 pairs make 130 vertices, and 64 quads of
  // two triangles make 384 indices. The base index is read after it, because reserving may start a
  // new vertex range, and before the first vertex, because each write advances it.
  painter->PrimReserve(kSteps * 6, (kSteps + 1) * 2);
  const auto base = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
  for (int i = 0; i <= kSteps; ++i) {
    float a = static_cast<float>(i) / kSteps * 2 * kPi;
    // Sine plus cosine runs from -√2 to √2, so t covers 0 to 1 across the ring. It peaks 45
    // degrees past the rotation, at the lower right when that is 0; the rotation turns the colours
    // while the shape stays put.
    float t = (std::sin(a - rotation) + std::cos(a - rotation)) * 0.5f / std::numbers::sqrt2_v<float> + 0.5f;
    ImU32 col = brand_color(std::clamp(t, 0.0f, 1.0f));
    white_uv_vertex(painter, ImVec2(c.x + R * std::cos(a), c.y + R * std::sin(a)), col);
    white_uv_vertex(painter, ImVec2(c.x + inner * std::cos(a), c.y + inner * std::sin(a)), col);
  }
  // Outer vertices have even numbers and inner ones odd. The first quad uses 0, 1, 2 and 1, 3, 2;
  // the last reaches the 65th pair, which lies on the first, so no index has to wrap around.
  for (int i = 1; i <= kSteps; ++i) {
    auto idx = [&](int k) { return static_cast<ImDrawIdx>(base + k); };
    painter->PrimWriteIdx(idx(2 * i - 2));
    painter->PrimWriteIdx(idx(2 * i - 1));
    painter->PrimWriteIdx(idx(2 * i));
    painter->PrimWriteIdx(idx(2 * i - 1));
    painter->PrimWriteIdx(idx(2 * i + 1));
    painter->PrimWriteIdx(idx(2 * i));
  }
}

// Approximates a blur by stacking faint rounded rectangles under the shape. A fully transparent
// colour returns at once, since the minimum alpha of 1 per layer would otherwise leave a visible
// mark.
void paint_shadow(ImDrawList* painter, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow) {
  const int alpha = static_cast<int>((shadow.color >> IM_COL32_A_SHIFT) & 0xFF);
  if (alpha == 0) return;
  ImVec2 a(min.x + shadow.offset.x - shadow.spread, min.y + shadow.offset.y - shadow.spread);
  ImVec2 b(max.x + shadow.offset.x + shadow.spread, max.y + shadow.offset.y + shadow.spread);
  const int layers = std::max(1, static_cast<int>(std::ceil(shadow.blur / 2)));
  const ImU32 rgb = shadow.color & ~IM_COL32_A_MASK;
  // Each layer is a ring of the blur; stacked they fall off outward.
  for (int i = layers; i >= 1; --i) {
    // With a blur of 8 there are 4 layers, growing by 4, 3, 2 and 1, and the ungrown rectangle
    // after the loop is the fifth. An alpha of 100 is shared as 20 each; blended over one another
    // they reach about 85 in the middle and 20 at the rim.
    float grow = shadow.blur * static_cast<float>(i) / static_cast<float>(layers) / 2;
    int layer_alpha = std::max(1, alpha / (layers + 1));
    painter->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                           rgb | (static_cast<ImU32>(layer_alpha) << IM_COL32_A_SHIFT), rounding + grow);
  }
  painter->AddRectFilled(a, b, rgb | (static_cast<ImU32>(std::max(1, alpha / (layers + 1))) << IM_COL32_A_SHIFT),
                         rounding);
}

void paint_spinner(ImDrawList* painter, ImVec2 center, float radius, ImU32 color, double time) {
  // Turns 4 radians a second, one round in about 1.57 seconds. The remainder is taken in double
  // before narrowing to float, as a large running time in float would make the arc jump.
  const float start = static_cast<float>(std::fmod(time * 4.0, 2.0 * std::numbers::pi));
  painter->PathClear();
  painter->PathArcTo(center, radius, start, start + kPi * 1.5f, 24);
  painter->PathStroke(color, 0, std::max(1.5f, radius / 5));
}

}  // namespace kelvarin::ui
