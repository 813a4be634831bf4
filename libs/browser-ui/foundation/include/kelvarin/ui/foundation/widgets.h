#pragma once
// The foundation room of the UI library: what every screen draws with
// (style, widgets, icons and painters, translation and shaped text, the
// window shell and the accessibility bridge). It includes no other room.
//
// The small widgets every screen shares: chips, the gradient button, icon
// buttons, switches and menu rows. Each takes an exact rectangle of the
// layout, senses clicks there, paints itself and reports the click. Texts go
// through translation (and the shaped road for complex scripts).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"

namespace kelvarin::ui {

// The five colours of the window's theme that screens hand to the widgets.
struct ThemeColors {
  ImU32 surface;
  ImU32 text;
  ImU32 hover;
  ImU32 subtle;
  ImU32 line;
};
ThemeColors theme_colors(bool dark_mode);

enum class ChipStyle : std::uint8_t { Accent = 0, Theme = 1, Danger = 2 };

inline constexpr ImU32 kAccent = IM_COL32(98, 40, 214, 255);
inline constexpr ImU32 kAccentHovered = IM_COL32(116, 46, 175, 255);
inline constexpr ImU32 kDanger = IM_COL32(214, 36, 36, 255);
inline constexpr ImU32 kMutedText = IM_COL32(94, 111, 150, 255);
inline constexpr ImU32 kIconButtonHover = IM_COL32(60, 115, 245, 20);
inline constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);

bool chip_button(const ThemeColors& colors, std::string_view text, ChipStyle style);
bool gradient_button(std::string_view text);
// The tooltip is shown as given, untranslated.
Response icon_button(IconKind kind, std::string_view tooltip);
// The last item's tooltip, shown as given once the pointer rested on it,
// like the icon buttons' own.
void item_tooltip(bool hovered, std::string_view tooltip);
// A switch has no text of its own: callers that show a caption beside it
// pass that caption as the switch's name for assistive tools.
bool toggle_switch(ImU32 off_color, bool& value, std::string_view accessible_name = {});
bool menu_item(ImU32 text_color, ImU32 hover_color, IconKind kind, std::string_view label, std::string_view shortcut);
bool menu_toggle_row(const ThemeColors& colors, std::string_view label, bool& value);
void menu_separator(const ThemeColors& colors);
// A one-line field over `text` (its first 2,047 bytes), `width` wide, named
// for assistive tools; true when an edit changed the text this frame.
bool text_field(const char* id, std::string& text, const char* hint, float width, std::string_view accessible_name);

// A control a screen paints itself (a title-bar button, a tab, a tile): the
// next `size` of the layout senses clicks, takes the keyboard focus with Tab
// and Enter or Space like the widgets above, and is described to assistive
// tools with the role, the name as shown and the state; their press is a
// click. Paint it into the returned rectangle.
Response interactive_rect(std::string_view id, ImVec2 size, AccessRole role, std::string_view name,
                          AccessState state = {});

// True when the row belongs in the password list for a search text that the
// caller has already lower-cased (empty matches every row).
bool password_row_matches(std::string_view origin, std::string_view username, std::string_view search_lower);

// Advances `it` to the next row whose `origin` or `username` (lower-cased)
// contains the search text and returns it; nullopt at the end.
template <typename It>
auto next_matching_row(It& it, It end, std::string_view search_lower) -> std::optional<std::decay_t<decltype(*it)>> {
  while (it != end) {
    const auto& row = *it;
    ++it;
    if (password_row_matches(row.origin, row.username, search_lower)) return row;
  }
  return std::nullopt;
}

}  // namespace kelvarin::ui
