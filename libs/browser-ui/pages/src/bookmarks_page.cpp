// The bookmarks page: search, the rows with their letter circles, opening
// and removing, and the import and export buttons. The rows are what the
// application's search job last reported; the page reads no database and
// starts no thread, it asks by command.
#include "kelvarin/ui/foundation/icons.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/pages/list_rows.h"

namespace kelvarin::ui {
namespace {

using namespace ui;

void ask(PageContext& page, BookmarkAction action) {
  page.commands.emplace_back(command::Bookmarks{std::move(action)});
}

void header_row(PageContext& page, const PagePalette& palette) {
  search_field_box(palette, page.ui.bookmark_search_text, "##bookmark-search", "Search bookmarks");
  ImGui::SameLine(0, 8);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
  if (chip_button(palette, "Import file", ChipStyle::Theme)) ask(page, bookmark_action::ImportBookmarkFile{});
  ImGui::SameLine(0, 8);
  if (chip_button(palette, "Import from Chrome", ChipStyle::Theme)) ask(page, bookmark_action::ImportOtherBrowsers{});
  ImGui::SameLine(0, 8);
  if (chip_button(palette, "Export", ChipStyle::Theme)) ask(page, bookmark_action::ExportBookmarks{});
}

}  // namespace

void draw_bookmarks_page(PageContext& page) {
  PagesState& ui = page.ui;
  const PagePalette palette = page_palette(page.profile.settings.dark_mode);
  // Asked once per text: the application searches again only when the
  // text changed or it lowered the asked text after the bookmarks changed.
  if (ui.bookmark_search_asked != ui.bookmark_search_text) {
    ui.bookmark_search_asked = ui.bookmark_search_text;
    ask(page, bookmark_action::SearchBookmarks{ui.bookmark_search_text});
  }
  header_row(page, palette);
  // Until the first result comes the page shows no count and no empty
  // card, so a list that is only slow never reads as empty.
  if (!ui.bookmark_rows) return;
  const std::vector<core::BookmarkEntry>& rows = *ui.bookmark_rows;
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
    if (action == RowAction::Remove)
      remove = e.id;
    else if (action == RowAction::Open)
      page.commands.emplace_back(command::Navigate{e.url});
  }
  if (remove) ask(page, bookmark_action::DeleteBookmark{*remove});
}

}  // namespace kelvarin::ui
