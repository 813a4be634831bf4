// The tab family: tabs opened, closed, moved and stepped through, a
// Navigate's text shown in the active tab, the page commands; and the
// active tab's page and address text kept in step with the engine.
#include <chrono>
#include <variant>

#include "commands/command_families.h"
#include "events/tab_steps.h"
#include "events/page_events.h"
#include "commands/commands.h"
#include "events/page_dialogs.h"
#include "views/address_text.h"
#include "views/site_facts.h"
#include "views/extension_views.h"
#include "views/vault_views.h"
#include "jobs/extension_jobs.h"
#include "jobs/filter_refresh.h"
#include "jobs/scan_jobs.h"
#include "jobs/vault_jobs.h"
#include "commands/system_commands.h"
#include "kelvarin/base/internal_pages.h"
#include "kelvarin/base/url.h"
#include "kelvarin/core/navigation.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"
#include "kelvarin/search/input_resolution.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {
namespace {

constexpr std::string_view kTabLimit = "The 128-tab resource limit has been reached.";
constexpr std::string_view kBrowsingDisabled = "Chromium is unavailable. Browsing is disabled.";

void set_status(BrowserApp& app, std::string_view text) { app.profile.status = std::string(text); }

// Takes the tab's page texture out of the map and queues it in textures_to_free instead of freeing
// it here. The value is read before the erase, which invalidates the iterator. A tab without a
// texture is left as it is.
void drop_page_texture(BrowserApp& app, std::uint64_t tab) {
  if (auto it = app.window.page_textures.find(tab); it != app.window.page_textures.end()) {
    app.window.textures_to_free.push_back(it->second);
    app.window.page_textures.erase(it);
  }
}

// The same hand-over for the tab's icon. CloseTab calls it, while navigate drops only the page
// texture and leaves the icon alone.
void drop_favicon(BrowserApp& app, std::uint64_t tab) {
  if (auto it = app.window.favicons.find(tab); it != app.window.favicons.end()) {
    app.window.textures_to_free.push_back(it->second);
    app.window.favicons.erase(it);
  }
}

// Returns false when the dispatcher must skip its closing steps.
bool navigate(BrowserApp& app, const NavigationTarget& target) {
  // Taken before the nested dispatch below, which can make another tab active. Comparing ids
  // afterwards tells whether a tab was really opened.
  const std::uint64_t id = app.profile.tabs.active;
  // The games page is recorded in the profile first, so the tab has its address and title even
  // without an engine. Both outcomes return true and so let the closing steps run.
  if (std::holds_alternative<GamesPage>(target)) {
    core::show_in_active_tab(app.profile, std::string(base::kGamesAddress), "Kelvarin Games");
    drop_page_texture(app, id);
    if (!app.engine) {
      set_status(app, "The game needs the browser engine.");
    } else {
      engine::show_html_page(*app.engine, id);
      app.window.page_focused = true;
    }
    return true;
  }
  const search::ResolvedInput& resolved = std::get<search::ResolvedInput>(target);
  const bool on_web_page = base::shows_web_page(tabs::active_tab(app.profile.tabs).address);
  // An internal page asked for from a web page gets a tab of its own, so the web page stays open.
  // At the tab limit OpenInNewTab leaves the active tab as it was, the ids match, and the web
  // page's title is not overwritten.
  if (auto* internal = std::get_if<search::InternalPage>(&resolved); internal && on_web_page) {
    // The resolved page, not the typed text: " kelvarin://about" is the about page.
    dispatch_command(app, command::OpenInNewTab{std::string(base::kInternalScheme) + internal->page});
    // Named as when it replaces an internal page, not by its address.
    if (core::Tab& opened = tabs::active_tab_mut(app.profile.tabs); opened.id != id)
      opened.title = core::internal_page_title(internal->page);
    return true;
  }
  // Refused before prepare_navigation is given the profile, so the tab keeps its address. The
  // false also skips the closing steps.
  if (!app.engine && std::holds_alternative<search::WebAddress>(resolved)) {
    set_status(app, kBrowsingDisabled);
    return false;
  }
  // Two outcomes concern the engine: an address to load, or none while the active tab is on an
  // internal address. With neither, the engine's page for the tab is not touched.
  const std::optional<std::string> address = core::prepare_navigation(app.profile, resolved);
  if (!app.engine) return true;
  if (address) {
    drop_page_texture(app, id);
    if (auto url = base::parse_url(*address)) engine::navigate_tab(*app.engine, id, std::move(*url));
  } else if (tabs::active_tab(app.profile.tabs).address.starts_with(base::kInternalScheme)) {
    // The internal page keeps the tab's id, and load progress and textures are stored under that
    // id, so what the web page left there has to go or it would count for the internal page.
    engine::forget_tab(*app.engine, id);
    app.navigation.load_progress.erase(id);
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
    // The time in milliseconds makes the profile name: 1700000000000 gives Window-1700000000000,
    // so windows opened in different milliseconds get different names.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    args = {"--profile", "Window-" + std::to_string(ms)};
  }
  if (!os::spawn_process(*exe, args, {.detach = true})) set_status(app, "Could not open a new window.");
}

}  // namespace

