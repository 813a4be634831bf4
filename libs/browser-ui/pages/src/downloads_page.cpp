// The downloads page: the folder line, the add card with its connection
// choice, and one card per download with its progress, scan line and
// buttons. Reads only the copies in PagesState; acts by DownloadAction.
#include "kelvarin/ui/pages/downloads_page.h"

#include <algorithm>
#include <cstdio>

#include <SDL.h>

#include "kelvarin/base/text.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {

using downloads::JobSnapshot;
using downloads::JobState;

// Turns download snapshots into text and draws the downloads page from them. The functions up to
// download_start_action work out sizes, words, fractions and actions without drawing, and the two
// card functions put the results on screen. draw_downloads_page runs them once per frame over the
// list in PagesState. Clicks and Enter go out as Download commands, while the typed address and
// the chosen number of connections are changed in the state directly.
std::string byte_size_text(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  // Units are steps of 1024: 1536 bytes give "1.5 KB", and 5 * 1024 * 1024 bytes go through the
  // loop once and give "5.0 MB".
  double v = static_cast<double>(n) / 1024;
  int unit = 0;
  // The limit on unit keeps the index inside kUnits, so sizes past 1024 TB stay in TB with a
  // larger number.
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  char out[64];
  std::snprintf(out, sizeof out, "%.1f %s", v, kUnits[unit]);
  return out;
}

// Parts are cut, not rounded: 119 gives "1 min left", and 3700 gives 3700 / 3600 = 1 and 100 / 60
// = 1, so "1 h 1 min left".
std::string time_left_text(std::uint64_t s) {
  if (s < 60) return std::to_string(s) + " s left";
  if (s < 3600) return std::to_string(s / 60) + " min left";
  return std::to_string(s / 3600) + " h " + std::to_string((s % 3600) / 60) + " min left";
}

StateWord download_state_word(JobState state) {
  switch (state) {
    case JobState::Queued: return {"Waiting", kMutedText};
    case JobState::Downloading: return {"Downloading", kAccent};
    case JobState::Paused: return {"Paused", kAmber};
    case JobState::Completed: return {"Done", kGreen};
    case JobState::Failed: return {"Failed", kDanger};
    case JobState::Cancelled: return {"Cancelled", kMutedText};
  }
  return {"", kMutedText};
}

// While downloading, the line grows with what is known, up to "1.5 MB of 3.0 MB · 512.0 KB/s · 4
// connections · 3 s left". Without a total it says "unknown size", and without an estimate the
// last part is left out.
std::string download_status_line(const JobSnapshot& job) {
  switch (job.state) {
    case JobState::Queued: return "Waiting to start\xE2\x80\xA6";
    case JobState::Downloading: {
      std::string line = format_text("{} of {} \xC2\xB7 {}/s", {byte_size_text(job.received),
                                                                job.total ? byte_size_text(*job.total) : "unknown size",
                                                                byte_size_text(job.speed)});
      // A download in one piece shows no count. With several segments the number is raised to 1 if
      // none is busy at the moment, so the line never says 0 connections.
      if (job.segment_count > 1)
        line +=
            format_text(" \xC2\xB7 {} connections", {std::to_string(std::max<std::uint64_t>(job.busy_segments, 1))});
      if (job.eta_seconds) line += " \xC2\xB7 " + time_left_text(*job.eta_seconds);
      return line;
    }
    case JobState::Paused: return format_text("Paused at {}", {byte_size_text(job.received)});
    case JobState::Completed: return job.total ? byte_size_text(*job.total) : std::string();
    case JobState::Failed: return job.error ? *job.error : "The download failed.";
    case JobState::Cancelled: return {};
  }
  return {};
}

// A completed job gives 1 whatever its counters say. An unknown or zero total gives 0, which
// avoids a division by zero and leaves the bar empty. 300 of 1200 bytes give 0.25, and the result
// is capped at 1 if more arrived than was announced.
float download_fraction(const JobSnapshot& job) {
  if (job.state == JobState::Completed) return 1;
  if (job.total && *job.total > 0)
    return std::min(1.0f, static_cast<float>(static_cast<double>(job.received) / static_cast<double>(*job.total)));
  return 0;
}

