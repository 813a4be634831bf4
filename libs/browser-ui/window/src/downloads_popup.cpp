// The downloads pop-up and the toolbar button that opens it.
#include "kelvarin/ui/window/downloads_popup.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/ui/window/browser_menu.h"
#include "kelvarin/ui/pages/downloads_page.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/mirrored_rows.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/foundation/overlay.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

using downloads::JobSnapshot;
using downloads::JobState;
using ui::ChipStyle;

std::string fill(std::string_view format, std::initializer_list<std::string_view> args) {
  // Looked up by the format, so that catalogues translate the words around
  // the numbers.
  return ui::format_text(ui::translate(format).view(), args);
}

// A plain label cut with an ellipsis where it would pass `width`.
void ellipsis_label(std::string_view text, float size, ImU32 color, float width, bool strong) {
  const ui::FontFamily family = strong ? ui::FontFamily::Strong : ui::FontFamily::Proportional;
  ImFont* font = ui::font_for_size(size, family);
  const float px = ui::toolkit_font_size(size, family);
  auto measure = [&](std::string_view s) { return font->CalcTextSizeA(px, FLT_MAX, 0, s.data(), s.data() + s.size()); };
  std::string shown(text);
  if (measure(shown).x > width) {
    std::size_t end = text.size();
    // Each turn drops one whole code point: the inner loop steps back over UTF-8 continuation
    // bytes, those of the form 10xxxxxx. If nothing fits, the loop ends at zero with the ellipsis
    // alone.
    while (end > 0) {
      do --end;
      while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
      shown = std::string(text.substr(0, end)) + "\u2026";
      if (measure(shown).x <= width) break;
    }
  }
  const ImVec2 sz = measure(shown);
  // The reserved width is capped, so even a lone ellipsis wider than the limit cannot stretch the
  // layout.
  ImGui::Dummy(ImVec2(std::min(sz.x, width), sz.y));
  ImGui::GetWindowDrawList()->AddText(font, px, ImGui::GetItemRectMin(), color, shown.c_str());
}

void card_text(std::string_view text, float size, ImU32 color, float width, bool strong = false) {
  if (ui::catalogue_active()) {
    ui::translated_label({std::string(text), size, color, strong});
  } else {
    ellipsis_label(text, size, color, width, strong);
  }
}

}  // namespace

void popup_download_card(const JobSnapshot& job, const ui::ScanState& scan, const ui::ThemeColors& colors,
                         std::vector<UiCommand>& commands) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  const float inner = width - 20;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The card's height depends on its contents, so these are drawn first into channel 1. The
  // background goes into channel 0 afterwards and ends up beneath them at the merge.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 10, top.y + 10));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 4));
  card_text(job.file_name, 13.5f, colors.text, inner, true);
  if (job.state == JobState::Queued || job.state == JobState::Downloading || job.state == JobState::Paused) {
    ImGui::Dummy(ImVec2(inner, 6));
    const ImVec2 smin = ImGui::GetItemRectMin(), smax = ImGui::GetItemRectMax();
    draw->AddRectFilled(smin, smax, colors.line, 3);
    // No fill is drawn at zero, which is also what an unknown total gives. Otherwise the fill is
    // at least 6 px wide and its end colour is taken at 0.25 or more: with 300 px inside, 1% would
    // be 3 px and is widened to 6.
    if (const float f = popup_download_fraction(job); f > 0) {
      const float t = std::min(std::max(f, 0.25f), 1.0f);
      ui::paint_gradient_rect(draw, smin, ImVec2(smin.x + std::max(inner * f, 6.0f), smax.y),
                              IM_COL32(92, 36, 206, 255), ui::brand_color(t));
    }
  }
  card_text(popup_download_status_line(job), 11.5f, ui::kMutedText, inner);
  ImGui::Dummy(ImVec2(0, 2));
  bool pushed = false;  // one command per card and frame
  int n = 0;
  for (ui::DownloadButton& b : ui::download_buttons(job, scan, ui::DownloadButtonPlace::Popup)) {
    if (n++) ImGui::SameLine(0, 6);
    if (ui::chip_button(colors, b.label, b.style) && !pushed) {
      commands.emplace_back(command::Download{std::move(b.action)});
      pushed = true;
    }
  }
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  // The last item is now the whole group, so its lower edge plus 10 px of padding gives the card's
  // bottom.
  const ImVec2 bottom(top.x + width, ImGui::GetItemRectMax().y + 10);
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top, bottom, colors.subtle, 13);
  draw->ChannelsMerge();
  // Goes back to the top and submits the card as one item, so that the layout advances past the
  // padding as well as the contents.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(width, bottom.y - top.y));
}

