// Pieces the history, bookmarks and passwords pages share: the rounded
// search box, the count line, the empty card and the site row with its
// letter circle and hover "Remove" pill.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvarin/ui/pages/internal_page.h"

namespace kelvarin::ui {

// "{}" marks: the count, then "" for exactly one and "s" otherwise.
std::string count_line(std::string_view format, std::size_t n);

// A 330 x 36 box with the magnifier and a frameless field on `text`.
void search_field_box(const PagePalette& palette, std::string& text, const char* id, std::string_view hint);

// A box as wide as the column with a centred strong title and a grey line.
void empty_card(const PagePalette& palette, float width, std::string_view title, std::string_view body);

struct SiteRowLook {
  float height;
  float badge_radius;
  float badge_x;  // from the row's left edge
  float text_x;   // from the row's left edge
  float title_size;
  float title_dy;   // the title's centre above the middle line
  float detail_dy;  // the detail's centre below it
  float letter_size;
};
inline constexpr SiteRowLook kHistoryRow{56, 16, 30, 54, 14, 9, 10, 14};
inline constexpr SiteRowLook kBookmarkRow{60, 18, 32, 58, 14.5f, 10, 11, 15};

enum class RowAction : std::uint8_t { None, Open, Remove };

// One row: `kind` and `id` name its two click areas (kind and kind + "-rm").
// The title shows the host when empty; the circle takes the host's colour
// and the first letter of the title or host.
RowAction site_row(const PagePalette& palette, float width, const SiteRowLook& look, std::string_view kind,
                   std::int64_t id, std::string_view title, std::string_view url, std::string_view detail);

}  // namespace kelvarin::ui
