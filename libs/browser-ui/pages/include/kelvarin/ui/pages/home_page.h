// The new-tab home page: its background (a wallpaper, the own picture, a
// colour or the gradient) under a tint, the mark and heading, the badge,
// the search box, the shortcut tiles, three cards and the recent sites.
// Drawn anew every frame on the UI thread; acts only by pushing commands
// and opening the shortcut editor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/foundation/picture_codec.h"

namespace kelvarin::ui {

// The opaque colour of a "color:" value; none (the gradient) for any
// other value or a rest that is not a 32-bit hexadecimal number.
std::optional<ImU32> home_background_colour(std::string_view value);
// Top and bottom alphas of the tint for `home_dim` (clamped to 0..1).
std::pair<int, int> home_tint_alphas(float dim);

// The picture bytes of a background value: a wallpaper's, or for "custom"
// the own picture's file, read only when it is a JPEG whose header says at
// most 2560 x 1600 (and the file is no larger than such a picture can be).
std::optional<std::string> home_background_bytes(std::string_view value,
                                                 const std::optional<std::filesystem::path>& profile_folder);
std::optional<RgbaImage> decode_home_background(std::string_view value,
                                                const std::optional<std::filesystem::path>& profile_folder);

// Texture coordinates that make a w x h picture cover a W x H area, centred.
struct CoverUv {
  ImVec2 min, max;
};
CoverUv cover_uv(float area_w, float area_h, float w, float h);

// The tiles' pitch and the first tile's centre x for n shortcuts (at most
// six shown) on a page of width W around Cx.
struct TileRow {
  float pitch = 0;
  float first_x = 0;
};
TileRow home_tile_row(float width, float centre_x, std::size_t shortcuts);
float home_search_width(float width);
float home_card_width(float width);

// The glyph and its colour shown on a tile without an icon.
struct TileGlyph {
  std::string glyph;
  ImU32 colour = 0;
};
TileGlyph shortcut_glyph(std::string_view name);

// The first n characters (Unicode scalar values) of a text.
std::string first_characters(std::string_view text, std::size_t n);

}  // namespace kelvarin::ui

namespace kelvarin::ui {

// `blocked_requests`: the active tab's blocked-request counter this frame.
void draw_home_page(PageContext& page, ImVec2 min, ImVec2 max, std::uint64_t blocked_requests);

}  // namespace kelvarin::ui
