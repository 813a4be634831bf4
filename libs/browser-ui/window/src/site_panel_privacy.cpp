// The site panel's Privacy tab: the page's request counters, the privacy
// switches (a change saves and reloads the page under the new rules) and
// what the engine was started with.

#include <algorithm>
#include <string>
#include "kelvarin/base/internal_pages.h"
#include "kelvarin/ui/foundation/card.h"

#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/window/site_panel.h"

namespace kelvarin::ui {
namespace {

// Draws the tab as a card, two rows of counters, the privacy switches, the engine's rows and a
// button to the settings page. The counters and engine rows are read from the input, while the
// switches work on the live settings. When a switch changes, the settings are saved first and a
// reload is queued after, and the button queues a navigation in the same command list.
constexpr ImU32 kCardFill = IM_COL32(233, 248, 240, 255);
constexpr ImU32 kCardIcon = IM_COL32(25, 147, 93, 255);

void controls_card() {
  filled_card(kCardFill, 12, ImVec2(16, 16), [] {
    // The icon is painted into the room the row leaves at its left.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    paint_icon(ImGui::GetWindowDrawList(), ImVec2(at.x - 1.5f, at.y + 6), ImVec2(at.x + 35.5f, at.y + 46),
               IconKind::Shield, kCardIcon);
    ImGui::Dummy(ImVec2(45, 40));
    ImGui::SameLine(0, 0);
    // The group makes both labels one item beside the reserved room; without it the second label
    // would start back at the left margin, under the icon.
    ImGui::BeginGroup();
    strong_label("Privacy controls", 14, kNavy);
    wrapped_label("Local rules. Clear decisions.\nYour browsing stays yours.", 11, kMutedText);
    ImGui::EndGroup();
  });
}

void stat_pair_row(std::string_view left_caption, std::uint64_t left, std::string_view right_caption,
                   std::uint64_t right) {
  // Half of what is left after one gap: 300 px with a spacing of 8 gives columns of 146, the
  // second starting at 154.
  const float column = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  float bottom = at.y;
  int i = 0;
  for (auto [caption, value] : {std::pair{left_caption, left}, std::pair{right_caption, right}}) {
    ImGui::SetCursorScreenPos(ImVec2(at.x + i++ * (column + ImGui::GetStyle().ItemSpacing.x), at.y));
    ImGui::BeginGroup();
    // Wrap positions are window-local, so this builds on GetCursorPosX and not on the screen
    // position used to place the column.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + column);
    translated_label(RichText{std::string(caption), 11, kMutedText});
    strong_label(std::to_string(value), 19);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // The columns may differ in height when one caption wraps; the taller one sets where the row
    // ends.
    bottom = std::max(bottom, ImGui::GetItemRectMax().y);
  }
  ImGui::SetCursorScreenPos(ImVec2(at.x, bottom));
  ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace

void site_panel_privacy(const SitePanelInput& in, std::vector<ui::UiCommand>& commands) {
  controls_card();
  panel_space(12);
  stat_pair_row("Trackers blocked", in.stats.trackers, "Ads blocked", in.stats.ads);
  panel_space(12);
  stat_pair_row("Third-party requests", in.stats.third_party, "Requests blocked", in.stats.blocked);
  panel_space(16);
  ImGui::Separator();
  panel_space(14);
  strong_label("Privacy features", 14);
  panel_space(6);
  if (in.settings) {
    // A reference, not a copy: the rows below are handed the fields of the live settings.
    privacy::PrivacyPolicy& p = in.settings->privacy;
    // Gathered with |=, which does not short-circuit, so the remaining rows are still drawn after
    // one reports a change; || would drop them for that frame.
    bool changed = false;
    changed |= panel_switch_row("Tracker blocking", p.tracker_blocking);
    changed |= panel_switch_row("Strict cross-site blocking", p.block_third_party);
    changed |= panel_switch_row("HTTPS-only mode", p.https_only);
    changed |= panel_switch_row("Remove tracking parameters", p.strip_tracking_parameters);
    if (changed) {
      // Saving comes before the reload is queued, and several changes in one frame still cause a
      // single save and a single reload.
      if (in.save_settings) in.save_settings();
      commands.emplace_back(ui::command::Reload{});
    }
  }
  if (in.engine_switches)
    for (const StatusLine& line : engine_privacy_lines(*in.engine_switches)) panel_text_row(line.caption, line.value);
  if (in.settings)
    panel_text_row("Third-party cookies", in.settings->privacy.block_third_party_cookies ? "Blocked" : "Allowed");
  panel_space(15);
  const bool dark = current_visuals().dark_mode;
  ImGui::PushStyleColor(ImGuiCol_Text, dark ? IM_COL32(176, 156, 255, 255) : kAccent);
  // Shown in English whatever the language.
  const bool clicked =
      ImGui::Button("Manage privacy settings  \xE2\x86\x92", ImVec2(ImGui::GetContentRegionAvail().x, 32));
  ImGui::PopStyleColor();
  // The description stands first in the condition so that it also runs on the frame of a click; a
  // true result from it counts as a press too.
  if (describe_last_item(AccessRole::PushButton, "Manage privacy settings") || clicked)
    commands.emplace_back(ui::command::Navigate{std::string(base::kSettingsAddress)});
  panel_space(12);
  wrapped_label(
      "Standard protection blocks known trackers and allows normal images and scripts. Strict mode may break "
      "websites.",
      11, kMutedText);
}

}  // namespace kelvarin::ui
