// The site panel's frame: header with its close button, the tab row, the
// closing card, and the rows its three tabs share.

#include "kelvarin/ui/window/site_panel.h"

#include <algorithm>
#include <vector>

#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/card.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/mirrored_rows.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui {
namespace {

// Draws the site panel from top to bottom: a header with a close button, a row of three tabs, the
// chosen tab's contents and a closing card. site_panel runs the sequence and passes the caller's
// tab number to tab_row, which may change it before the contents are picked. The row helpers after
// it give captions, values and switches a common layout. Closing the panel writes to the caller's
// settings and saves them when a callback is set.
constexpr ImU32 kSwitchOff = IM_COL32(181, 191, 208, 255);
constexpr ImU32 kFooterFill = IM_COL32(219, 236, 255, 255);

// The panel's own small switch, 31 x 18.
bool panel_toggle(std::string_view caption, bool& value) {
  AccessState state;
  state.checked = value;
  Response r = interactive_rect(caption, ImVec2(31, 18), AccessRole::ToggleButton, caption, state);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(r.min, r.max, value ? kAccent : kSwitchOff, 10);
  const float cy = (r.min.y + r.max.y) / 2;
  // The knob's centre sits 9 px from the end, half the height: at 9 when off and at 22 of 31 when
  // on.
  draw->AddCircleFilled(ImVec2(value ? r.max.x - 9 : r.min.x + 9, cy), 6, kWhite);
  // The switch was painted before the click was handled, so the new position shows from the next
  // frame. True means that `value` has just changed.
  if (!r.clicked) return false;
  value = !value;
  return true;
}

void tab_row(std::uint64_t& tab) {
  static constexpr std::string_view kNames[] = {"Privacy", "Security", "Site info"};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  // The names are measured in a pass of their own, because placing them takes all three widths at
  // once.
  std::vector<ImVec2> sizes;
  for (const std::string_view name : kNames) {
    Translated shown = translate(name);
    // A complex-script name is a shaped image, in a slightly larger area.
    const bool shaped = catalogue_active() && text::needs_complex_shaping(shown.view());
    const ImVec2 text = shaped ? shaped_text_image(shown.view(), kBodySize).size
                               : ImVec2(translated_text_width(name, kBodySize), toolkit_font_size(kBodySize));
    sizes.push_back(shaped ? ImVec2(text.x + 16, text.y + 8) : ImVec2(text.x + 8, text.y + 4));
  }
  // The three stay inside the panel, from its right edge when mirrored.
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const std::vector<float> lefts =
      row_item_lefts(row.x, ImGui::GetContentRegionAvail().x, {sizes[0].x, sizes[1].x, sizes[2].x}, style.ItemSpacing.x,
                     interface_right_to_left());
  // Follows the tallest tab, since shaped names are given more height, so that the contents start
  // below all three.
  float bottom = row.y;
  for (std::uint64_t i = 0; i < 3; ++i) {
    const bool selected = tab == i;
    Translated shown = translate(kNames[i]);
    ImGui::SetCursorScreenPos(ImVec2(lefts[i], row.y));
    Response r = interactive_rect(kNames[i], sizes[i], AccessRole::PageTab, shown.view(), {.selected = selected});
    bottom = std::max(bottom, r.max.y);
    if (selected)
      draw->AddRectFilled(r.min, r.max, ImGui::GetColorU32(style.Colors[ImGuiCol_Header]), 6);
    else if (r.hovered)
      draw->AddRectFilled(r.min, r.max, ImGui::GetColorU32(style.Colors[ImGuiCol_HeaderHovered]), 6);
    paint_translated_text(draw, ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2),
                          {HAlign::Center, VAlign::Center}, kNames[i], kBodySize, current_visuals().text_color());
    // The contents below switch in this same frame, while the clicked name gets its highlight in
    // the next, having been painted already. The index is what site_panel casts to SitePanelTab,
    // so the order of kNames must agree with it.
    if (r.clicked) tab = i;
  }
  ImGui::SetCursorScreenPos(ImVec2(row.x, bottom + style.ItemSpacing.y));
}

void footer() {
  filled_card(kFooterFill, 13, ImVec2(18, 18), [] {
    strong_label("Browse freely.\nStay private.", 17, kAccent);
    panel_space(6);
    wrapped_label("No account. No telemetry.\nNo hidden suggestion requests.", 11, kMutedText);
  });
}

}  // namespace