// Divisions round down: 59 gives "59 s left", 3599 gives "59 min left" and 3661 gives "1 h 1 min
// left".
std::string format_time_left(std::uint64_t s) {
  if (s < 60) return fill("{} s left", {std::to_string(s)});
  if (s < 3600) return fill("{} min left", {std::to_string(s / 60)});
  return fill("{} h {} min left", {std::to_string(s / 3600), std::to_string((s % 3600) / 60)});
}

std::string popup_download_status_line(const JobSnapshot& job) {
  switch (job.state) {
    case JobState::Queued: return std::string(ui::translate("Waiting to start\u2026").view());
    case JobState::Downloading: {
      // The time left brings its own dot separator, so a job without an estimate ends cleanly
      // after the speed.
      const std::string left = job.eta_seconds ? fill(" \u00B7 {}", {format_time_left(*job.eta_seconds)}) : "";
      return fill("{} of {} \u00B7 {}/s{}",
                  {ui::byte_size_text(job.received), job.total ? ui::byte_size_text(*job.total) : "?",
                   ui::byte_size_text(job.speed), left});
    }
    case JobState::Paused: return fill("Paused at {}", {ui::byte_size_text(job.received)});
    case JobState::Completed: return fill("{} \u00B7 Done", {job.total ? ui::byte_size_text(*job.total) : ""});
    case JobState::Failed:
      // The manager's own sentence is shown as it is.
      return job.error ? *job.error : std::string(ui::translate("Failed").view());
    case JobState::Cancelled: return std::string(ui::translate("Cancelled").view());
  }
  return {};
}

// Stays within 0 to 1. An unknown or zero total gives 0, which avoids dividing by zero, and more
// bytes than announced count as 1. The division is done in double because a float cannot hold
// large byte counts exactly.
float popup_download_fraction(const JobSnapshot& job) {
  if (!job.total || *job.total == 0) return 0;
  return std::min(static_cast<float>(static_cast<double>(job.received) / static_cast<double>(*job.total)), 1.0f);
}

// Joins all running downloads into one fraction weighted by bytes; queued, paused and ended jobs
// do not count. No value means no ring. If no running job has a usable total the ring stands at a
// quarter, and otherwise it shows at least 0.02 so that a start is visible.
std::optional<float> downloads_ring_progress(std::span<const JobSnapshot> list) {
  bool running = false;
  double received = 0, total = 0;
  for (const JobSnapshot& j : list) {
    if (j.state != JobState::Downloading) continue;
    running = true;
    received += static_cast<double>(j.received);
    if (j.total) total += static_cast<double>(*j.total);
  }
  if (!running) return std::nullopt;
  if (total <= 0) return 0.25f;
  return static_cast<float>(std::min(std::max(received / total, 0.02), 1.0));
}

// Takes the end of the list as the newest and copies from there backwards, so the result runs in
// reverse list order and holds at most `limit` jobs.
std::vector<JobSnapshot> newest_downloads(std::span<const JobSnapshot> list, std::size_t limit) {
  std::vector<JobSnapshot> out;
  for (auto it = list.rbegin(); it != list.rend() && out.size() < limit; ++it) out.push_back(*it);
  return out;
}

// Draws the pop-up's contents inside an overlay the caller has begun. Clearing finished jobs and
// the card buttons leave `chosen` alone, so the pop-up stays open; going to the downloads page
// sets it.
void downloads_popup(float width, const ui::ThemeColors& colors, std::span<const JobSnapshot> list,
                     const ui::ScanStates& scans, std::vector<UiCommand>& commands, bool& chosen) {
  const float content = width - 24;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 4));
  ImGui::Dummy(ImVec2(content, 0));
  // Header: the title, and "Clear finished" at the row's far end (its
  // left end when mirrored), each in a room of its own.
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const bool any_finished =
      std::any_of(list.begin(), list.end(), [](const JobSnapshot& j) { return ui::download_finished(j.state); });
  // The button's width is needed before it is drawn, to divide the row between it and the title;
  // without a finished job it takes no room.
  const float chip = any_finished ? ui::translated_text_width("Clear finished", 12.5f) + 26 : 0;
  const ui::EndControlRow at = ui::end_control_row(row.x, content, chip, ui::interface_right_to_left());
  ui::label_within(at.label_left, at.label_right, row.y, [&] {
    ui::translated_label({"Downloads", 15, colors.text, true});
  });
  // The title's lower edge is kept because placing the button moves the cursor back up; the rows
  // below then start under whichever of the two reaches lower.
  const float below = ImGui::GetCursorScreenPos().y;
  if (any_finished) {
    ImGui::SetCursorScreenPos(ImVec2(at.control_left, row.y));
    if (ui::chip_button(colors, "Clear finished", ChipStyle::Theme))
      commands.emplace_back(command::Download{download_action::ClearFinished{}});
    ImGui::SetCursorScreenPos(ImVec2(row.x, std::max(below, ImGui::GetCursorScreenPos().y)));
  }
  ImGui::Dummy(ImVec2(0, 6));
  if (list.empty()) {
    ui::translated_label({"No recent downloads.", 12.5f, ui::kMutedText});
    ImGui::Dummy(ImVec2(0, 6));
  }
  if (!list.empty()) {
    // The area is as tall as its cards were last frame, at most 380 px.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The id and the storage are taken before the child begins, so both belong to the enclosing
    // window and the height can be written back after the child ends.
    const ImGuiID key = ImGui::GetID("cards-height");
    const float last = storage->GetFloat(key, 120);
    ImGui::BeginChild("##download-cards", ImVec2(content, std::min(last, 380.0f)), false,
                      ImGuiWindowFlags_NoBackground);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    for (const JobSnapshot& job : list) {
      // The cards repeat the same button labels, so the job's id keeps their widgets apart.
      ImGui::PushID(static_cast<int>(job.id));
      popup_download_card(job, ui::scan_state_of(scans, job.id), colors, commands);
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
    // The cursor stands one 6 px spacing below the last card, and that gap is taken off: two cards
    // of 80 px leave it at 172, giving 166. The position includes the scroll offset, so scrolling
    // does not change the result.
    const float used = ImGui::GetCursorPosY() - 6;
    ImGui::EndChild();
    storage->SetFloat(key, used);
  }
  ImGui::Dummy(ImVec2(0, 4));
  ui::menu_separator(colors);
  if (ui::menu_item(colors.text, colors.hover, ui::IconKind::Download, "Show all downloads", "")) {
    commands.emplace_back(command::Navigate{std::string(base::kDownloadsAddress)});
    chosen = true;
  }
  ImGui::PopStyleVar();
}