// Gives a line only for a completed job that has a scan entry. The entry's first part is the text
// to show and its second the level: 0 while scanning, 1 when done, 2 for an amber warning and
// anything else for a red one. download_buttons depends on the same meaning of 1.
std::optional<std::pair<std::string, ImU32>> download_scan_line(const JobSnapshot& job, const ScanState& scan) {
  if (job.state != JobState::Completed || !scan) return std::nullopt;
  switch (scan->second) {
    case 0: return std::pair{format_text("Scanning: {}", {scan->first}), kMutedText};
    case 1: return std::pair{format_text("Scanned: {}", {scan->first}), kGreen};
    case 2: return std::pair{format_text("Warning: {}", {scan->first}), kAmber};
    default: return std::pair{format_text("Warning: {}", {scan->first}), kDanger};
  }
}

// Gives no action for blank input, so neither the button nor Enter can start a download without an
// address. A count of 0 is the "Auto" choice in add_card and leaves start.connections untouched.
std::optional<ui::DownloadAction> download_start_action(std::string_view typed, std::uint32_t connections) {
  const std::string_view address = base::trim_ascii_whitespace(typed);
  if (address.empty()) return std::nullopt;
  ui::download_action::StartDownload start;
  start.address = std::string(address);
  if (connections != 0) start.connections = connections;
  return ui::DownloadAction{start};
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

using namespace ui;
using downloads::JobSnapshot;
using downloads::JobState;

constexpr ImU32 kHint = IM_COL32(150, 146, 175, 255);

// A label and, from the right edge of the row, a second one.
void row_ends(float width, const RichText& left, const RichText& right) {
  // The start of the row is read before the left label moves the cursor, because the right label
  // is placed from it.
  const float y = ImGui::GetCursorPosY(), x = ImGui::GetCursorPosX();
  translated_label(left, true);
  const float rw = translated_text_width(right.text, right.size);
  ImGui::SameLine(0, 0);
  // Moves the smaller right label down by 0.6 of the size difference, so the two texts sit at
  // about the same level: sizes 14.5 and 12 give 1.5 px.
  ImGui::SetCursorPos(ImVec2(x + width - rw, y + (left.size - right.size) * 0.6f));
  translated_label(right, true);
}

// Draws the form for a new download. The typed text and the chosen count stay in PagesState
// between frames, and the button and Enter share one path through download_start_action.
void add_card(PagesState& ui, const PagePalette& palette, std::vector<UiCommand>& commands, float width) {
  ui::page_card(
      width, palette.subtle, palette.line, 22, ImVec2(20, 20),
      [&](float inner) {
        ImDrawList* draw = ImGui::GetWindowDrawList();
        ImGui::Dummy(ImVec2(34, 34));
        const ImVec2 c0 = ImGui::GetItemRectMin(), c1 = ImGui::GetItemRectMax();
        draw->AddCircleFilled(ImVec2((c0.x + c1.x) / 2, (c0.y + c1.y) / 2), 17, kAccent, 32);
        paint_icon(draw, ImVec2(c0.x + 7, c0.y + 7), ImVec2(c1.x - 7, c1.y - 7), IconKind::Download, kWhite);
        ImGui::SameLine(0, 10);
        ImGui::BeginGroup();
        translated_label({"Add a download", 16.0f, palette.text}, true);
        translated_label({"Paste a direct link to a file", 12.0f, kMutedText}, true);
        ImGui::EndGroup();
        ImGui::Dummy(ImVec2(0, 14));
        // The address row: the field, 12 px, the 140 px button.
        const ImVec2 f0 = ImGui::GetCursorScreenPos(), f1(f0.x + inner - 152, f0.y + 48);
        ImGui::SetCursorScreenPos(ImVec2(f0.x + 48, f0.y + 6));
        // The input widget edits a fixed buffer, so the stored text is copied in, cut to 8192
        // bytes. copy() writes no terminator, which is why one is added by hand.
        char buffer[8193];
        const std::size_t n = std::min(ui.download_address_text.size(), sizeof buffer - 1);
        ui.download_address_text.copy(buffer, n);
        buffer[n] = '\0';
        ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0);
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0);
        ImGui::PushStyleColor(ImGuiCol_Text, palette.text);
        ImGui::PushStyleColor(ImGuiCol_TextDisabled, kHint);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
        // The frame's height is the font size plus this padding twice, so it comes to 36 px: a 16
        // px font gets 10 above and below. That leaves 6 px to the edges of the 48 px pill. The
        // max keeps the padding from going negative with a font over 36.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, std::max(0.0f, (36 - ImGui::GetFontSize()) / 2)));
        // Leaves 48 px on the left for the arrow icon and 16 px free on the right.
        ImGui::SetNextItemWidth(f1.x - f0.x - 48 - 16);
        ImGui::InputTextWithHint("##download-address", "https://example.org/archive.zip", buffer, sizeof buffer);
        const bool focused = ImGui::IsItemActive();
        // Enter ends the edit, so the press shows up in the frame in which the field stops being
        // active. The key test tells this from a field left by a click or Tab.
        const bool entered = ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(SDL_SCANCODE_RETURN, false) ||
                                                            ImGui::IsKeyPressed(SDL_SCANCODE_KP_ENTER, false));
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(5);
        if (ui.download_address_text != buffer) ui.download_address_text = buffer;
        describe_text_field("Paste a direct link to a file", ui.download_address_text);
        // The pill goes beneath the field's text.
        draw->ChannelsSetCurrent(0);
        draw->AddRectFilled(f0, f1, palette.surface, 24);
        draw->ChannelsSetCurrent(1);
        // Drawn after the field because its colour and width depend on whether the field is active
        // in this frame.
        draw->AddRect(f0, f1, focused ? kAccent : palette.line, 24, 0, focused ? 2.0f : 1.0f);
        const ImVec2 ic(f0.x + 24, (f0.y + f1.y) / 2);
        paint_icon(draw, ImVec2(ic.x - 11, ic.y - 11), ImVec2(ic.x + 11, ic.y + 11), IconKind::ArrowRight,
                   focused ? kAccent : kMutedText);
        ImGui::SetCursorScreenPos(ImVec2(f1.x + 12, f0.y));
        const Response go = interactive_rect("download-go", ImVec2(140, 48), AccessRole::PushButton, "Download");
        paint_gradient_pill(draw, go.min, go.max, go.hovered ? 0.12f : 0.0f, 1);
        paint_translated_text(draw, ImVec2((go.min.x + go.max.x) / 2, (go.min.y + go.max.y) / 2),
                              {HAlign::Center, VAlign::Center}, "Download", 15, kWhite);
        // The buffer has already been written back, so text typed in this very frame counts. With
        // blank input nothing is sent; otherwise the field is emptied, while the connection choice
        // stays for the next download.
        if (go.clicked || entered) {
          if (auto start = download_start_action(ui.download_address_text, ui.download_connections)) {
            commands.emplace_back(command::Download{std::move(*start)});
            ui.download_address_text.clear();
          }
        }
        ImGui::SetCursorScreenPos(ImVec2(f0.x, f1.y));
        ImGui::Dummy(ImVec2(0, 14));
        // Connections.
        const float row_y = ImGui::GetCursorPosY();
        ImGui::SetCursorPosY(row_y + 6);
        translated_label({"Connections", 12.5f, kMutedText}, true);
        static constexpr std::pair<std::string_view, std::uint32_t> kChoices[] = {{"Auto", 0}, {"1", 1}, {"2", 2},
                                                                                  {"4", 4},    {"8", 8}, {"16", 16}};
        for (const auto& [label, value] : kChoices) {
          ImGui::SameLine(0, 8);
          ImGui::SetCursorPosY(row_y);
          const bool chosen = ui.download_connections == value;
          // The chips share the name "connections", so the pushed value is what gives each one its
          // own id.
          ImGui::PushID(static_cast<int>(value));
          const Response chip = interactive_rect("connections", ImVec2(value == 0 ? 56.0f : 40.0f, 30),
                                                 AccessRole::ToggleButton, label, {.checked = chosen});
          ImGui::PopID();
          if (chosen) {
            paint_gradient_pill(draw, chip.min, chip.max, 0, 1);
          } else {
            draw->AddRectFilled(chip.min, chip.max, chip.hovered ? palette.hover : palette.surface, 15);
            draw->AddRect(chip.min, chip.max, palette.line, 15);
          }
          paint_translated_text(draw, ImVec2((chip.min.x + chip.max.x) / 2, (chip.min.y + chip.max.y) / 2),
                                {HAlign::Center, VAlign::Center}, label, 13, chosen ? kWhite : palette.text);
          if (chip.clicked) ui.download_connections = value;
        }
        ImGui::Dummy(ImVec2(0, 12));
        // Feature pills, wrapping.
        static constexpr std::pair<IconKind, std::string_view> kPills[] = {
            {IconKind::ArrowRight, "Several connections at once"},
            {IconKind::Reload, "Pause and resume"},
            {IconKind::Lock, "Cookies go only to the site you download from"}};
        ImVec2 at = ImGui::GetCursorScreenPos();
        const float left = at.x, right = left + inner;
        float bottom = at.y;
        for (const auto& [icon, label] : kPills) {
          // Left padding 10, icon 14, gap 6, the text, right padding 10. The offsets used for
          // drawing follow from this sum: the icon spans 10 to 24 and the text starts at 30.
          const float w = 10 + 14 + 6 + translated_text_width(label, 11.5f) + 10, h = 26;
          if (at.x > left && at.x + w > right) { at = ImVec2(left, at.y + h + 8); }
          draw->AddRectFilled(at, ImVec2(at.x + w, at.y + h), palette.surface, 14);
          draw->AddRect(at, ImVec2(at.x + w, at.y + h), palette.line, 14);
          paint_icon(draw, ImVec2(at.x + 10, at.y + 6), ImVec2(at.x + 24, at.y + 20), icon, kAccent);
          paint_translated_text(draw, ImVec2(at.x + 30, at.y + h / 2), {HAlign::Left, VAlign::Center}, label, 11.5f,
                                kMutedText);
          bottom = at.y + h;
          at.x += w + 8;
        }
        // The pills are painted straight to the draw list and don't move the layout cursor. It is
        // set below the last pill by hand, and the empty item makes the card's height include
        // them.
        ImGui::SetCursorScreenPos(ImVec2(left, bottom));
        ImGui::Dummy(ImVec2(0, 0));
      },
      true);
}