// Gives the active tab an engine page when it has none; handlers call it after they change the tab
// list. It looks at the active tab alone, so a background tab without a page gets one when it is
// selected. A tab already in browsers is left alone, so repeated calls do not load it again.
void sync_active_tab(BrowserApp& app) {
  const core::Tab& tab = tabs::active_tab(app.profile.tabs);
  if (tab.address == base::kGamesAddress) {
    if (app.engine && !app.engine->browsers.contains(tab.id)) engine::show_html_page(*app.engine, tab.id);
    return;
  }
  if (tab.address.starts_with(base::kInternalScheme) || !app.engine) return;
  auto url = base::parse_url(tab.address);
  if (!url || app.engine->browsers.contains(tab.id)) return;
  engine::navigate_tab(*app.engine, tab.id, std::move(*url));
}

// Address and title are copied, not referenced, because navigate rewrites the tab. The page left
// is noted before the change, the step after it, and the step only when the same tab is still
// active: if a web page in tab 4 led to an internal page in a new tab 9, tab 4 has not moved.
void TabCommands::operator()(command::Navigate&) const {
  const std::uint64_t active = app.profile.tabs.active;
  const std::string from = tabs::active_tab(app.profile.tabs).address;
  const std::string from_title = tabs::active_tab(app.profile.tabs).title;
  note_page_left(app, active, from, from_title);
  closing_steps = navigate(app, *target);
  if (app.profile.tabs.active == active) note_tab_step(app, active, from, from_title);
}

void TabCommands::operator()(command::NewTab&) const {
  // The user types next: the cursor waits in the address field.
  if (tabs::open_tab(app.profile.tabs, base::kHomeAddress))
    app.ui.focus_address = true;
  else
    set_status(app, kTabLimit);
}

// open_tab only changes the list; sync_active_tab then has the engine load the address.
void TabCommands::operator()(command::OpenInNewTab& c) const {
  if (tabs::open_tab(app.profile.tabs, c.address)) {
    sync_active_tab(app);
  } else {
    set_status(app, kTabLimit);
  }
}

// The new tab must be open before Navigate is dispatched, since Navigate acts on the active tab.
// At the tab limit nothing is dispatched, so the text does not replace the current page.
void TabCommands::operator()(command::SearchInNewTab& c) const {
  if (tabs::open_tab(app.profile.tabs, base::kHomeAddress)) dispatch_command(app, command::Navigate{c.text});
}

// Clears what is stored under the tab's id, here and in the engine. The sync comes last, when the
// list has settled on its active tab, which may not have an engine page yet.
void TabCommands::operator()(command::CloseTab& c) const {
  tabs::close_tab(app.profile.tabs, c.id);
  drop_page_texture(app, c.id);
  drop_favicon(app, c.id);
  app.navigation.load_progress.erase(c.id);
  app.page.warnings.erase(c.id);
  if (app.engine) engine::forget_tab(*app.engine, c.id);
  sync_active_tab(app);
}

// The id is taken over only when a listed tab has it, so a stale id leaves the active tab
// unchanged and active never names a missing tab.
void TabCommands::operator()(command::SelectTab& c) const {
  tabs::TabList& list = app.profile.tabs;
  for (const core::Tab& t : list.tabs)
    if (t.id == c.id) list.active = c.id;
  sync_active_tab(app);
}

void TabCommands::operator()(command::TogglePinTab& c) const { tabs::toggle_pinned(app.profile.tabs, c.id); }

void TabCommands::operator()(command::MoveTab& c) const {
  tabs::move_tab(app.profile.tabs, c.id, static_cast<std::size_t>(c.index));
}

void TabCommands::operator()(command::DuplicateTab& c) const {
  tabs::duplicate_tab(app.profile.tabs, c.id);
  sync_active_tab(app);
}

// With nothing to reopen, the sync finds the active tab as it was and does not reload a page the
// engine already has.
void TabCommands::operator()(command::ReopenClosedTab&) const {
  tabs::reopen_closed_tab(app.profile.tabs);
  sync_active_tab(app);
}

void TabCommands::operator()(command::GoBack&) const { step_active_tab(app, true); }
void TabCommands::operator()(command::GoForward&) const { step_active_tab(app, false); }

void TabCommands::operator()(command::ZoomStep& c) const {
  if (app.engine) engine::zoom_tab(*app.engine, app.profile.tabs.active, c.step);
}

void TabCommands::operator()(command::Reload&) const {
  if (!app.engine) return;
  const std::uint64_t active = app.profile.tabs.active;
  // Asked before the reload, while the tab still counts as crashed. For a tab that has not crashed
  // the status line is kept, as it may be about something else.
  if (engine::is_tab_crashed(*app.engine, active)) app.profile.status.reset();
  engine::reload_tab(*app.engine, active);
}

void TabCommands::operator()(command::BookmarkPage&) const { core::bookmark_active_tab(app.profile); }

void TabCommands::operator()(command::NewWindow& c) const { open_new_window(app, c.is_private); }

// The kind is converted by number alone, so its values must stay in step with engine::PageCommand.
void TabCommands::operator()(command::PageCommand& c) const {
  if (app.engine)
    engine::run_page_command(*app.engine, app.profile.tabs.active, static_cast<engine::PageCommand>(c.kind), c.x, c.y);
}

void TabCommands::operator()(command::ToggleReaderMode&) const {
  if (app.engine) engine::toggle_reader_mode(*app.engine, app.profile.tabs.active);
}

}  // namespace kelvarin::app
