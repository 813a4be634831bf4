// The Ad blocking card: the master switch, one row per subscribed filter
// list with its status, the add block and the update row.

#include <algorithm>
#include <optional>

#include <imgui.h>

#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/core/filter_lists.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {

// Draws the ad blocking switch, the list rows, the add field and the update button, each only if
// it matches the search. An edit takes effect in three steps: the settings are changed in place,
// cx.changed is set, and ApplyFilterLists is queued so the rules follow. The update button only
// queues a refresh, as it alters no setting. Rows are drawn from a copy but write back by index,
// so the live list must keep its order and length until the loop is over.
inline constexpr std::size_t kMaxFilterLists = 30;

// Builds a readable name from the host and the last part of the path. A path of /a/b/ads.txt gives
// the host followed by " / ads.txt", and a path ending in a slash gives the host alone. An address
// that does not parse, or has no host, falls back to "Custom list".
std::string filter_list_name(std::string_view address) {
  const auto url = base::parse_url(address);
  if (!url) return "Custom list";
  std::string host(url->hostname());
  if (host.empty()) host = "Custom list";
  const std::string_view path = url->pathname();
  const std::size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (file.empty()) return host;
  return host + " / " + std::string(file);
}

namespace {

constexpr std::string_view kAddTitle = "Add a filter list";
constexpr std::string_view kAddDescription =
    "Paste the address of an AdGuard, EasyList or uBlock filter list, or a hosts / domain list (.txt).";

// The checks run in order and the first failure ends the call with a status message. The typed
// text is kept then, so it can be corrected; it is cleared only once the list is added.
void add_filter_list(SectionContext& cx) {
  std::string& text = cx.ui.filter_list_address_text;
  std::vector<core::FilterList>& lists = cx.settings().filter_lists;
  text_field("filter-list-address", text, "https://filters.example.org/ads.txt", 380, ImVec2(10, 6),
             translate(kAddTitle).view());
  ImGui::SameLine();
  if (!gradient_button("Add list")) return;
  // Trimmed first, so the checks, the stored address and the derived name all work on the same
  // text.
  const std::string address(base::trim_unicode_whitespace(text));
  if (!core::check_filter_list_address(address)) {
    cx.profile.status = "Enter a web address (http or https) for the list.";
    return;
  }
  // The comparison is on the exact text of the address, built-in lists included.
  if (std::any_of(lists.begin(), lists.end(), [&](const core::FilterList& l) { return l.url == address; })) {
    cx.profile.status = "That list is already added.";
    return;
  }
  // With 29 lists a thirtieth is still accepted. The message spells the number out, so it must be
  // changed together with kMaxFilterLists.
  if (lists.size() >= kMaxFilterLists) {
    cx.profile.status = "You can subscribe to up to 30 lists.";
    return;
  }
  lists.push_back({filter_list_name(address), address, true, false});
  text.clear();
  cx.changed = true;
  cx.commands.push_back(ui::command::ApplyFilterLists{});
}

// The first status recorded for the address wins, even for a list that is switched off. Only
// without one does the enabled flag decide between waiting and off.
std::string status_text(const ui::SettingsState& ui, const core::FilterList& list) {
  for (const auto& [address, status] : ui.filter_list_status_texts)
    if (address == list.url) return status;
  return list.enabled ? "Waiting…" : "Off";
}

}  // namespace

void settings_section_ad_blocking(SectionContext& cx) {
  core::Settings& s = cx.settings();
  constexpr std::string_view t1 = "Block ads with filter lists";
  constexpr std::string_view d1 =
      "Uses AdGuard-style filter lists to block ad and tracker requests and hide ad slots on pages.";
  if (row_matches(cx.query, t1, d1))
    setting_row(cx.palette, t1, d1, [&](RightToLeft& cell) {
      cell.place(ImVec2(44, 24));
      if (toggle_switch(cx.palette.line, s.privacy.ad_filters, translate(t1).view())) {
        cx.changed = true;
        cx.commands.push_back(ui::command::ApplyFilterLists{});
      }
    });

  // Rows come from a copy, so a change made in this frame leaves the loop alone.
  const std::vector<core::FilterList> lists = s.filter_lists;
  // Removal waits until the loop ends. Erasing index 2 at once would shift the live list, and a
  // switch on row 3 would then write to the entry that used to be row 4.
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const core::FilterList& list = lists[i];
    const std::string status = status_text(cx.ui, list);
    // A user's list shows its address above the status. The same text goes to the search, so a
    // list can be looked up by its address.
    const std::string description = list.builtin ? status : list.url + "\n" + status;
    if (!row_matches(cx.query, list.name, description)) continue;
    // Each user row repeats the same Remove label, so the index is what keeps the widget ids
    // apart.
    ImGui::PushID(static_cast<int>(i));
    setting_row(cx.palette, list.name, description, [&](RightToLeft& cell) {
      if (!list.builtin) {
        cell.place(chip_size("Remove"));
        if (chip_button(cx.palette, "Remove", ChipStyle::Danger)) remove = i;
      }
      // The row is a const copy, so the switch works on a local value, which is then stored in the
      // live list at the same index.
      bool enabled = list.enabled;
      cell.place(ImVec2(44, 24));
      ImGui::PushID("enabled");
      if (toggle_switch(cx.palette.line, enabled, list.name) && i < s.filter_lists.size()) {
        s.filter_lists[i].enabled = enabled;
        cx.changed = true;
        cx.commands.push_back(ui::command::ApplyFilterLists{});
      }
      ImGui::PopID();
    });
    ImGui::PopID();
  }
  if (remove && *remove < s.filter_lists.size()) {
    s.filter_lists.erase(s.filter_lists.begin() + static_cast<std::ptrdiff_t>(*remove));
    cx.changed = true;
    cx.commands.push_back(ui::command::ApplyFilterLists{});
  }

  if (row_matches(cx.query, kAddTitle, kAddDescription))
    stacked_block(cx.palette, kAddTitle, kAddDescription, [&] { add_filter_list(cx); });

  constexpr std::string_view t4 = "Update filter lists";
  constexpr std::string_view d4 = "Lists refresh automatically every three days.";
  if (row_matches(cx.query, t4, d4))
    setting_row(cx.palette, t4, d4, [&](RightToLeft& cell) {
      cell.place(chip_size("Update now"));
      if (chip_button(cx.palette, "Update now", ChipStyle::Theme))
        cx.commands.push_back(ui::command::RefreshFilterLists{});
    });
}

}  // namespace kelvarin::ui::settings
