// The browser window's layout arithmetic, kept apart from drawing so that
// it can be checked value by value: tab widths, badge letters, the loading
// line's lit share, the address scheme and its tone, and chord matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
