// The window's icon: the brand ring, drawn pixel by pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvarin::app {

inline constexpr int kIconSize = 64;
// 64 x 64 RGBA, rows top to bottom.
std::vector<std::uint8_t> window_icon_pixels();

}  // namespace kelvarin::app
