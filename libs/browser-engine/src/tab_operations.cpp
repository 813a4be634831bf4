// The operations the dispatcher runs on a tab's page. UI thread; each
// shared lock is taken for one copy and released before any engine call.

#include "kelvarin/engine/tab_operations.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "kelvarin/engine/devtools_views.h"
#include "kelvarin/engine/download_handoff.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/handlers.h"
#include "kelvarin/engine/page_scripts.h"
#include "kelvarin/engine/page_text.h"
#include "kelvarin/engine/permission_prompts.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;

// Finds crashed tabs too, unlike live_entry. The pointer leads into engine.browsers and is good
// only while that entry stays there, so look it up again after a call that may remove it.
BrowserEntry* entry_of(Engine& engine, uint64_t key) {
  auto it = engine.browsers.find(key);
  return it == engine.browsers.end() ? nullptr : &it->second;
}

// The tab's live, uncrashed browser.
BrowserEntry* live_entry(Engine& engine, uint64_t tab) {
  // A crashed tab may still have its entry, which reload_tab reads for the address, so finding an
  // entry alone does not show that the page is alive.
  if (is_tab_crashed(engine, tab)) return nullptr;
  BrowserEntry* entry = entry_of(engine, tab);
  return entry && entry->browser ? entry : nullptr;
}

// The getter hands over a reference, which the returned pointer releases at the end of the
// caller's scope. The result is empty if the browser or its getter is missing, so callers test it.
CefPtr<cef_browser_host_t> host_of(const BrowserEntry& entry) {
  if (!entry.browser || !entry.browser->get_host) return {};
  return CefPtr<cef_browser_host_t>::adopt(entry.browser->get_host(entry.browser.get()));
}

CefPtr<cef_frame_t> main_frame(const BrowserEntry& entry) {
  if (!entry.browser || !entry.browser->get_main_frame) return {};
  return CefPtr<cef_frame_t>::adopt(entry.browser->get_main_frame(entry.browser.get()));
}

// A null frame is accepted, so the result of main_frame can be passed on unchecked. No source
// address is given, and the script's lines count from 0.
void run_script(cef_frame_t* frame, std::string_view script) {
  if (!frame || !frame->execute_java_script) return;
  CefText code = to_cef_text(script);
  frame->execute_java_script(frame, code.get(), nullptr, 0);
}

// Returns a copy, so the lock is free again before the caller goes on to the engine.
std::optional<base::Url> view_address(PageView& view) {
  std::lock_guard lock(view.address_mutex);
  return view.address;
}

void mark_fresh(Engine& engine, uint64_t key) {
  std::lock_guard lock(engine.shared->frames_mutex);
  engine.shared->fresh_frames.insert(key);
}

// Replaces the tab's counts or creates them, so a new page does not start with the numbers of the
// one before.
void reset_request_stats(Engine& engine, uint64_t tab) {
  std::lock_guard lock(engine.shared->stats_mutex);
  engine.shared->request_stats[tab] = PageRequestStats{};
}

void load_in_frame(const BrowserEntry& entry, const std::string& address) {
  auto frame = main_frame(entry);
  if (!frame || !frame->load_url) return;
  CefText url = to_cef_text(address);
  frame->load_url(frame.get(), url.get());
}

// Replaces the first `placeholder` at or after `from`; returns where the
// inserted text ends (npos when the placeholder is missing).
size_t replace_from(std::string& text, size_t from, std::string_view placeholder, std::string_view value) {
  const size_t at = text.find(placeholder, from);
  // The returned position lies behind the inserted value, so a search that continues there does
  // not look at the value itself.
  if (at == std::string::npos) return std::string::npos;
  text.replace(at, placeholder.size(), value);
  return at + value.size();
}

}  // namespace

std::string escape_js_string(std::string_view text) { return script_string(text); }

