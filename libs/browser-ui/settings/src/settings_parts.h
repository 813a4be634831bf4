#pragma once
// The pieces every settings card and the security page are built from: the
// section context, row matching, framed boxes, the shared row pattern with
// its right-to-left control cell, stacked blocks and single-line fields.
// UI thread only.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/pages/pages_state.h"
#include "kelvarin/ui/settings/settings_state.h"

namespace kelvarin::ui::settings {

inline constexpr ImU32 kGrey = kMutedText;
using ui::kAmber;
using ui::kGreen;
inline constexpr ImU32 kRed = IM_COL32(214, 36, 36, 255);

// What a section receives: the palette, the query (empty in card mode), the
// category's changed flag and what it edits.
struct SectionContext {
  const ThemeColors& palette;
  std::string_view query;
  bool& changed;
  core::Profile& profile;
  ui::SettingsState& ui;
  ui::PagesState& pages;  // the home page's look, which the settings edit
  std::vector<ui::UiCommand>& commands;
  core::Settings& settings() const { return profile.settings; }
};

// Query rule: empty, or a substring of the lower-cased English title or
// description.
bool row_matches(std::string_view query, std::string_view title, std::string_view description);
bool text_matches(std::string_view query, std::string_view text);
// Trimmed (Unicode white space) and lower-cased (full mapping).
std::string settings_query(std::string_view search_text);

// A framed box: inner margins, corner radius, fill and a 1 px border drawn
// behind what the body draws. Full width unless `width` is given.
struct BoxStyle {
  float left = 0, right = 0, top = 0, bottom = 0;
  float rounding = 0;
  ImU32 fill = 0;
  ImU32 border = 0;
  float width = 0;  // 0: the whole available width
  const char* role = "box";
};
void framed_box(const BoxStyle& style, const std::function<void()>& body);

// A label at a size and colour, wrapping in the available width.
Response label(std::string_view text, float size, ImU32 color);
void space(float points);
// A 1 px line in `color` across the enclosing region at the cursor; takes no space.
void divider(ImU32 color);

// Lays controls out from the right edge leftwards, centred on one line.
class RightToLeft {
 public:
  // The bottom starts at the centre line, never at 0: rows are in screen
  // space, and a row scrolled above the window's top has a negative one.
  RightToLeft(float right, float center_y) : right_(right), cy_(center_y), bottom_(center_y) {}
  // Puts the cursor where a control of `size` goes next.
  void place(ImVec2 size);
  float bottom() const { return bottom_; }
  float left() const { return right_; }

 private:
  float right_, cy_;
  float bottom_;
};

// The shared row: 6 space, text column and control cell, 6 space, divider.
void setting_row(const ThemeColors& palette, std::string_view title, std::string_view description,
                 const std::function<void(RightToLeft&)>& control);
void setting_text_column(std::string_view title, const ThemeColors& palette, std::string_view description, float width);
// The switch of a row: binds `value`, ORs its change into `changed`.
void setting_switch_cell(RightToLeft& cell, bool& changed, const ThemeColors& palette, bool& value,
                         std::string_view name);
// A row of a switch over a Settings field (or a PrivacyPolicy field).
struct SwitchRow {
  std::string_view title;
  std::string_view description;
  bool core::Settings::*field = nullptr;
  bool privacy::PrivacyPolicy::*policy = nullptr;
};
void switch_rows(SectionContext& cx, std::span<const SwitchRow> rows);
// The stacked block for controls too wide for a row.
void stacked_block(const ThemeColors& palette, std::string_view title, std::string_view description,
                   const std::function<void()>& control);

// Chip and gradient button sizes, for the right-to-left cell.
ImVec2 chip_size(std::string_view text);
ImVec2 gradient_button_size(std::string_view text);

struct FieldResult {
  bool edited = false;
  bool lost_focus = false;  // the field was left this frame (Enter, a click elsewhere)
  bool enter = false;       // it was left with Enter
};
// A single-line field editing `text`, `width` wide with the given inner margins.
FieldResult text_field(std::string_view id, std::string& text, std::string_view hint, float width, ImVec2 padding,
                       std::string_view accessible_name);

}  // namespace kelvarin::ui::settings
