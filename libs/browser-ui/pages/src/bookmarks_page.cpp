// The bookmarks page: search, the rows with their letter circles, opening
// and removing, and the import and export buttons.
#include <cstdlib>
#include <thread>

#include "kelvarin/core/bookmarks_io.h"
#include "kelvarin/ui/pages/bookmarks_page.h"
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/pages/list_rows.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

using namespace ui;

FileDialogRequest import_request() {
  return {false, "Import bookmarks", {{"Bookmarks (HTML or Chrome JSON)", {"html", "htm", "json"}}}, {}};
}

FileDialogRequest export_request() {
  return {true, "Export bookmarks", {{"Bookmarks (HTML)", {"html"}}}, "kelvarin-bookmarks.html"};
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home);
}

void header_row(PageContext& page, const PagePalette& palette) {
  search_field_box(palette, page.ui.bookmark_search_text, "##bookmark-search", "Search bookmarks");
  ImGui::SameLine(0, 8);
  std::shared_ptr<BookmarkJobSlot> slot = page.ui.bookmark_job_slot;
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
  if (chip_button(palette, "Import file", ChipStyle::Theme))
    std::thread(import_bookmarks_job, slot, [] { return run_file_dialog(import_request()); }).detach();
  ImGui::SameLine(0, 8);
  if (chip_button(palette, "Import from Chrome", ChipStyle::Theme)) {
    std::thread([slot, home = home_folder()] {
      BookmarkJobResult result = import_other_browsers(home);
      std::lock_guard lock(slot->mutex);
      slot->result = std::move(result);
      request_repaint();
    }).detach();
  }
  ImGui::SameLine(0, 8);
  if (chip_button(palette, "Export", ChipStyle::Theme)) {
    auto html = all_bookmarks_html(page.profile.database);
    std::string text = html ? std::move(*html) : core::export_bookmarks_html({});
    std::thread(export_bookmarks_job, std::move(text), slot, [] { return run_file_dialog(export_request()); }).detach();
  }
}

}  // namespace

void draw_bookmarks_page(PageContext& page) {
  const PagePalette palette = page_palette(page.profile.settings.dark_mode);
  auto found = core::search_bookmarks(page.profile.database, page.ui.bookmark_search_text);
  const std::vector<core::BookmarkEntry> rows = found ? std::move(*found) : std::vector<core::BookmarkEntry>{};
  header_row(page, palette);
  ImGui::Dummy(ImVec2(0, 6));
  translated_label({count_line("{} bookmark{} \xC2\xB7 saved on this device only", rows.size()), 12.0f, kMutedText});
  ImGui::Dummy(ImVec2(0, 14));
  if (rows.empty()) {
    empty_card(palette, page.width, "No bookmarks yet",
               "Press the star in the address bar to save a page, or import bookmarks from another browser.");
    return;
  }
  std::optional<std::int64_t> remove;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const core::BookmarkEntry& e = rows[i];
    if (i > 0) ImGui::Dummy(ImVec2(0, 8));
    const RowAction action = site_row(palette, page.width, kBookmarkRow, "bm", e.id, e.title, e.url, e.url);
    if (action == RowAction::Remove) remove = e.id;
    else if (action == RowAction::Open) page.commands.emplace_back(command::Navigate{e.url});
  }
  if (remove) {
    if (auto gone = core::delete_bookmark(page.profile.database, *remove); !gone)
      page.profile.status = core::store_error_message(gone.error());
  }
}

}  // namespace kelvarin::ui
