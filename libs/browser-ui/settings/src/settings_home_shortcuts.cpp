// The Home page shortcuts card: each shortcut with its icon and buttons, the
// switch for fetching icons, and the way into the shortcut editor.

#include <mutex>

#include <imgui.h>

#include "kelvarin/core/shortcut_icons.h"
#include "kelvarin/ui/foundation/draw_trace.h"
#include "kelvarin/ui/foundation/file_dialog.h"
#include "kelvarin/ui/pages/home_shortcuts.h"
#include "kelvarin/ui/foundation/picker_threads.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {

// Worker: the dialog, the stored icon or its failure, then a repaint.
void choose_shortcut_icon(std::string address, std::optional<std::filesystem::path> profile_folder,
                          std::shared_ptr<ui::ShortcutIconResults> results,
                          std::shared_ptr<ui::StatusMessageSlot> messages) {
  FileDialogRequest request;
  request.title = "Choose an icon image";
  request.filters = {{"Images", {"png", "jpg", "jpeg", "gif", "webp", "ico", "bmp"}}};
  auto chosen = run_file_dialog(request);
  // Both layers must hold before `**chosen` may be read. Otherwise nothing is stored or posted,
  // and only the repaint follows.
  if (chosen && *chosen) {
    auto stored = core::save_custom_icon(core::shortcut_icons_folder(profile_folder), address, **chosen);
    if (stored) {
      // Locked only for the push, after the dialog and the saving are done, so the mutex is not
      // held while the user picks a file.
      std::lock_guard lock(results->mutex);
      results->results.push_back({address, RgbaImage{stored->width, stored->height, std::move(stored->pixels)}});
    } else {
      std::lock_guard lock(messages->mutex);
      // The slot holds a single message, so this replaces whatever was waiting there.
      messages->message = stored.error();
    }
  }
  request_repaint();
}

namespace {

// Draws a 34 by 34 tile in the row's cell: the icon if there is one, otherwise the first letter of
// the name.
void icon_preview(SectionContext& cx, RightToLeft& cell, std::string_view name, std::optional<ImTextureID> icon) {
  // Must come before the cursor is read, because `place` is what moves it to the tile's corner.
  cell.place(ImVec2(34, 34));
  const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + 34, min.y + 34);
  ImGui::Dummy(ImVec2(34, 34));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, kWhite, 10);
  dl->AddRect(min, max, cx.palette.line, 10, 0, 1.0f);
  trace_rect(icon ? "icon" : "icon letter", min, max, kWhite, cx.palette.line, 10);
  if (icon) {
    // Inset by 4 on each side, so the image covers 26 by 26 of the 34.
    dl->AddImage(*icon, ImVec2(min.x + 4, min.y + 4), ImVec2(max.x - 4, max.y - 4));
    return;
  }
  const std::string letter = first_letter_upper(name);
  if (letter.empty()) return;
  paint_translated_string(dl, ImVec2(min.x + 17, min.y + 17), {HAlign::Center, VAlign::Center}, letter, 15, kAccent);
}

}  // namespace

void settings_section_home_shortcuts(SectionContext& cx) {
  core::Settings& s = cx.settings();
  const auto icon_folder = core::shortcut_icons_folder(cx.profile.folder);
  // A copy, so `name`, `address` and the indexes stay valid for the whole loop whatever happens to
  // the live list.
  const std::vector<core::Shortcut> shortcuts = s.shortcuts;
  // A click only notes the index here; the erase waits until all rows are drawn.
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const auto& [name, address] = shortcuts[i];
    const bool custom = core::has_custom_icon(icon_folder, address);
    // Runs before the query test, so icons are refreshed for shortcuts the search hides too.
    const std::optional<ImTextureID> icon = refresh_shortcut_icons(cx.pages, cx.profile, address);
    if (!cx.query.empty() && !text_matches(cx.query, name) && !text_matches(cx.query, address)) continue;
    // The index keeps equally labelled buttons apart, and also the remembered cell widths of two
    // shortcuts with the same name.
    ImGui::PushID(static_cast<int>(i));
    setting_row(cx.palette, name, address, [&](RightToLeft& cell) {
      // Controls are placed from the right edge, so Remove ends up rightmost and the icon preview,
      // placed last, leftmost.
      cell.place(chip_size("Remove"));
      if (chip_button(cx.palette, "Remove", ChipStyle::Danger)) remove = i;
      if (custom) {
        cell.place(chip_size("Reset icon"));
        if (chip_button(cx.palette, "Reset icon", ChipStyle::Theme)) {
          core::remove_shortcut_icons(icon_folder, address);
          // The icon files and this request mark go together; both are keyed by address, so
          // shortcuts sharing an address share the reset.
          cx.pages.shortcut_icons_requested.erase(address);
        }
      }
      cell.place(chip_size("Upload icon"));
      if (chip_button(cx.palette, "Upload icon", ChipStyle::Theme)) {
        // The worker outlives this frame, so it gets its own shared pointers and copies of the
        // address and folder, never `cx`.
        auto results = cx.pages.shortcut_icon_results;
        auto messages = cx.pages.status_messages;
        // The worker dereferences both pointers unchecked, so a null one stops it from starting
        // and shows the same message as a failed start.
        const bool started =
            results && messages && start_detached_worker([address, folder = cx.profile.folder, results, messages] {
              choose_shortcut_icon(address, folder, results, messages);
            });
        if (!started) cx.profile.status = "The icon dialog could not be opened.";
      }
      icon_preview(cx, cell, name, icon);
    });
    ImGui::PopID();
  }
  // The index came from the copy, so it is checked against the live list before erasing.
  if (remove && *remove < s.shortcuts.size()) {
    s.shortcuts.erase(s.shortcuts.begin() + static_cast<std::ptrdiff_t>(*remove));
    cx.changed = true;
  }
  const SwitchRow rows[] = {
      {"Fetch icons automatically",
       "Shortcut icons come from each website's own icon. Only the website itself is contacted.",
       &core::Settings::auto_shortcut_icons, nullptr},
  };
  switch_rows(cx, rows);
  constexpr std::string_view t = "Add a shortcut";
  constexpr std::string_view d = "Pin a favourite site to the home page (up to 12).";
  if (row_matches(cx.query, t, d))
    setting_row(cx.palette, t, d, [&](RightToLeft& cell) {
      cell.place(gradient_button_size("Add shortcut"));
      // Only raises the open flag; no shortcut is added here.
      if (gradient_button("Add shortcut")) cx.pages.shortcut_editor.open = true;
    });
}

}  // namespace kelvarin::ui::settings