// Draws the toolbar button with its progress ring, toggles the pop-up on a click and then hosts it
// in the same frame, so a click that opens it shows it at once.
void downloads_button(UiState& ui, bool dark_mode, std::vector<UiCommand>& commands) {
  const ui::Response b = ui::icon_button(ui::IconKind::Download, "Downloads");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 c((b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2);
  if (auto p = downloads_ring_progress(ui.pages.download_list)) {
    draw->AddCircle(c, 16, IM_COL32(120, 90, 220, 50), 48, 2.5f);
    // The arc gets more segments as it grows, with at least two. It starts at the top, a quarter
    // turn before angle zero, and runs clockwise because y points down: at 0.25 it has 16 segments
    // and ends at the right.
    const int n = std::max(static_cast<int>(std::ceil(64 * *p)), 2);
    for (int i = 0; i <= n; ++i) {
      const float a = static_cast<float>(i) * 2 * std::numbers::pi_v<float> * *p / static_cast<float>(n) -
                      std::numbers::pi_v<float> / 2;
      draw->PathLineTo(ImVec2(c.x + 16 * std::cos(a), c.y + 16 * std::sin(a)));
    }
    draw->PathStroke(ui::brand_color(*p), 0, 2.5f);
    // Progress changes without any input, so another frame is asked for while the ring is shown.
    ui::request_repaint_after(std::chrono::milliseconds(300));
  }
  if (b.clicked) ui.downloads_popup = !ui.downloads_popup;
  // A modal dialog hides the pop-up without clearing its flag, so it comes back when the dialog
  // goes.
  if (!ui.downloads_popup || ui::modal_dialog_open()) return;
  const std::vector<downloads::JobSnapshot> shown = newest_downloads(ui.pages.download_list);
  const ui::ThemeColors colors = ui::theme_colors(dark_mode);
  // The 380 px pop-up ends 24 px right of the button unless that would bring it closer than 8 px
  // to the left edge: a button ending at 900 puts it at 544, one ending at 300 puts it at 8.
  const ImVec2 at(std::max(b.max.x + 24 - 380, 8.0f), b.max.y + 8);
  bool chosen = false;
  ui::begin_overlay(
      "downloads", at,
      {ImVec2(12, 12), 18, 1, colors.line, colors.surface, {ImVec2(0, 10), 30, 0, IM_COL32(0, 0, 0, 80)}});
  ui::begin_access_panel("Downloads", at, ImVec2(at.x + 380, at.y + 400));
  downloads_popup(380, colors, shown, ui.pages.download_scan_states, commands, chosen);
  ui::end_access_panel();
  const auto [min, max] = ui::end_overlay();
  if (std::any_of(shown.begin(), shown.end(),
                  [](const auto& j) { return j.state == downloads::JobState::Downloading; }))
    ui::request_repaint_after(std::chrono::milliseconds(300));
  // The button's rectangle is passed along with the pop-up's, since a press on the button is also
  // handled by the toggle above.
  if (toolbar_popup_closes(ui::first_press_this_frame(), min, max, b.min, b.max, chosen,
                           ui::escape_pressed_this_frame()))
    ui.downloads_popup = false;
}

}  // namespace kelvarin::ui
