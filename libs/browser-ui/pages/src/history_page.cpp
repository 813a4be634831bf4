// The history page: search, range chips, picked dates, the day-grouped
// rows, removing one visit and clearing all.
#include "kelvarin/ui/pages/history_page.h"

#include <chrono>

#include <imgui_internal.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/dates.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/pages/list_rows.h"

namespace kelvarin::ui {

// Whole days since the Unix epoch: 86399 gives 0 and 86400 gives 1. Times before the epoch count
// as day 0.
std::int64_t utc_day(std::int64_t unix_seconds) { return unix_seconds < 0 ? 0 : unix_seconds / 86400; }

// Counts in UTC like the visits, so both sides of a day comparison change at the same moment,
// which need not be local midnight.
std::int64_t today_utc() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return utc_day(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Turns a range chip into a pair of Unix seconds: the start of the first day and the start of the
// day after the last. No value means no limit in time. The two picked days are looked at only for
// PickDates.
std::optional<std::pair<std::int64_t, std::int64_t>> history_range_bounds(std::uint8_t range, std::int64_t today,
                                                                          std::optional<std::int64_t> from,
                                                                          std::optional<std::int64_t> to) {
  constexpr std::int64_t d = 86400;
  switch (static_cast<HistoryRange>(range)) {
    // For day 20000 this is 1728000000 to 1728086400.
    case HistoryRange::Today: return std::pair{today * d, (today + 1) * d};
    case HistoryRange::Yesterday: return std::pair{(today - 1) * d, today * d};
    // Today counts as one of the seven, so the start is six days back; in the same way the thirty
    // days start 29 back.
    case HistoryRange::Last7Days: return std::pair{(today - 6) * d, (today + 1) * d};
    case HistoryRange::Last30Days: return std::pair{(today - 29) * d, (today + 1) * d};
    // A missing start means day 0. A given end day is included whole, as one is added to reach the
    // next day's start: day 20000 ends at 20001 * 86400. A missing end is taken as tomorrow, which
    // leaves today's visits well inside.
    case HistoryRange::PickDates: return std::pair{from.value_or(0) * d, (to.value_or(today + 1) + 1) * d};
    case HistoryRange::AllTime: break;
  }
  // Reached for AllTime and for a stored number that matches no case.
  return std::nullopt;
}

// Private mode is tested first, so the row count is not shown there even if there are rows.
std::string history_summary(std::size_t rows, bool is_private) {
  if (is_private) return "Private visits are never saved.";
  return count_line("{} page{} \xC2\xB7 history stays on this device", rows);
}

// A single visit, or a count of zero or less, shows the bare address; three visits add "3 visits"
// after a dot.
std::string history_detail(std::string_view url, std::int64_t visits) {
  if (visits <= 1) return std::string(url);
  return std::string(url) + "  \xC2\xB7  " + std::to_string(visits) + " visits";
}

}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

using namespace ui;

// Lays the chips out in lines that wrap at the given width and stores the clicked index in
// history_range. The rows were read before this call, so a new range reaches the list at the next
// drawing.
void range_chips(PagesState& ui, const PagePalette& palette, float width) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float left = ImGui::GetCursorPosX();
  // The width used so far in the current line, gaps included.
  float x = 0;
  for (std::size_t i = 0; i < kHistoryRangeLabels.size(); ++i) {
    const std::string_view label = kHistoryRangeLabels[i];
    const float w = translated_text_width(label, 12.5f) + 26;
    if (i > 0) {
      // With 200 used and a width of 300, a chip of 90 fits (200 + 6 + 90 = 296), while one of 100
      // would reach 306 and starts a new line. The first chip skips the test, so it is placed even
      // when it is wider than the page.
      if (x + 6 + w <= width) {
        ImGui::SameLine(0, 6);
        x += 6;
      } else {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::SetCursorPosX(left);
        x = 0;
      }
    }
    const bool chosen = ui.history_range == i;
    // All chips share the id "range"; the index tells them apart.
    ImGui::PushID(static_cast<int>(i));
    const Response r = interactive_rect("range", ImVec2(w, 28), AccessRole::ToggleButton, label, {.checked = chosen});
    ImGui::PopID();
    if (chosen) {
      paint_gradient_pill(draw, r.min, r.max, 0, 1);
    } else {
      draw->AddRectFilled(r.min, r.max, r.hovered ? palette.hover : palette.subtle, 14);
      draw->AddRect(r.min, r.max, palette.line, 14);
    }
    paint_translated_text(draw, ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2),
                          {HAlign::Center, VAlign::Center}, label, 12.5f, chosen ? kWhite : palette.text);
    // The index is stored as the range itself, so the labels must stay in the order of the
    // HistoryRange values.
    if (r.clicked) ui.history_range = static_cast<std::uint8_t>(i);
    x += w;
  }
}

