// Layout arithmetic of the browser window (see window_layout.h).
#include "kelvarin/ui/window/window_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <unicode/unistr.h>

namespace kelvarin::ui {

// Holds the window's geometry and small text rules as functions of their arguments, with no stored
// state. tab_area fixes the strip's rectangle, and the arrow rectangles are placed from it. The
// loading line is built in two steps: loading_line_path gives the route around the active tab, and
// loading_line_lit cuts its loaded part into short coloured pieces. Positions are in screen
// pixels, measured from the band's corner.
float tab_width(float area_width, std::size_t count) {
  // Each tab brings its 4 px gap: without them the row outgrew the area,
  // scrolled, and pushed "+" under the arrows.
  const float n = static_cast<float>(std::max<std::size_t>(count, 1));
  // In a 1000 px area 4 tabs would get 235 px and are held to 210. Ten would get 91.6 and are
  // raised to 96, so the row outgrows the area and has to scroll.
  return std::min(std::max((area_width - 44.0f - 4.0f * n) / n, 96.0f), 210.0f);
}

bool tab_close_shows(float width, bool active, bool hovered) { return width > 130.0f || active || hovered; }

std::string tab_badge_letter(std::string_view address) {
  std::string_view host = address;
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
  icu::UnicodeString whole =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // char32At reads a whole code point, so a character outside the basic plane is not cut in half.
  // Upper-casing can lengthen the text, as "ß" becomes "SS".
  icu::UnicodeString first(whole.char32At(0));
  first.toUpper();
  std::string out;
  first.toUTF8String(out);
  return out;
}

// The floor of 2 % keeps a start of the line visible at progress 0.
float loading_lit_share(float progress) { return std::min(std::max(progress, 0.02f), 1.0f); }

TabArea tab_area(ImVec2 band, float width, bool overflows) {
  TabArea a;
  a.rect.left = band.x + 210;
  a.rect.top = band.y + 7;
  a.rect.bottom = a.rect.top + kTabHeight;
  a.full_right = a.rect.left + std::max(width - 355.0f, 120.0f);
  // The 58 px hold both arrows: a 3 px gap, 25 px, 2 px between, 25 px and 3 px after.
  // tab_arrow_rect relies on the same sizes.
  a.rect.right = overflows ? a.full_right - 58 : a.full_right;
  return a;
}

Rect tab_arrow_rect(const TabArea& area, int index) {
  const float left = area.rect.right + 3 + 27.0f * static_cast<float>(index);
  return {left, area.rect.top + 6, left + 25, area.rect.top + 6 + 29};
}

// The 1 px slack keeps a small rounding remainder from leaving an arrow enabled at the end of the
// strip.
bool tab_arrow_enabled(int index, float offset, float max_offset) {
  return index == 0 ? offset > 1 : offset < max_offset - 1;
}

// Arrow and wheel can both act in one frame, and each step is clamped. From offset 100 with a
// maximum of 300, a wheel value of 60 leads to 40.
float scrolled_strip_offset(float offset, float max_offset, float arrow, float wheel) {
  if (arrow != 0) offset = std::min(std::max(offset + arrow, 0.0f), max_offset);
  if (wheel != 0) offset = std::min(std::max(offset - wheel, 0.0f), max_offset);
  return offset;
}

bool strip_scrolls_into_view(std::optional<std::uint64_t> seen_active, std::size_t seen_count, std::uint64_t active,
                             std::size_t count) {
  return !seen_active || *seen_active != active || seen_count != count;
}

// For k = 2 the button spans width - 40 to width - 8, which leaves 8 px to the window's edge.
Rect window_button_rect(ImVec2 band, float width, int k) {
  const float left = band.x + width - 110 + 35.0f * static_cast<float>(k);
  return {left, band.y + 5, left + 32, band.y + 5 + 34};
}

// Without a tab the route is just two points. With one it climbs the left side, rounds both top
// corners and comes down the right side; the 1.5 px insets are half the 3 px stroke.
std::vector<ImVec2> loading_line_path(ImVec2 band, float width, std::optional<Rect> tab) {
  const float yb = band.y + kBandHeight - 1.5f;
  std::vector<ImVec2> path{{band.x, yb}};
  if (tab) {
    const float l = tab->left, r = tab->right, t = tab->top;
    path.push_back({l + 1.5f, yb});
    path.push_back({l + 1.5f, t + 12.5f});
    for (int k = 0; k <= 8; ++k) {
      const float a = static_cast<float>(k) * std::numbers::pi_v<float> / 16;
      // The angle runs from 0 to 90 degrees, from (l + 1.5, t + 12.5) to (l + 12.5, t + 1.5). The
      // first point repeats the one before it, which makes a segment of no length.
      path.push_back({l + 12.5f - 11 * std::cos(a), t + 12.5f - 11 * std::sin(a)});
    }
    for (int k = 0; k <= 8; ++k) {
      const float a = static_cast<float>(k) * std::numbers::pi_v<float> / 16;
      path.push_back({r - 12.5f + 11 * std::sin(a), t + 12.5f - 11 * std::cos(a)});
    }
    path.push_back({r - 1.5f, t + 12.5f});
    path.push_back({r - 1.5f, yb});
  }
  path.push_back({band.x + width, yb});
  return path;
}

std::vector<LitPiece> loading_line_lit(const std::vector<ImVec2>& path, float progress) {
  std::vector<LitPiece> pieces;
  float total = 0;
  for (std::size_t i = 1; i < path.size(); ++i)
    total += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
  if (total <= 0) return pieces;
  const float lit = loading_lit_share(progress) * total;
  float s0 = 0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const ImVec2 a = path[i - 1], b = path[i];
    const float s = std::hypot(b.x - a.x, b.y - a.y);
    // Pieces are at most 4 px long so the colour changes smoothly. The minimum of 1 also covers
    // segments of no length, for which the lambda below avoids dividing by zero.
    const int n = std::max(static_cast<int>(std::ceil(s / 4)), 1);
    for (int j = 0; j < n; ++j) {
      const float from = s0 + static_cast<float>(j) * s / static_cast<float>(n);
      if (from >= lit) return pieces;
      // The last piece ends exactly at the lit length, so the line grows smoothly instead of in 4
      // px jumps.
      const float to = std::min(s0 + static_cast<float>(j + 1) * s / static_cast<float>(n), lit);
      auto at = [&](float d) {
        const float f = s > 0 ? (d - s0) / s : 0;
        return ImVec2(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f);
      };
      // The colour position is a share of the whole route, not of the lit part, so colours stay in
      // place as loading proceeds.
      pieces.push_back({at(from), at(to), std::clamp(from / total, 0.0f, 1.0f)});
    }
    s0 += s;
  }
  return pieces;
}

std::size_t address_scheme_length(std::string_view text) {
  if (text.size() > 7 && text.starts_with("https://")) return 8;
  if (text.starts_with("http://")) return 7;
  return 0;
}

// The connection state applies only while the field shows the active address; edited text falls
// back to 0.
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

// Extra held modifiers do not prevent a match: Ctrl+Shift also satisfies a chord that needs Ctrl
// alone. Where two chords differ only in that, the fuller one has to be tested first.
bool chord_matches(Chord chord, HeldModifiers held) {
  return held.ctrl && (!chord.shift || held.shift) && (!chord.alt || held.alt);
}

}  // namespace kelvarin::ui
