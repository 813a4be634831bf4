// The brand-gradient disc, as one triangle fan whose vertices take the
// gradient's colour at their own x, so the blend runs straight across.

#include "kelvarin/ui/foundation/gradient_disc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/icons.h"

namespace kelvarin::ui {

void paint_gradient_disc(ImDrawList* d, ImVec2 min, ImVec2 max, float left_t, float right_t) {
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  const float r = std::min(max.x - min.x, max.y - min.y) / 2;
  if (r <= 0) return;
  constexpr int kSides = 48;
  auto colour = [&](float x) { return brand_color(left_t + (right_t - left_t) * ((x - (c.x - r)) / (2 * r))); };
  const ImVec2 uv = d->_Data->TexUvWhitePixel;
  d->PrimReserve(kSides * 3, kSides + 1);
  const auto first = static_cast<ImDrawIdx>(d->_VtxCurrentIdx);
  d->PrimWriteVtx(c, uv, colour(c.x));
  for (int i = 0; i < kSides; ++i) {
    const double a = 2 * std::numbers::pi * i / kSides;
    const ImVec2 p(c.x + r * static_cast<float>(std::cos(a)), c.y + r * static_cast<float>(std::sin(a)));
    d->PrimWriteVtx(p, uv, colour(p.x));
  }
  for (int i = 0; i < kSides; ++i) {
    d->PrimWriteIdx(first);
    d->PrimWriteIdx(static_cast<ImDrawIdx>(first + 1 + i));
    d->PrimWriteIdx(static_cast<ImDrawIdx>(first + 1 + (i + 1) % kSides));
  }
}

}  // namespace kelvarin::ui