void navigate_tab(Engine& engine, uint64_t tab, base::Url address) {
  ActivityGuard activity = begin_activity(engine.shared->log, "navigate");
  // Has to come before the lookup below, which decides between loading in the existing browser and
  // creating one.
  if (is_tab_crashed(engine, tab)) forget_tab(engine, tab);
  mark_fresh(engine, tab);
  // The event and the cleared counts come before the load, so that whatever the load reports lands
  // after them.
  push_engine_event(*engine.shared, LoadingStarted{tab, false});
  reset_request_stats(engine, tab);
  if (BrowserEntry* entry = entry_of(engine, tab); entry && entry->browser) {
    load_in_frame(*entry, address.href());
  } else {
    create_page_browser(engine, tab, address, false);
  }
  engine_tick(engine);
}

void reload_tab(Engine& engine, uint64_t tab) {
  ActivityGuard activity = begin_activity(engine.shared->log, "reload");
  if (is_tab_crashed(engine, tab)) {
    BrowserEntry* entry = entry_of(engine, tab);
    if (!entry) return;
    // The address is copied out before forget_tab, because the entry and its view must not be used
    // after it. Without an address nothing is loaded, but the tab is still made active.
    std::optional<base::Url> address = view_address(*entry->view);
    if (engine.shared->log) write_stability_line(*engine.shared->log, "Recreating crashed page on Reload");
    forget_tab(engine, tab);
    if (address) navigate_tab(engine, tab, std::move(*address));
    set_active_tab(engine, tab);
    return;
  }
  BrowserEntry* entry = entry_of(engine, tab);
  if (!entry || !entry->browser) return;
  const auto now = std::chrono::steady_clock::now();
  if (auto it = engine.last_reload.find(tab); it != engine.last_reload.end()) {
    const auto since = now > it->second ? now - it->second : std::chrono::nanoseconds(0);
    // Only accepted reloads set the time, so refused ones do not lengthen the wait. With requests
    // at 0, 300 and 600 ms, the second is dropped and the third runs.
    if (since < 500ms) return;
  }
  engine.last_reload[tab] = now;
  push_engine_event(*engine.shared, LoadingStarted{tab, false});
  if (entry->browser->reload) entry->browser->reload(entry->browser.get());
}

// True means that the engine was asked to go back, not that the earlier page has loaded. A crashed
// tab, a missing function or no earlier entry gives false.
bool go_back(Engine& engine, uint64_t tab) {
  BrowserEntry* entry = live_entry(engine, tab);
  if (!entry || !entry->browser->can_go_back || !entry->browser->go_back) return false;
  if (entry->browser->can_go_back(entry->browser.get()) == 0) return false;
  entry->browser->go_back(entry->browser.get());
  return true;
}

// Follows the same rules as go_back, in the other direction.
bool go_forward(Engine& engine, uint64_t tab) {
  BrowserEntry* entry = live_entry(engine, tab);
  if (!entry || !entry->browser->can_go_forward || !entry->browser->go_forward) return false;
  if (entry->browser->can_go_forward(entry->browser.get()) == 0) return false;
  entry->browser->go_forward(entry->browser.get());
  return true;
}

// The engine's zoom level is an exponent of 1.2: level 0 is 100 %, level 1 is 120 % and level 2 is
// 144 %.
double zoom_factor(double level) { return std::pow(1.2, level); }
// The inverse of zoom_factor by change of base. The factor must be above 0; zoom_tab makes sure of
// it with its lower bound of 0.25.
double zoom_level(double factor) { return std::log(factor) / std::log(1.2); }

void zoom_tab(Engine& engine, uint64_t tab, float step) {
  BrowserEntry* entry = live_entry(engine, tab);
  if (!entry) return;
  auto host = host_of(*entry);
  if (!host) return;
  const double current = host->get_zoom_level ? zoom_factor(host->get_zoom_level(host.get())) : 1.0;
  // The step is added to the factor, not to the level, so equal steps change the percentage
  // equally. From level 0 a step of 0.1 gives 1.1, about level 0.52; from 4.95 it stops at 5.0.
  const double wanted = std::clamp(current + double(step), 0.25, 5.0);
  if (host->set_zoom_level) host->set_zoom_level(host.get(), zoom_level(wanted));
}