// Draws one job from its snapshot and scan entry. It keeps no state of its own; a click on a
// button only adds a command, and the card changes once the list holds a newer snapshot.
void download_card(const JobSnapshot& job, const ScanState& scan, const PagePalette& palette,
                   std::vector<UiCommand>& commands, float width) {
  ui::page_card(width, palette.surface, palette.line, 16, ImVec2(14, 14), [&](float inner) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const StateWord word = download_state_word(job.state);
    row_ends(inner, {job.file_name, 14.5f, palette.text}, {std::string(word.word), 12.0f, word.colour});
    ImGui::Dummy(ImVec2(0, 6));
    const ImVec2 b0 = ImGui::GetCursorScreenPos(), b1(b0.x + inner, b0.y + 8);
    draw->AddRectFilled(b0, b1, palette.hover, 4);
    const float fraction = download_fraction(job);
    // At 0 no fill is drawn. Anything above shows at least 8 px, as wide as the bar is high: 1% of
    // a 400 px bar would be 4 px and is widened to 8.
    if (fraction > 0) {
      // The colour at the right end follows the progress, but starts at 0.25: 10% uses 0.25, and
      // 60% uses 0.6.
      const float t = std::clamp(fraction, 0.25f, 1.0f);
      paint_gradient_rect(draw, b0, ImVec2(b0.x + std::max(8.0f, inner * fraction), b1.y), IM_COL32(92, 36, 206, 255),
                          brand_color(t));
    }
    // The bar was only painted, so this item reserves its 8 px in the layout.
    ImGui::Dummy(ImVec2(inner, 8));
    ImGui::Dummy(ImVec2(0, 4));
    translated_label({download_status_line(job), 12.0f, kMutedText});
    if (auto line = download_scan_line(job, scan)) translated_label({line->first, 12.0f, line->second});
    // Tells why the card has no Pause button, which download_buttons leaves out for the same
    // reason.
    if (job.state == JobState::Downloading && !job.resumable)
      translated_label({"This server doesn\xE2\x80\x99t support pausing.", 11.0f, kMutedText});
    // The same flag makes download_buttons leave out "Open" for this file.
    if (job.state == JobState::Completed && job.risky)
      translated_label({"This file type can run programs. Open it only if you trust the site.", 11.5f, kAmber});
    ImGui::Dummy(ImVec2(0, 6));
    bool first = true;
    for (DownloadButton& b : download_buttons(job, scan, DownloadButtonPlace::Page)) {
      if (!first) ImGui::SameLine(0, 8);
      first = false;
      if (chip_button(palette, b.label, b.style)) commands.emplace_back(command::Download{std::move(b.action)});
    }
  });
}

}  // namespace

