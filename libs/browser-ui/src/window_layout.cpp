// Layout arithmetic of the browser window (see window_layout.h).
#include "kelvarin/ui/window_layout.h"

#include <algorithm>

#include <unicode/unistr.h>

namespace kelvarin::ui {

// Takes 44 off the area, shares the rest equally and holds the result between 96 and 210. An area
// of 1000 with 5 tabs gives 191.2; with 20 tabs the share of 47.8 is raised to 96, so the tabs
// together are wider than the area. A count of 0 is treated as 1 to avoid dividing by zero.
float tab_width(float area_width, std::size_t count) {
  const float n = static_cast<float>(std::max<std::size_t>(count, 1));
  return std::min(std::max((area_width - 44.0f) / n, 96.0f), 210.0f);
}

bool tab_close_shows(float width, bool active, bool hovered) { return width > 130.0f || active || hovered; }

std::string tab_badge_letter(std::string_view address) {
  std::string_view host = address;
  // Only the first character of what remains is used, so a path or port left on the host does no
  // harm.
  if (auto at = host.find("://"); at != std::string_view::npos) {
    host = host.substr(at + 3);
    if (auto second = host.find("://"); second != std::string_view::npos) host = host.substr(0, second);
  }
  while (host.starts_with("www.")) host.remove_prefix(4);
  if (host.empty()) return "\xE2\x80\xA2";
  return first_character_upper(host);
}

std::string first_character_upper(std::string_view text) {
  if (text.empty()) return {};
  icu::UnicodeString whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Reads a whole code point, so a character outside the 16-bit range isn't cut in half.
  // Upper-casing can lengthen it: "ß" becomes "SS".
  icu::UnicodeString first(whole.char32At(0));
  first.toUpper();
  std::string out;
  first.toUTF8String(out);
  return out;
}

float loading_lit_share(float progress) { return 0.02f + 0.98f * std::clamp(progress, 0.0f, 1.0f); }

std::size_t address_scheme_length(std::string_view text) {
  if (text.size() > 7 && text.starts_with("https://")) return 8;
  if (text.starts_with("http://")) return 7;
  return 0;
}

std::uint8_t address_tone(std::string_view text, std::string_view active_address, std::uint8_t connection_state) {
  return text == active_address ? connection_state : 0;
}

ImU32 scheme_colour(std::uint8_t tone, bool dark_mode) {
  switch (tone) {
    case 2: return dark_mode ? IM_COL32(250, 204, 21, 255) : IM_COL32(190, 126, 0, 255);
    case 3: return dark_mode ? IM_COL32(248, 113, 113, 255) : IM_COL32(214, 36, 36, 255);
    default: return dark_mode ? IM_COL32(74, 222, 128, 255) : IM_COL32(18, 140, 70, 255);
  }
}

// Extra held modifiers don't prevent a match: Ctrl+Shift also satisfies a chord that asks for
// neither Shift nor Alt. A caller with both variants on one key has to test the stricter one
// first.
bool chord_matches(Chord chord, HeldModifiers held) {
  return held.ctrl && (!chord.shift || held.shift) && (!chord.alt || held.alt);
}

}  // namespace kelvarin::ui