void run_page_command(Engine& engine, uint64_t tab, PageCommand command, float, float) {
  // Handled before the check for a live page, so the tools can still be closed when the page has
  // crashed.
  if (command == PageCommand::CloseDevTools) {
    close_devtools_view(engine, tab);
    return;
  }
  BrowserEntry* entry = live_entry(engine, tab);
  if (!entry) return;
  if (command == PageCommand::OpenDevTools) {
    open_devtools_view(engine, tab);
    return;
  }
  CefPtr<cef_frame_t> frame;
  // Editing commands belong to the frame with the focus, which may be an embedded one; the main
  // frame is only the fallback.
  if (entry->browser->get_focused_frame)
    frame = CefPtr<cef_frame_t>::adopt(entry->browser->get_focused_frame(entry->browser.get()));
  if (!frame) frame = main_frame(*entry);
  if (!frame) return;
  cef_frame_t* f = frame.get();
  switch (command) {
    case PageCommand::Undo:
      if (f->undo) f->undo(f);
      break;
    case PageCommand::Redo:
      if (f->redo) f->redo(f);
      break;
    case PageCommand::Cut:
      if (f->cut) f->cut(f);
      break;
    case PageCommand::Copy:
      if (f->copy) f->copy(f);
      break;
    case PageCommand::Paste:
      if (f->paste) f->paste(f);
      break;
    case PageCommand::SelectAll:
      if (f->select_all) f->select_all(f);
      break;
    default: break;
  }
}

// The script runs in the main frame only; a tab without a live page is left as it is.
void toggle_reader_mode(Engine& engine, uint64_t tab) {
  BrowserEntry* entry = live_entry(engine, tab);
  if (!entry) return;
  auto frame = main_frame(*entry);
  run_script(frame.get(), reader_view_script());
}

// Fills the template in one pass from front to back, so the placeholders must stand in the order
// origin, user, password. If the user placeholder is missing, the password is not inserted at all.
std::string credential_fill_script(std::string_view origin, std::string_view username, std::string_view password) {
  std::string script(credential_fill_template());
  size_t at = replace_from(script, 0, "__ORIGIN__", escape_js_string(origin));
  // A missing origin placeholder does not stop the fill; the search for the user name then starts
  // at the beginning.
  at = replace_from(script, at == std::string::npos ? 0 : at, "__USER__", escape_js_string(username));
  // Looked for after the inserted user name only, so a name that spells the
  // placeholder stays a name.
  if (at != std::string::npos) replace_from(script, at, "__PASS__", escape_js_string(password));
  return script;
}

bool fill_saved_login(Engine& engine, uint64_t tab, std::string_view origin, std::string_view username,
                      std::string_view password) {
  BrowserEntry* entry = live_entry(engine, tab);
  if (!entry) return false;
  std::optional<base::Url> address = view_address(*entry->view);
  // Compares with the page's address at the time of the call, so a login for one site is not
  // handed to a tab that has since moved to another. A tab without an address is refused too.
  if (!address || site_origin(address->href()) != origin) return false;
  auto frame = main_frame(*entry);
  if (!frame || !frame->execute_java_script) return false;
  std::string script = credential_fill_script(origin, username, password);
  run_script(frame.get(), script);
  std::fill(script.begin(), script.end(), '\0');
  return true;
}

