/*
 * Turns the application record into what the browser window draws in one frame. The longer
 * draw_browser_window leads: it builds the WindowInput, refreshes the copies in UiState for
 * downloads and page overlays, sets the toolbar's fields and then calls the window's own drawing
 * function. Part of the input is copied, but other members point into BrowserApp and the callbacks
 * refer to it, so the record must stay in place for as long as the input is used. After drawing, a
 * context menu that the window closed is cleared in the record too.
 */
#include "views/window_view.h"

#include "kelvarin/ui/pages/home_shortcuts.h"
#include "common/ui_names.h"

#include "kelvarin/core/profile_database.h"
#include "kelvarin/downloads/manager.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/window/window_panels.h"
#include "state/browser_app.h"
#include "views/address_text.h"
#include "views/extension_views.h"
#include "views/page_warnings.h"
#include "views/site_facts.h"
#include "views/vault_views.h"
#include "views/site_panel_facts.h"

namespace kelvarin::app {
namespace {

// The maker's suggestion service; only its path and answer are fixed.
constexpr std::string_view kSuggestionEndpoint = "https://kelvarin.com";

// `rows` is a search result that may hold nothing. That gives an empty list, so a search without a
// result looks the same as one without matches.
template <typename Rows>
std::vector<FoundPage> found_pages(const Rows& rows) {
  std::vector<FoundPage> out;
  if (!rows) return out;
  out.reserve(std::min<std::size_t>(rows->size(), 4));
  for (const auto& row : *rows) {
    // The same cap of 4 serves both searches: of 6 rows the first four are kept, in the order they
    // came.
    if (out.size() == 4) break;  // the list shows at most 3 bookmarks and 4 history rows
    out.push_back({row.title, row.url});
  }
  return out;
}

}  // namespace

// Each status gets the scan's own line if there is one for that id, otherwise a fixed sentence
// chosen by the status.
void refresh_download_copies(UiState& ui, const DownloadsState& downloads, const ShieldState& shield) {
  // Without a manager the earlier copies are left as they are.
  if (!downloads.manager) return;
  ui.pages.download_folder_text = downloads::download_folder(downloads.manager).string();
  // Rebuilt from nothing, so a download whose status has gone also loses its line on the page.
  ui.pages.download_scan_states.clear();
  for (const auto& [id, state] : downloads.scan_statuses) {
    // The page knows four states (its byte is the status's number); a scan
    // that could not run reads as a warning.
    const shield::ScanStatus as_shown = state == shield::ScanStatus::CouldNotScan ? shield::ScanStatus::Warning : state;
    const auto shown = static_cast<std::uint8_t>(as_shown);
    // The scan's own line names what it found ("{summary} The file was
    // moved to quarantine.", ...).
    if (auto line = shield.scan_lines.find(id); line != shield.scan_lines.end()) {
      ui.pages.download_scan_states[id] = {line->second.text, shown};
      continue;
    }
    // This goes by `state`, not `as_shown`: a scan that could not run keeps its own sentence
    // although its byte is the warning's.
    switch (state) {
      case shield::ScanStatus::Checking:
        ui.pages.download_scan_states[id] = {"checking this file for threats\xE2\x80\xA6", shown};
        break;
      case shield::ScanStatus::Clean: ui.pages.download_scan_states[id] = {"No threats found.", shown}; break;
      case shield::ScanStatus::Warning:
        ui.pages.download_scan_states[id] = {
            "Shield found something risky. Open it only if you trust where it came from.", shown};
        break;
      case shield::ScanStatus::Danger:
        ui.pages.download_scan_states[id] = {"Shield found a threat in this file.", shown};
        break;
      case shield::ScanStatus::CouldNotScan:
        ui.pages.download_scan_states[id] = {"The file could not be scanned.", shown};
        break;
    }
  }
}

void show_page_overlays(UiState& ui, PageEvents& page, const tabs::TabList& tabs) {
  // Rebuilt from `page` on each call, so closing the menu in `ui` alone would not last: the next
  // frame would bring it back. That is why draw_browser_window clears the record as well.
  ui.context_menu.reset();
  if (const auto& m = page.context_menu)
    ui.context_menu =
        PendingContextMenu{m->selection, m->page_address, m->link, m->image, m->tab, m->x, m->y, m->editable};
  show_page_warnings(ui, page, tabs);
}

// Reads `app.ui` for the site icons and the modal check, so the caller should draw with that same
// UiState.
WindowInput window_input(BrowserApp& app, std::string_view notice, std::optional<ImTextureID> page_texture,
                         std::optional<float> load_progress) {
  WindowInput in;
  in.tabs.reserve(app.profile.tabs.tabs.size());
  for (const tabs::Tab& tab : app.profile.tabs.tabs) in.tabs.push_back({tab.id, tab.title, tab.address, tab.pinned});
  in.active = app.profile.tabs.active;
  in.dark_mode = app.profile.settings.dark_mode;
  in.sidebar = &app.profile.settings.sidebar;
  // This callback and those below hold `app` by reference and must not be called once it is gone.
  in.save_settings = [&app] { core::save_settings(app.profile); };
  in.notice = std::string(notice);
  in.status_line = app.profile.status;
  in.page_texture = page_texture;
  in.loading_progress = load_progress;
  in.favicons = &app.ui.favicon_ids;
  in.connection_state = app.site.connection_state;
  in.private_window = app.profile.is_private;
  // A modal card over the page has the keyboard to itself.
  in.page_has_keyboard = (app.window.page_focused || app.window.devtools_focused) && !ui::modal_dialog_open(app.ui);
  // The database search is handed over as a callback for cached_search to run. Bookmarks and
  // history each have their own cache, as the same typed text has a different answer in each.
  in.search_bookmarks = [&app](std::string_view text) {
    return cached_search(app.navigation.bookmark_search, text, Clock::now(), [&app](std::string_view t) {
      return found_pages(core::search_bookmarks(app.profile.database, t));
    });
  };
  in.search_history = [&app](std::string_view text) {
    return cached_search(app.navigation.history_search, text, Clock::now(), [&app](std::string_view t) {
      return found_pages(core::search_history(app.profile.database, t));
    });
  };
  in.search_suggestions = app.profile.settings.search_suggestions;
  in.suggestion_endpoint = std::string(kSuggestionEndpoint);
  in.dark_mode_setting = &app.profile.settings.dark_mode;
  in.onboarding_done = &app.profile.settings.onboarding_done;
  in.profile_name = app.profile.name;
  in.status = &app.profile.status;
  in.settings = &app.profile.settings;
  in.stats = app.site.active_stats;
  in.engine_switches = engine_switch_views(app.engine);
  in.profile = &app.profile;
  in.shortcut_editor_body = [&app](float width, const ui::ThemeColors& palette, ui::ShortcutEditorHost& editor,
                                   bool& close) {
    ui::shortcut_editor(width, palette, editor.name_input, editor.address_input, close, app.profile);
  };
  return in;
}

UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, BrowserApp& app,
                                  const privacy::PageRequestStats& stats, std::string_view notice,
                                  std::optional<ImTextureID> page_texture, std::optional<float> load_progress) {
  WindowInput in = window_input(app, notice, page_texture, load_progress);
  // Taken from the `stats` passed in, while `in.stats` came from the record's `active_stats`.
  in.blocked_requests = stats.blocked;
  // The download list itself was copied by the frame's Shield step.
  refresh_download_copies(ui, app.downloads, app.shield);
  show_page_overlays(ui, app.page, app.profile.tabs);
  // The toolbar's views of the active tab: the open extension popup and
  // whether a saved password could be filled here.
  ui.extension_popup_id = app.extensions.popup;
  // Stays false in a private window, even when the page has a password form.
  ui.sign_in_form_seen = app.vault.password_form_here && !app.profile.is_private;
  // Three arguments select the window's own overload, so this is not a call to itself. The copies
  // above must be done by now, since it draws from `ui`.
  UiFrameOutput out = draw_browser_window(ui, gui, in);
  // A menu the window closed (chosen, pressed away, no page) is gone.
  if (!ui.context_menu) app.page.context_menu.reset();
  return out;
}

}  // namespace kelvarin::app
