// The Home page card of the Appearance category: the background (built-in
// wallpapers, the user's own picture, plain colours, the gradient), the
// tint and the three optional parts of the home page.

#include <array>
#include <filesystem>

#include <imgui.h>

#include "kelvarin/ui/draw_trace.h"
#include "kelvarin/ui/icons.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {
namespace {

// Draws the background and tint controls and the part switches, and writes each choice straight
// into the settings, setting cx.changed so that the caller can tell. A background is stored as one
// string: "color:" plus a hex value for a plain colour, or "none" for the gradient. Each tile
// compares its own value with that string to see whether it is the selected one. The search query
// decides which parts are drawn at all.
struct Colour {
  std::string_view hex;
  ImU32 rgb;
  std::string_view name;
};

// Each colour is written twice and the two must agree: the hex text is what gets saved, the packed
// value is what gets painted. For Midnight, 1f is 31, 11 is 17 and 47 is 71.
constexpr std::array<Colour, 6> kColours = {{
    {"1f1147", IM_COL32(31, 17, 71, 255), "Midnight"},
    {"2d1b69", IM_COL32(45, 27, 105, 255), "Violet"},
    {"0f3d57", IM_COL32(15, 61, 87, 255), "Deep sea"},
    {"14532d", IM_COL32(20, 83, 45, 255), "Forest"},
    {"7c2d12", IM_COL32(124, 45, 18, 255), "Ember"},
    {"e8eefc", IM_COL32(232, 238, 252, 255), "Cloud"},
}};

// Searched as one string, so a query has to be a contiguous piece of it: "pict" matches,
// "wallpaper picture" does not.
constexpr std::string_view kBackgroundKeywords = "background picture wallpaper";

// Filled in with the home page's wallpaper table and picture import.
void take_home_picture_result(SectionContext&) {}
void load_wallpaper_thumbnails(SectionContext&) {}
void wallpaper_grid(SectionContext&, const std::string&) {}
void home_picture_buttons(SectionContext&, const std::string&) {}

// The value serves as the widget's id, as the text compared with the current setting and as the
// text stored on a click. Without a fill the tile shows the gradient.
void colour_tile(SectionContext& cx, std::string_view value, std::string_view name, const std::string& current,
                 std::optional<ImU32> fill) {
  Response r = interactive_rect(value, ImVec2(30, 30), AccessRole::PushButton, name);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
  const bool selected = current == value;
  if (fill) {
    dl->AddCircleFilled(c, 14, *fill);
    if (!selected) dl->AddCircle(c, 14, cx.palette.line, 0, 1.0f);
  } else {
    paint_gradient_pill(dl, r.min, r.max, 0, 1);
  }
  if (selected) dl->AddCircle(c, 15.5f, kAccent, 0, 3.0f);
  trace_rect(selected ? "colour selected" : "colour", r.min, r.max, fill.value_or(0), selected ? kAccent : 0, 15);
  // A string_view need not end in a null byte, so its length is passed as the precision.
  if (r.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(name.size()), name.data());
  if (r.clicked) {
    cx.settings().home_background = std::string(value);
    cx.changed = true;
  }
}

void background_colour_row(SectionContext& cx, const std::string& current) {
  for (const Colour& colour : kColours) {
    colour_tile(cx, "color:" + std::string(colour.hex), colour.name, current, colour.rgb);
    ImGui::SameLine();
  }
  // No SameLine follows this last tile, so whatever is drawn next starts on a new row.
  colour_tile(cx, "none", "Kelvarin gradient", current, std::nullopt);
}

void background_tint_slider(SectionContext& cx, RightToLeft& cell) {
  float& dim = cx.settings().home_dim;
  cell.place(ImVec2(200, ImGui::GetFrameHeight()));
  ImGui::SetNextItemWidth(200);
  // The slider works on a clamped copy, so a stored value out of range is shown at the nearest end
  // but stays unchanged until the user moves the slider.
  float v = std::clamp(dim, 0.0f, 1.0f);
  if (ImGui::SliderFloat("##home-dim", &v, 0.0f, 1.0f, "", ImGuiSliderFlags_AlwaysClamp)) {
    dim = std::clamp(v, 0.0f, 1.0f);
    cx.changed = true;
  }
}

}  // namespace

void settings_section_home_page(SectionContext& cx) {
  core::Settings& s = cx.settings();
  take_home_picture_result(cx);
  load_wallpaper_thumbnails(cx);
  if (cx.query.empty() || kBackgroundKeywords.find(cx.query) != std::string_view::npos) {
    // This has to be a copy: a clicked tile assigns home_background while the row is still being
    // drawn, and through a reference the later tiles would compare against the new value.
    const std::string current = s.home_background;
    space(8);
    label("Background", 14, cx.palette.text);
    label("Pick a picture for your home page, or use your own.", 12, kGrey);
    space(8);
    wallpaper_grid(cx, current);
    space(10);
    home_picture_buttons(cx, current);
    space(10);
    label("Plain colours", 12.5f, cx.palette.text);
    space(4);
    background_colour_row(cx, current);
    space(8);
  }
  constexpr std::string_view t1 = "Background tint";
  constexpr std::string_view d1 = "Darken or lighten the picture so the text stays easy to read.";
  if (row_matches(cx.query, t1, d1))
    setting_row(cx.palette, t1, d1, [&](RightToLeft& cell) { background_tint_slider(cx, cell); });
  const SwitchRow rows[] = {
      {"Show shortcuts", "Your pinned sites under the search box.", &core::Settings::home_show_shortcuts, nullptr},
      {"Show privacy cards", "The three summary cards about your privacy.", &core::Settings::home_show_cards,
       nullptr},
      {"Show recently visited", "Sites you opened lately, at the bottom of the page.",
       &core::Settings::home_show_recent, nullptr},
  };
  switch_rows(cx, rows);
}

}  // namespace kelvarin::ui::settings
