// dispatch_command: every UiCommand applied to the window's tabs, pages and
// services, its outcome one status sentence; and sync_active_tab.
#include <chrono>
#include <variant>

#include "frame/application.h"
#include "commands/browsing_data_clears.h"
#include "frame/frame_steps.h"
#include "frame/overload.h"
#include "events/page_events.h"
#include "commands/tab_steps.h"
#include "kelvarin/base/url.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"
#include "kelvarin/search/input_resolution.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/core/navigation.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/foundation/textures.h"
#include "frame/ui_names.h"
#include "lifecycle/engine_arrival.h"

namespace kelvarin::app {
namespace {

constexpr std::string_view kTabLimit = "The 128-tab resource limit has been reached.";
constexpr std::string_view kBrowsingDisabled = "Chromium is unavailable. Browsing is disabled.";
constexpr std::string_view kGamesAddress = "kelvarin://games";

void set_status(BrowserApp& app, std::string_view text) { app.profile.status = std::string(text); }

void drop_page_texture(BrowserApp& app, std::uint64_t tab) {
  if (auto it = app.page_textures.find(tab); it != app.page_textures.end()) {
    app.textures_to_free.push_back(it->second);
    app.page_textures.erase(it);
  }
}

void drop_favicon(BrowserApp& app, std::uint64_t tab) {
  if (auto it = app.favicons.find(tab); it != app.favicons.end()) {
    app.textures_to_free.push_back(it->second);
    app.favicons.erase(it);
  }
}

bool is_web(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://") || address.starts_with("view-source:");
}

// Returns false when the dispatcher must skip its closing steps.
bool navigate(BrowserApp& app, const std::string& text) {
  core::Tab& tab = tabs::active_tab_mut(app.profile.tabs);
  const std::uint64_t id = tab.id;
  if (search::is_games_address(text)) {
    tab.address = std::string(kGamesAddress);
    tab.title = "Kelvarin Games";
    drop_page_texture(app, id);
    if (!app.engine) {
      set_status(app, "The game needs the browser engine.");
    } else {
      engine::show_html_page(*app.engine, id);
      app.page_focused = true;
    }
    return true;
  }
  const search::ResolvedInput resolved = search::resolve_input(text);
  if (auto* internal = std::get_if<search::InternalPage>(&resolved); internal && is_web(tab.address)) {
    // The resolved page, not the typed text: " kelvarin://about" is the about page.
    dispatch_command(app, command::OpenInNewTab{std::string(search::kInternalPrefix) + internal->page});
    // Named as when it replaces an internal page, not by its address.
    if (core::Tab& opened = tabs::active_tab_mut(app.profile.tabs); opened.id != id)
      opened.title = core::internal_page_title(internal->page);
    return true;
  }
  if (!app.engine && std::holds_alternative<search::WebAddress>(resolved)) {
    set_status(app, kBrowsingDisabled);
    return false;
  }
  const std::optional<std::string> address = core::prepare_navigation(app.profile, text);
  if (!app.engine) return true;
  if (address) {
    drop_page_texture(app, id);
    if (auto url = base::parse_url(*address)) engine::navigate_tab(*app.engine, id, std::move(*url));
  } else if (tabs::active_tab(app.profile.tabs).address.starts_with("kelvarin://")) {
    engine::forget_tab(*app.engine, id);
    app.load_progress.erase(id);
    drop_page_texture(app, id);
  }
  return true;
}

// A new browser process of this program; not waited for.
void open_new_window(BrowserApp& app, bool is_private) {
  auto exe = os::executable_path();
  if (!exe) {
    set_status(app, "Could not locate this browser executable.");
    return;
  }
  std::vector<std::string> args;
  if (is_private) {
    args = {"--private"};
  } else {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    args = {"--profile", "Window-" + std::to_string(ms)};
  }
  if (!os::spawn_process(*exe, args, {.detach = true})) set_status(app, "Could not open a new window.");
}

}  // namespace

void sync_address_text(UiState& ui, const BrowserApp& app) {
  // What the user is typing is theirs until they press Enter or leave the field.
  if (ui.address_focused && ui.address_edited) return;
  ui.address_replaced = true;
  const std::string& address = tabs::active_tab(app.profile.tabs).address;
  if (address == tabs::kHomeAddress) {
    ui.address_text.clear();
    return;
  }
  // Only a viewer shows the document it carries; any other internal
  // address is shown as it is, whatever its query says.
  if (address.size() > 10 && address.starts_with("kelvarin://")) {
    if (auto viewer = search::unwrap_viewer_address(std::string_view(address).substr(11))) {
      ui.address_text = std::move(viewer->source);
      return;
    }
  }
  ui.address_text = address;
}

void sync_active_tab(BrowserApp& app) {
  const core::Tab& tab = tabs::active_tab(app.profile.tabs);
  if (tab.address == kGamesAddress) {
    if (app.engine && !app.engine->browsers.contains(tab.id)) engine::show_html_page(*app.engine, tab.id);
    return;
  }
  if (tab.address.starts_with("kelvarin://") || !app.engine) return;
  auto url = base::parse_url(tab.address);
  if (!url || app.engine->browsers.contains(tab.id)) return;
  engine::navigate_tab(*app.engine, tab.id, std::move(*url));
}

void dispatch_command(BrowserApp& app, UiCommand command) {
  tabs::TabList& list = app.profile.tabs;
  engine::Engine* const eng = app.engine.get();
  const std::uint64_t active = list.active;
  bool closing_steps = true;
  if (engine_starting(app) && waits_for_engine(app, command)) {
    app.commands_awaiting_engine.push_back(std::move(command));
    return;
  }
  if (dispatch_job_command(app, command)) {
    sync_address_text(app.ui, app);
    app.session_save_due = Clock::now() + std::chrono::milliseconds(350);
    return;
  }
  std::visit(
      Overload{
          [&](command::Navigate& c) {
            const std::string from = tabs::active_tab(list).address;
            const std::string from_title = tabs::active_tab(list).title;
            note_page_left(app, active, from, from_title);
            closing_steps = navigate(app, c.text);
            if (list.active == active) note_tab_step(app, active, from, from_title);
          },
          [&](command::NewTab&) {
            // The user types next: the cursor waits in the address field.
            if (tabs::open_tab(list, tabs::kHomeAddress))
              app.ui.focus_address = true;
            else
              set_status(app, kTabLimit);
          },
          [&](command::OpenInNewTab& c) {
            if (tabs::open_tab(list, c.address)) {
              sync_active_tab(app);
            } else {
              set_status(app, kTabLimit);
            }
          },
          [&](command::SearchInNewTab& c) {
            if (tabs::open_tab(list, tabs::kHomeAddress)) dispatch_command(app, command::Navigate{c.text});
          },
          [&](command::CloseTab& c) {
            tabs::close_tab(list, c.id);
            drop_page_texture(app, c.id);
            drop_favicon(app, c.id);
            app.load_progress.erase(c.id);
            app.page_warnings.erase(c.id);
            if (eng) engine::forget_tab(*eng, c.id);
            sync_active_tab(app);
          },
          [&](command::SelectTab& c) {
            for (const core::Tab& t : list.tabs)
              if (t.id == c.id) list.active = c.id;
            sync_active_tab(app);
          },
          [&](command::TogglePinTab& c) { tabs::toggle_pinned(list, c.id); },
          [&](command::MoveTab& c) { tabs::move_tab(list, c.id, static_cast<std::size_t>(c.index)); },
          [&](command::DuplicateTab& c) {
            tabs::duplicate_tab(list, c.id);
            sync_active_tab(app);
          },
          [&](command::ReopenClosedTab&) {
            tabs::reopen_closed_tab(list);
            sync_active_tab(app);
          },
          [&](command::GoBack&) { step_active_tab(app, true); },
          [&](command::GoForward&) { step_active_tab(app, false); },
          [&](command::ZoomStep& c) {
            if (eng) engine::zoom_tab(*eng, active, c.step);
          },
          [&](command::Reload&) {
            if (!eng) return;
            if (engine::is_tab_crashed(*eng, active)) app.profile.status.reset();
            engine::reload_tab(*eng, active);
          },
          [&](command::BookmarkPage&) { core::bookmark_active_tab(app.profile); },
          [&](command::NewWindow& c) { open_new_window(app, c.is_private); },
          [&](command::PageCommand& c) {
            if (eng) engine::run_page_command(*eng, active, static_cast<engine::PageCommand>(c.kind), c.x, c.y);
          },
          [&](command::ToggleReaderMode&) {
            if (eng) engine::toggle_reader_mode(*eng, active);
          },
          [&](command::DownloadUrl& c) {
            // A tab without a page browser (a viewer opened by address, by
            // --url or from the session) has no cookies to hand over: the
            // address goes to the download manager as it is.
            if (eng && engine::download_url_from_tab(*eng, active, c.address)) return;
            downloads::DownloadRequest request;
            request.url = c.address;
            start_download(app, std::move(request));
          },
          [&](command::ClearCache&) { clear_cached_files(app); },
          [&](command::ClearCookies&) { clear_cookies(app); },
          [&](command::Download& c) { handle_download_action(app, std::move(c.action)); },
          [&](command::Extension& c) { handle_extension_action(app, std::move(c.action)); },
          [&](command::Bookmarks& c) {
            // No tab changes: the session's save is not put off for a search.
            closing_steps = false;
            handle_bookmark_action(app.bookmarks, app.workers, app.profile, std::move(c.action));
          },
          [&](command::AnswerPermissionRequest& c) { answer_permission_request(app, c.id, c.allow, c.remember); },
          [&](command::AnswerPageDialog& c) {
            answer_page_dialog(app, c.request_id, c.accept, c.text, c.stop_dialogs, Clock::now());
          },
          [&](command::RecheckSpam&) { forget_site_spam_verdict(app); },
          [&](command::ResetSitePermission& c) {
            core::remove_site_permission(app.profile.settings, c.site, c.permission);
            core::save_settings(app.profile);
          },
          [&](command::OpenBlockedPopup&) { open_blocked_popup(app, true); },
          [&](command::DismissBlockedPopup&) { open_blocked_popup(app, false); },
          [&](command::DismissAskBubble&) { app.text_selection.reset(); },
          [&](command::DismissContentWarning& c) {
            app.page_warnings.erase(c.tab_id);
          },
          [&](command::RestartBrowser&) {
            if (!app.profile.is_private) app.restart_requested = true;
          },
          // The kinds of passwords, printing, the Shield, site prompts and
          // data clearing arrive with the parts that serve them.
          [&](auto&) {},
      },
      command);
  if (!closing_steps) return;
  sync_address_text(app.ui, app);
  app.session_save_due = Clock::now() + std::chrono::milliseconds(350);
}

}  // namespace kelvarin::app
