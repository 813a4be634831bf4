// The browser window's layout arithmetic, kept apart from drawing so that
// it can be checked value by value: tab widths, badge letters, the loading
// line's lit share, the address scheme and its tone, and chord matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <imgui.h>

namespace kelvarin::ui {

inline constexpr float kTabHeight = 37.0f;
inline constexpr float kPinnedTabWidth = 46.0f;

// Width of an unpinned tab in a tab area `area_width` wide holding `count`
// tabs (pinned ones included).
float tab_width(float area_width, std::size_t count);
// The close button shows on wide tabs, and on any tab while active or hovered.
bool tab_close_shows(float width, bool active, bool hovered);
// The letter on a tab without a favicon: the host's first character, upper-cased.
std::string tab_badge_letter(std::string_view address);
// The text's first character in upper case (which may be more than one
// character); empty for an empty text.
std::string first_character_upper(std::string_view text);
// Share of the loading line that is lit; 0 when absent.
float loading_lit_share(float progress);
// Bytes of the address's "http://" or "https://" prefix; 0 without one.
std::size_t address_scheme_length(std::string_view text);
// The tone the scheme is coloured in: the connection state while the text is
// still the active tab's address, 0 (plain) once the user changed it.
std::uint8_t address_tone(std::string_view text, std::string_view active_address, std::uint8_t connection_state);
ImU32 scheme_colour(std::uint8_t tone, bool dark_mode);

// The title bar's band and what lies in it.
inline constexpr float kBandHeight = 44.0f;
inline constexpr float kArrowStep = 220.0f;

struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool contains(ImVec2 p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
};

// The tab area of a band at `band` (its width is the window's): it starts
// after the logo and the title and leaves room for the window buttons; while
// the tabs overflow it narrows for the two scroll arrows. `full_right` is
// where it ends without them, so the wheel works over the arrows too.
struct TabArea {
  Rect rect;
  float full_right = 0;
};
TabArea tab_area(ImVec2 band, float width, bool overflows);
// Arrow 0 scrolls left, arrow 1 right.
Rect tab_arrow_rect(const TabArea& area, int index);
bool tab_arrow_enabled(int index, float offset, float max_offset);
// The strip's offset after the frame's arrow click (0 or ±220) and wheel
// amount (px; a wheel turned to scroll a page down is negative and moves
// the strip right), kept within 0 … max.
float scrolled_strip_offset(float offset, float max_offset, float arrow, float wheel);
// The strip brings the active tab into view when the active tab or the
// number of tabs changed since the last frame (and on the first frame).
bool strip_scrolls_into_view(std::optional<std::uint64_t> seen_active, std::size_t seen_count, std::uint64_t active,
                             std::size_t count);
// Window button k (0 minimise, 1 maximise or restore, 2 close).
Rect window_button_rect(ImVec2 band, float width, int k);

// The loading line: a path along the band's foot that rises around the
// active tab (`tab`: its left, visible top, right and bottom), and the lit
// pieces of it for a loading fraction, each with its place on the brand
// gradient.
std::vector<ImVec2> loading_line_path(ImVec2 band, float width, std::optional<Rect> tab);
struct LitPiece {
  ImVec2 from, to;
  float t = 0;
};
std::vector<LitPiece> loading_line_lit(const std::vector<ImVec2>& path, float progress);

struct Chord {
  bool shift = false;
  bool alt = false;
};
struct HeldModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};
// Ctrl must be held, and each modifier the chord names; extra modifiers do
// not spoil the match, so AltGr (Ctrl+Alt) typing still reaches Ctrl+W.
bool chord_matches(Chord chord, HeldModifiers held);

}  // namespace kelvarin::ui