// True means that printing was requested; the outcome goes to the callback.
bool print_tab_to_pdf(Engine& engine, uint64_t tab, std::string_view path) {
  BrowserEntry* entry = live_entry(engine, tab);
  if (!entry) return false;
  auto host = host_of(*entry);
  if (!host) return false;
  PdfSettings settings;
  settings.landscape = 0;
  settings.print_background = 1;
  // A scale of 0 leaves the engine's default of 100 %. The paper size below is A4 in inches.
  settings.scale = 0;
  settings.paper_width = 8.27;
  settings.paper_height = 11.69;
  auto callback = new_pdf_print_callback(std::string(path), engine.shared);
  print_to_pdf_call(host.get(), path, &settings, callback.get());
  return true;
}

// The cache is shared by the pages, so one that accepts the command is enough and the loop stops
// there. With no page to carry it, the request is only remembered as pending.
CacheClear clear_browser_cache(Engine& engine) {
  CefText method = to_cef_text("Network.clearBrowserCache");
  for (auto& [key, entry] : engine.browsers) {
    auto host = host_of(entry);
    if (!host || !host->execute_dev_tools_method) continue;
    // 0 is CEF's "not sent": try the next page rather than claim a clear.
    if (host->execute_dev_tools_method(host.get(), 0, method.get(), nullptr) == 0) continue;
    // The flag and the marker on disk are dropped together, so the same request does not stay
    // pending after it was sent. A failed removal is ignored.
    engine.clear_cache_pending = false;
    if (engine.cache_folder) {
      std::error_code ec;
      std::filesystem::remove(*engine.cache_folder / kCacheClearMarker, ec);
    }
    return CacheClear::Cleared;
  }
  engine.clear_cache_pending = true;
  return CacheClear::Pending;
}

void delete_all_cookies(Engine&) {
  auto manager = CefPtr<cef_cookie_manager_t>::adopt(cef_cookie_manager_get_global_manager(nullptr));
  // A null address and a null name match all cookies. Without a callback there is no word of when
  // the deletion has finished.
  if (manager && manager->delete_cookies) manager->delete_cookies(manager.get(), nullptr, nullptr, nullptr);
}

// Returns a copy made under the lock. An unknown tab gives default stats and is not added to the
// map.
PageRequestStats tab_request_stats(const Engine& engine, uint64_t tab) {
  if (!engine.shared) return {};
  std::lock_guard lock(engine.shared->stats_mutex);
  auto it = engine.shared->request_stats.find(tab);
  return it == engine.shared->request_stats.end() ? PageRequestStats{} : it->second;
}

bool download_url_from_tab(Engine& engine, uint64_t tab, std::string address) {
  // Uses entry_of, not live_entry: only the view is needed, so a download can start from a crashed
  // tab as well.
  BrowserEntry* entry = entry_of(engine, tab);
  if (!entry || !entry->view) return false;
  // The user asks from the tab's page.
  DocumentRequest asked_by;
  asked_by.main_frame = true;
  {
    std::lock_guard lock(entry->view->address_mutex);
    // Without an address the initiator stays unset. The lock ends with this block, before the
    // handoff starts.
    if (entry->view->address) asked_by.initiator = entry->view->address->origin();
  }
  begin_download_handoff(engine.shared, *entry->view, std::move(address), std::nullopt, std::move(asked_by));
  return true;
}

void show_html_page(Engine& engine, uint64_t tab) {
  const std::string address = data_url_page(games_page_html());
  auto url = base::parse_url(address);
  // Parsing comes first, so an address that does not parse leaves the tab untouched.
  if (!url) return;
  mark_fresh(engine, tab);
  if (BrowserEntry* entry = entry_of(engine, tab); entry && entry->browser) {
    {
      std::lock_guard lock(entry->view->pending_mutex);
      // Set before the load starts, so it is in place when the engine reports on that load. The
      // lock is released first, as the load may call back into code that takes it.
      entry->view->pending_address = address;
    }
    load_in_frame(*entry, address);
  } else {
    create_page_browser(engine, tab, *url, true);
  }
  engine_tick(engine);
}

}  // namespace kelvarin::engine