// The window must be strictly wider than the minimum. The setting itself isn't touched, so the
// panel returns when a narrow window is widened.
bool site_panel_shown(bool privacy_panel, float window_width) {
  return privacy_panel && window_width > kSitePanelMinWindow;
}

// Moves down by y in total: ImGui adds the item spacing after the empty item, so it is taken off
// first. With a spacing of 6, 16 makes an item of 10; a y below 6 still moves by 6.
void panel_space(float y) { ImGui::Dummy(ImVec2(0, std::max(0.0f, y - ImGui::GetStyle().ItemSpacing.y))); }

void strong_label(std::string_view text, float size, std::optional<ImU32> color) {
  translated_label(RichText{std::string(text), size, color, true});
}

void wrapped_label(std::string_view text, float size, std::optional<ImU32> color) {
  translated_label(RichText{std::string(text), size, color});
}

// Caption on the left, value against the right edge: in a row of 200 a value 60 wide starts at
// 140. A value wider than the row starts at the left edge instead of outside it.
void panel_text_row(std::string_view caption, std::string_view value) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  translated_label(RichText{std::string(caption), 11, {}}, true);
  // Read while the caption is still the last item; its height is used to centre the smaller value,
  // taken as 14 px high.
  const float h = ImGui::GetItemRectSize().y;
  ImGui::SameLine();
  const float w = translated_text_width(value, 10);
  ImGui::SetCursorScreenPos(ImVec2(at.x + std::max(0.0f, width - w), at.y + std::max(0.0f, (h - 14) / 2)));
  translated_label(RichText{std::string(value), 10, kMutedText}, true);
}

// The 31 is the width of the switch in panel_toggle and has to follow it. Returns true in the
// frame the user flips the switch, so the caller knows when to act on it.
bool panel_switch_row(std::string_view caption, bool& value) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  translated_label(RichText{std::string(caption), 12, {}}, true);
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(ImVec2(at.x + std::max(0.0f, width - 31), at.y));
  return panel_toggle(caption, value);
}

void panel_detail_row(std::string_view caption, std::string_view value) {
  // Without a value the caption is left out too, so callers can pass fields that may be empty.
  if (value.empty()) return;
  translated_label(RichText{std::string(caption), 10.5f, kMutedText});
  // Data, not a sentence: only the shaped road goes through the catalogue,
  // so that names in complex scripts are shaped.
  if (catalogue_active()) {
    translated_label(RichText{std::string(value), 12, {}});
  } else {
    // A wrap position of 0 wraps at the right edge of the content area.
    ImGui::PushTextWrapPos(0);
    ImGui::PushFont(font_for_size(12));
    // Passing the end pointer means the view needn't end in a null, and a percent sign in the data
    // is shown as it is.
    ImGui::TextUnformatted(value.data(), value.data() + value.size());
    ImGui::PopFont();
    ImGui::PopTextWrapPos();
  }
  panel_space(5);
}

void site_panel(std::uint64_t& tab, const SitePanelInput& in, std::vector<ui::UiCommand>& commands) {
  // Sets the panel's widget ids apart from those of the same name elsewhere in the window; popped
  // at the end.
  ImGui::PushID("site-panel");
  // Header.
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const EndControlRow at = end_control_row(row.x, width, 32, interface_right_to_left());
  label_within(at.label_left, at.label_right, row.y + 7, [] { strong_label("Site dashboard", 13); });
  ImGui::SetCursorScreenPos(ImVec2(at.control_left, row.y));
  // The rest of the panel is still drawn in this frame, as the setting is only cleared here.
  if (icon_button(IconKind::Close, "Close privacy panel").clicked && in.settings) {
    in.settings->privacy_panel = false;
    if (in.save_settings) in.save_settings();
  }
  panel_space(8);
  tab_row(tab);
  panel_space(16);
  // Runs after tab_row so that a click takes effect at once. Privacy is the default, so a number
  // outside the known tabs shows it too.
  switch (static_cast<SitePanelTab>(tab)) {
    case SitePanelTab::Security: site_panel_security(in); break;
    case SitePanelTab::SiteInfo: site_panel_info(in, commands); break;
    default: site_panel_privacy(in, commands); break;
  }
  panel_space(22);
  footer();
  ImGui::PopID();
}

}  // namespace kelvarin::ui
