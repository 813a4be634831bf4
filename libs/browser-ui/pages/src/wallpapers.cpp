// The wallpaper table (see wallpapers.h); the bytes come from the build.
#include "kelvarin/ui/pages/wallpapers.h"

namespace kelvarin::ui {
namespace detail {
// Joins two tables of 18 entries, the descriptions in kRows and the image bytes in
// kWallpaperBytes, into one table of Wallpaper. Only the position links them, so an entry added,
// removed or moved in one must change in the other too.
struct WallpaperBytes {
  std::span<const unsigned char> picture, thumbnail;
};
extern const std::array<WallpaperBytes, 18> kWallpaperBytes;
}  // namespace detail

namespace {

struct Row {
  std::string_view id, title;
  std::uint32_t width, height, thumbnail_height;
};

// The thumbnail heights fit a width of 360: 1275 * 360 / 1920 is 239.06, stored as 239.
constexpr std::array<Row, 18> kRows = {{
    {"alpine-lake", "Alpine lake", 1600, 1067, 240},
    {"mountain-wilderness", "Wilderness", 1920, 1275, 239},
    {"green-mountains", "Green mountains", 1920, 1255, 235},
    {"mountain-lake", "Mountain lake", 1920, 1280, 240},
    {"marmolada", "Snow peaks", 1920, 1281, 240},
    {"mountain-clouds", "Misty hills", 1920, 1446, 271},
    {"greek-lake", "Valley lake", 1920, 1280, 240},
    {"sunset-sky", "Sunset sky", 1920, 1280, 240},
    {"island-sunset", "Golden hour", 1920, 1280, 240},
    {"norway-sunset", "Dusk harbour", 1920, 1280, 240},
    {"margarita-bay", "Palm sunset", 1920, 1275, 239},
    {"blue-ocean", "Blue shore", 1920, 1280, 240},
    {"ocean-cliffs", "Ocean cliffs", 1920, 1280, 240},
    {"pine-fog", "Pine fog", 1920, 1440, 270},
    {"spruce-forest", "Spruce forest", 1920, 1440, 270},
    {"lake-ontario", "Lake shore", 1920, 1280, 240},
    {"minnewanka", "Mountain harbour", 1920, 1440, 270},
    {"beech-ferns", "Fern forest", 1920, 1280, 240},
}};

std::array<Wallpaper, 18> build() {
  std::array<Wallpaper, 18> out{};
  for (std::size_t i = 0; i < kRows.size(); ++i)
    out[i] = {kRows[i].id,    kRows[i].title,  detail::kWallpaperBytes[i].picture, detail::kWallpaperBytes[i].thumbnail,
              kRows[i].width, kRows[i].height, kRows[i].thumbnail_height};
  return out;
}

}  // namespace

// Built on the first call and kept until the program ends, so spans and pointers into it stay
// valid.
std::span<const Wallpaper> wallpapers() {
  static const std::array<Wallpaper, 18> table = build();
  return table;
}

// Compares the id exactly, including case, and gives null for an unknown one.
const Wallpaper* find_wallpaper(std::string_view id) {
  for (const Wallpaper& w : wallpapers())
    if (w.id == id) return &w;
  return nullptr;
}

}  // namespace kelvarin::ui