// One date box over the caller's string. The text is kept as typed, also while it is not a date;
// only its colour shows that.
void date_field(const char* id, std::string& text, const PagePalette& palette, std::string_view name) {
  char buffer[64];
  const std::size_t n = std::min(text.size(), sizeof buffer - 1);
  text.copy(buffer, n);
  buffer[n] = '\0';
  // Judged before the field is drawn, so the colour follows an edit one drawing later. An empty
  // field is not an error, as it leaves that end of the range open.
  const bool valid = text.empty() || parse_date_field(text).has_value();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 6));
  ImGui::PushStyleColor(ImGuiCol_Text, valid ? palette.text : kDanger);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, palette.subtle);
  ImGui::SetNextItemWidth(110);
  ImGui::InputTextWithHint(id, "YYYY-MM-DD", buffer, sizeof buffer);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  // Writes the edit back; the page parses the string again at the start of the next drawing.
  if (text != buffer) text = buffer;
  describe_text_field(name, text);
}

}  // namespace

// Reads the rows first, then draws the controls and the list from that one result. Changes made by
// the controls show in the list at the next drawing. Clearing and deleting act on the database
// directly, while opening an address is queued as a command.
void draw_history_page(PageContext& page) {
  PagesState& ui = page.ui;
  core::Profile& profile = page.profile;
  const PagePalette palette = page_palette(profile.settings.dark_mode);
  const std::int64_t today = today_utc();
  // Text that is not a date gives no value here, and history_range_bounds then uses its default
  // for that end.
  const std::optional<std::int64_t> from = parse_date_field(ui.history_from), to = parse_date_field(ui.history_to);
  // The rows are read again only when the search, the range or the
  // history changed: a search over a large history takes milliseconds.
  const HistoryQuery query{ui.history_search, history_range_bounds(ui.history_range, today, from, to)};
  const std::vector<core::HistoryEntry>& rows = ui.history_rows.rows(profile.database, query, [&] {
    return query.bounds ? core::history_page(profile.database, query.search, query.bounds->first, query.bounds->second)
                        : core::search_history(profile.database, query.search);
  });

  // The search row, 40 high.
  const float row_y = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(row_y + 2);
  search_field_box(palette, ui.history_search, "##history-search", "Search history");
  // The click is only noted here and carried out once the row's layout is finished. The chip is
  // absent when the current search or range shows nothing.
  bool clear = false;
  if (!rows.empty()) {
    ImGui::SameLine(0, 8);
    ImGui::SetCursorPosY(row_y + 6);
    clear = chip_button(palette, "Clear all history", ChipStyle::Danger);
  }
  ImGui::SetCursorPosY(row_y + 40);
  if (clear) {
    // A failure leaves its message in the status and the flag unset; history_cleared is set on
    // success alone.
    if (auto cleared = core::clear_history(profile.database); !cleared) {
      profile.status = core::store_error_message(cleared.error());
    } else {
      ui.history_cleared = true;
    }
  }
  ImGui::Dummy(ImVec2(0, 10));
  range_chips(ui, palette, page.width);
  if (ui.history_range == static_cast<std::uint8_t>(HistoryRange::PickDates)) {
    ImGui::Dummy(ImVec2(0, 8));
    const float y = ImGui::GetCursorPosY();
    // The label is set 6 lower to line up with the text in the box, then the cursor returns to y
    // so that the box itself starts at the line's top.
    auto centred_label = [&](std::string_view text) {
      ImGui::SetCursorPosY(y + 6);
      translated_label({std::string(text), 12.0f, kMutedText}, true);
      ImGui::SameLine(0, 8);
      ImGui::SetCursorPosY(y);
    };
    centred_label("From");
    date_field("##history-from", ui.history_from, palette, "From");
    ImGui::SameLine(0, 8);
    centred_label("To");
    date_field("##history-to", ui.history_to, palette, "To");
  }
  ImGui::Dummy(ImVec2(0, 6));
  translated_label({history_summary(rows.size(), profile.is_private), 12.0f, kMutedText});
  ImGui::Dummy(ImVec2(0, 10));
  if (rows.empty()) {
    empty_card(palette, page.width, "Nothing here yet", "Pages you visit will show up here, newest first.");
    // Leaving here is allowed because no style or id is still pushed at this point.
    return;
  }
  // The id is kept and deleted after the loop, so the rows being walked are not touched while they
  // are in use.
  std::optional<std::int64_t> remove;
  std::optional<std::int64_t> previous_day;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const core::HistoryEntry& e = rows[i];
    const std::int64_t day = utc_day(e.visited);
    if (i > 0) ImGui::Dummy(ImVec2(0, 8));
    // A heading appears wherever the day differs from the row before: days 9, 9, 8 give headings
    // above the first and third row. This needs rows sorted by visit time, or a day would get more
    // than one heading.
    if (!previous_day || *previous_day != day) {
      ImGui::Dummy(ImVec2(0, 8));
      translated_label({day_label(day, today), 13.0f, kAccent});
      ImGui::Dummy(ImVec2(0, 8));
      previous_day = day;
    }
    const RowAction action =
        site_row(palette, page.width, kHistoryRow, "hs", e.id, e.title, e.url, history_detail(e.url, e.visits));
    if (action == RowAction::Remove)
      remove = e.id;
    else if (action == RowAction::Open)
      page.commands.emplace_back(command::Navigate{e.url});
  }
  // The deletion is tried only when an id was noted, and only a failure writes to the status.
  if (remove && !core::delete_history_entry(profile.database, *remove))
    profile.status = std::string(core::store_error_sentence(core::StoreErrorKind::DatabaseFailed));
}

}  // namespace kelvarin::ui
