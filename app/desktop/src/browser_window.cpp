#include "browser_window.h"

#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {

void refresh_download_copies(UiState& ui, BrowserApp& app) {
  if (!app.downloads) return;
  ui.downloads = downloads::download_snapshots(app.downloads);
  ui.download_folder_text = downloads::download_folder(app.downloads).string();
  ui.download_scan_states.clear();
  for (const auto& [id, state] : app.scan_statuses) {
    switch (state) {
      case 0: ui.download_scan_states[id] = {"checking this file for threats\xE2\x80\xA6", 0}; break;
      case 1: ui.download_scan_states[id] = {"No threats found.", 1}; break;
      case 2: ui.download_scan_states[id] = {"Shield found something risky. Open it only if you trust where it came from.", 2}; break;
      case 3: ui.download_scan_states[id] = {"Shield found a threat in this file.", 3}; break;
      default: ui.download_scan_states[id] = {"The file could not be scanned.", 2}; break;
    }
  }
}

WindowInput window_input(BrowserApp& app, std::string_view notice, std::optional<ImTextureID> page_texture,
                         std::optional<float> load_progress) {
  WindowInput in;
  in.tabs.reserve(app.profile.tabs.tabs.size());
  for (const tabs::Tab& tab : app.profile.tabs.tabs) in.tabs.push_back({tab.id, tab.title, tab.address, tab.pinned});
  in.active = app.profile.tabs.active;
  in.dark_mode = app.profile.settings.dark_mode;
  in.sidebar = &app.profile.settings.sidebar;
  in.save_settings = [&app] { core::save_settings(app.profile); };
  in.notice = std::string(notice);
  in.status_line = app.profile.status;
  in.page_texture = page_texture;
  in.loading_progress = load_progress;
  in.favicons = &app.favicons;
  const std::string& address = tabs::active_tab(app.profile.tabs).address;
  in.connection_state = address.starts_with("http://") ? 3 : 0;
  in.profile = &app.profile;
  return in;
}

UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, BrowserApp& app, const privacy::PageRequestStats& stats,
                                  std::string_view notice, std::optional<ImTextureID> page_texture,
                                  std::optional<float> load_progress) {
  WindowInput in = window_input(app, notice, page_texture, load_progress);
  in.blocked_requests = stats.blocked;
  refresh_download_copies(ui, app);
  return draw_browser_window(ui, gui, in);
}

}  // namespace kelvarin::app