// Draws the folder line, the form and one card per job, with the last job in the list on top. The
// form comes before the test for an empty list, so it is there even without downloads.
void draw_downloads_page(PageContext& page) {
  PagesState& ui = page.ui;
  const PagePalette palette = page_palette(page.profile.settings.dark_mode);
  // Worked out first because "Clear finished" is offered only if at least one job is completed,
  // failed or cancelled.
  const bool finished = std::any_of(ui.download_list.begin(), ui.download_list.end(),
                                    [](const JobSnapshot& j) { return download_finished(j.state); });
  const float top = ImGui::GetCursorPosY(), left = ImGui::GetCursorPosX();
  ImGui::SetCursorPosY(top + 7);
  translated_label({format_text("Files are saved to {}", {ui.download_folder_text}), 12.0f, kMutedText}, true);
  if (finished) {
    // Has to equal the width chip_button gives this label, or the chip wouldn't end at the page's
    // right edge.
    const float w = translated_text_width("Clear finished", 12.5f) + 26;
    ImGui::SameLine(0, 0);
    ImGui::SetCursorPos(ImVec2(left + page.width - w, top));
    if (chip_button(palette, "Clear finished", ChipStyle::Theme))
      page.commands.emplace_back(command::Download{download_action::ClearFinished{}});
  }
  // Set from the saved position, so the rest of the page starts at the same height with or without
  // the button.
  ImGui::SetCursorPos(ImVec2(left, top + 28));
  ImGui::Dummy(ImVec2(0, 12));
  add_card(ui, palette, page.commands, page.width);
  ImGui::Dummy(ImVec2(0, 14));
  if (ui.download_list.empty()) {
    translated_label({"No downloads yet. Files you save from a page appear here.", kBodySize, kMutedText});
    return;
  }
  // Progress changes without any input, so the page asks for another frame after 400 ms. An empty
  // list has returned above and asks for none.
  request_repaint_after(std::chrono::milliseconds(400));
  // The loop runs over a copy, so its iterators don't depend on the list in the state staying
  // unchanged.
  const std::vector<JobSnapshot> list = ui.download_list;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it != list.rbegin()) ImGui::Dummy(ImVec2(0, 10));
    // Labels such as "Cancel" repeat from card to card, so the job's id keeps their controls
    // apart.
    ImGui::PushID(static_cast<int>(it->id));
    download_card(*it, scan_state_of(ui.download_scan_states, it->id), palette, page.commands, page.width);
    ImGui::PopID();
  }
}

}  // namespace kelvarin::ui
