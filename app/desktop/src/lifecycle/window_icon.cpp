/*
 * Draws a 64 x 64 RGBA ring by computing colour and coverage from each pixel centre's offset to
 * the middle, so no image file is needed.
 */
#include "lifecycle/window_icon.h"

#include <algorithm>
#include <cmath>

namespace kelvarin::app {

std::vector<std::uint8_t> window_icon_pixels() {
  std::vector<std::uint8_t> rgba(kIconSize * kIconSize * 4);
  auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  auto channel = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
  for (int j = 0; j < kIconSize; ++j) {
    for (int k = 0; k < kIconSize; ++k) {
      const float y = static_cast<float>(j) + 0.5f - 32.0f;
      const float x = static_cast<float>(k) + 0.5f - 32.0f;
      const float d = std::sqrt(x * x + y * y);
      // Projects the pixel's direction on the down-right diagonal: 0 at top left (92, 36, 206), 1
      // at bottom right (255, 106, 0).
      const float t = clamp01((x + y) * 0.5f / (std::max(d, 1.0f) * 1.4142135f) + 0.5f);
      std::uint8_t* p = &rgba[static_cast<std::size_t>(j * kIconSize + k) * 4];
      p[0] = channel(92.0f + 163.0f * t);
      p[1] = channel(36.0f + 70.0f * t);
      p[2] = channel(206.0f - 206.0f * t);
      // Opaque for d from 17 to 30, fading over one pixel to nothing at 16 and 31.
      p[3] = channel(255.0f * clamp01(d - 16.0f) * clamp01(31.0f - d));
    }
  }
  return rgba;
}

}  // namespace kelvarin::app
