// The Privacy & security category's Protection, History and Clear browsing
// data cards.

#include <algorithm>
#include <array>
#include <cmath>

#include <imgui.h>

#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/icons.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {

namespace {

// The maker's site answers the spam check.
const std::string kSpamDescription = "Send only the page address to " +
                                     std::string(kMakerSite.substr(kMakerSite.find("://") + 3)) +
                                     " to see if it is reported.";

}  // namespace

void settings_section_protection(SectionContext& cx) {
  using P = privacy::PrivacyPolicy;
  const SwitchRow rows[] = {
      {"Block known trackers", "Stop requests to known tracking and advertising domains.", nullptr,
       &P::tracker_blocking},
      {"Strict cross-site blocking", "Block resources from other sites. Some websites may break.", nullptr,
       &P::block_third_party},
      {"HTTPS-only mode", "Upgrade connections to HTTPS and refuse plain HTTP.", nullptr, &P::https_only},
      {"Remove tracking parameters", "Strip utm_ and similar tracking tags from addresses.", nullptr,
       &P::strip_tracking_parameters},
      {"Send Do Not Track and Global Privacy Control",
       "Tell websites you do not want to be tracked or have your data sold.", nullptr, &P::send_gpc},
      {"Block third-party cookies", "Websites cannot read or set cookies that belong to other sites.", nullptr,
       &P::block_third_party_cookies},
      {"Check pages for spam", kSpamDescription, &core::Settings::spam_check, nullptr},
  };
  switch_rows(cx, rows);
}

std::uint32_t shown_history_days(std::uint32_t stored) { return std::clamp<std::uint32_t>(stored, 1, 365); }

namespace {

void history_days_slider(SectionContext& cx, RightToLeft& cell) {
  std::uint32_t& days = cx.settings().history_days;
  std::uint32_t v = shown_history_days(days);
  cell.place(ImVec2(240, 32));
  AccessState state;
  Response r = interactive_rect("history-days", ImVec2(240, 32), AccessRole::PushButton,
                                translate("Keep history for").view(), state);
  const float cx_ = (r.min.x + r.max.x) / 2, cy = (r.min.y + r.max.y) / 2;
  const float left = cx_ - 112;
  const bool pressed = ImGui::IsItemActive();
  if (pressed && ImGui::IsMousePosValid()) {
    const float p = std::clamp((ImGui::GetIO().MousePos.x - left) / 224.0f, 0.0f, 1.0f);
    const auto value = static_cast<std::uint32_t>(std::lround(p * 364 + 1));
    if (value != v) {
      days = value;
      v = value;
      cx.changed = true;
    }
  }
  if (r.hovered || pressed) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(left, cy - 4), ImVec2(left + 224, cy + 4), cx.palette.line, 4);
  const float knob = left + 224.0f * static_cast<float>(v - 1) / 364.0f;
  if (knob > left) paint_gradient_pill(dl, ImVec2(left, cy - 4), ImVec2(knob, cy + 4), 0, 1);
  dl->AddCircleFilled(ImVec2(knob, cy + 1.5f), 11, IM_COL32(0, 0, 0, 30));
  dl->AddCircleFilled(ImVec2(knob, cy), 10, kWhite);
  dl->AddCircle(ImVec2(knob, cy), 10, kAccent, 0, 2.5f);
  trace_rect("knob", ImVec2(knob - 10, cy - 10), ImVec2(knob + 10, cy + 10), kWhite, kAccent, 10);

  cell.place(ImVec2(86, 30));
  const ImVec2 bmin = ImGui::GetCursorScreenPos(), bmax(bmin.x + 86, bmin.y + 30);
  dl->AddRectFilled(bmin, bmax, cx.palette.surface, 15);
  dl->AddRect(bmin, bmax, cx.palette.line, 15, 0, 1.0f);
  const std::string text = std::to_string(v) + (v == 1 ? " day" : " days");
  paint_translated_string(dl, ImVec2((bmin.x + bmax.x) / 2, (bmin.y + bmax.y) / 2), {HAlign::Center, VAlign::Center},
                          text, 13, cx.palette.text);
}

}  // namespace

void settings_section_history(SectionContext& cx) {
  constexpr std::string_view t = "Keep history for";
  constexpr std::string_view d = "Older visits are removed automatically.";
  if (!row_matches(cx.query, t, d)) return;
  setting_row(cx.palette, t, d, [&](RightToLeft& cell) { history_days_slider(cx, cell); });
}

void settings_section_clear_data(SectionContext& cx) {
  constexpr std::string_view t1 = "Clear now";
  constexpr std::string_view d1 = "Delete browsing history, cached files or cookies from this device.";
  if (row_matches(cx.query, t1, d1))
    setting_row(cx.palette, t1, d1, [&](RightToLeft& cell) {
      cell.place(chip_size("Cookies"));
      if (chip_button(cx.palette, "Cookies", ChipStyle::Danger)) cx.commands.push_back(ui::command::ClearCookies{});
      cell.place(chip_size("Cached files"));
      if (chip_button(cx.palette, "Cached files", ChipStyle::Danger)) cx.commands.push_back(ui::command::ClearCache{});
      cell.place(chip_size("History"));
      if (chip_button(cx.palette, "History", ChipStyle::Danger)) cx.commands.push_back(ui::command::ClearHistory{});
    });
  const SwitchRow rows[] = {
      {"Clear history when Kelvarin closes", "", &core::Settings::clear_history_on_exit, nullptr},
      {"Clear cached files when Kelvarin closes", "", &core::Settings::clear_cache_on_exit, nullptr},
      {"Clear cookies when Kelvarin closes", "You will be signed out of websites.",
       &core::Settings::clear_cookies_on_exit, nullptr},
  };
  switch_rows(cx, rows);
}

}  // namespace kelvarin::ui::settings
