// The 18 built-in home page backgrounds: ids as stored in the
// `home_background` setting, captions for the settings grid, and the
// pictures (progressive JPEG) and thumbnails (baseline JPEG, 360 px wide)
// built into the program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelvarin::ui {

struct Wallpaper {
  std::string_view id;
  std::string_view title;
  std::span<const unsigned char> picture;
  std::span<const unsigned char> thumbnail;
  std::uint32_t width, height;  // of the picture
  std::uint32_t thumbnail_height;
};

// In table order; the first is the default background.
std::span<const Wallpaper> wallpapers();
// The wallpaper whose id is exactly `id`.
const Wallpaper* find_wallpaper(std::string_view id);

}  // namespace kelvarin::ui
