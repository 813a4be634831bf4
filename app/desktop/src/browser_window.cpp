/*
 * Gathers what the window body draws from the browser's state into one WindowInput, then passes it
 * to the draw_browser_window overload that takes no BrowserApp. Tab entries are built afresh on
 * each call.
 */
#include "browser_window.h"

#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {

WindowInput window_input(BrowserApp& app, std::string_view notice, std::optional<ImTextureID> page_texture,
                         std::optional<float> load_progress) {
  WindowInput in;
  in.tabs.reserve(app.profile.tabs.tabs.size());
  for (const tabs::Tab& tab : app.profile.tabs.tabs) in.tabs.push_back({tab.id, tab.title, tab.address, tab.pinned});
  in.active = app.profile.tabs.active;
  in.dark_mode = app.profile.settings.dark_mode;
  // The sidebar settings and the favicons go in as pointers and save_settings captures app by
  // reference, so the input must not outlive app.
  in.sidebar = &app.profile.settings.sidebar;
  in.save_settings = [&app] { core::save_settings(app.profile); };
  in.notice = std::string(notice);
  in.status_line = app.profile.status;
  in.page_texture = page_texture;
  in.loading_progress = load_progress;
  in.favicons = &app.favicons;
  in.connection_state = app.connection_state;
  return in;
}

UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, BrowserApp& app, const privacy::PageRequestStats&,
                                  std::string_view notice, std::optional<ImTextureID> page_texture,
                                  std::optional<float> load_progress) {
  return draw_browser_window(ui, gui, window_input(app, notice, page_texture, load_progress));
}

}  // namespace kelvarin::app
