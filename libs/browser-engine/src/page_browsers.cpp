// The windowless browsers of page tabs and of the one extension popup: what
// they start with, and how the popup is found and closed. UI thread.

#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/handlers.h"
#include "kelvarin/engine/tab_operations.h"

namespace kelvarin::engine {
namespace {

// get_host hands back a reference, which adopt takes over and releases at the end of the scope.
// The 1 forces the close, so the page's leave question cannot hold it up.
void close_entry(BrowserEntry& entry) {
  if (!entry.browser || !entry.browser->get_host) return;
  auto host = CefPtr<cef_browser_host_t>::adopt(entry.browser->get_host(entry.browser.get()));
  if (host && host->close_browser) host->close_browser(host.get(), 1);
}

}  // namespace

// The view is filled in before the browser is created, because the client works with it from the
// first callback on. The entry reaches engine.browsers only after creation succeeded.
void create_page_browser(Engine& engine, uint64_t tab, const base::Url& address, bool generated) {
  auto view = std::make_shared<PageView>(tab);
  view->address = address;
  // Only a generated page starts with a pending address; report_loading_state clears it when
  // loading ends.
  if (generated) view->pending_address = address.href();
  auto client = new_page_client(engine.shared, view);
  WindowInfo info = windowless_window_info();
  BrowserSettings settings = windowless_browser_settings();
  auto [created, browser] = create_browser_sync(&info, client.get(), address.href(), &settings, nullptr, nullptr);
  // On failure the browser table is left as it was, so an earlier browser of this tab keeps its
  // entry, and the window learns of the failure through PageCrashed.
  if (!created || !browser) {
    if (engine.shared->log) write_stability_line(*engine.shared->log, "Chromium could not create a browser");
    push_engine_event(*engine.shared, PageCrashed{tab});
    return;
  }
  // A page opened in the background starts hidden and without focus; the active tab's page starts
  // shown and focused.
  const bool active = engine.active_tab == tab;
  if (browser->get_host) {
    auto host = CefPtr<cef_browser_host_t>::adopt(browser->get_host(browser.get()));
    if (host && host->was_hidden) host->was_hidden(host.get(), active ? 0 : 1);
    if (host && host->set_focus) host->set_focus(host.get(), active ? 1 : 0);
  }
  auto it = engine.browsers.find(tab);
  // The old browser has to be closed while its entry still exists, because the assignment below
  // overwrites the entry and with it the reference used for closing.
  if (it != engine.browsers.end()) close_entry(it->second);
  BrowserEntry entry;
  entry.view = std::move(view);
  entry.browser = std::move(browser);
  engine.browsers[tab] = std::move(entry);
  // A cache clear that found no page runs with the first one.
  if (engine.clear_cache_pending) clear_browser_cache(engine);
}

// The previous popup is closed first, even when the new address then fails to parse, so there is
// at most one. It lives in the same table as the tabs, under kExtensionPopupKey.
void open_extension_popup(Engine& engine, std::string_view address, int32_t width, int32_t height) {
  close_extension_popup(engine);
  auto url = base::parse_url(address);
  if (!url) return;
  auto view = std::make_shared<PageView>(kExtensionPopupKey);
  view->address = *url;
  view->view_width = width;
  view->view_height = height;
  auto cell = std::make_shared<CreatedCell>();
  auto client = new_popup_client(engine.shared, view, cell);
  WindowInfo info = windowless_window_info();
  BrowserSettings settings = windowless_browser_settings();
  auto [created, browser] = create_browser_sync(&info, client.get(), url->href(), &settings, nullptr, nullptr);
  // No event is sent here; a failed popup shows only in has_extension_popup staying false.
  if (!created || !browser) return;
  if (browser->get_host) {
    auto host = CefPtr<cef_browser_host_t>::adopt(browser->get_host(browser.get()));
    if (host && host->was_hidden) host->was_hidden(host.get(), 0);
    if (host && host->set_focus) host->set_focus(host.get(), 1);
  }
  {
    // The lock covers the frame set alone. The browser table below is used without one, as it
    // belongs to the UI thread.
    std::lock_guard lock(engine.shared->frames_mutex);
    engine.shared->fresh_frames.insert(kExtensionPopupKey);
  }
  BrowserEntry entry;
  entry.view = std::move(view);
  entry.browser = std::move(browser);
  // The wanted size is in the view; zero here says that none has been applied to the browser yet.
  entry.applied_width = 0;
  entry.applied_height = 0;
  entry.applied_scale = 1.0f;
  engine.browsers[kExtensionPopupKey] = std::move(entry);
}

bool has_extension_popup(const Engine& engine) { return engine.browsers.contains(kExtensionPopupKey); }

// open_extension_popup calls this without asking first whether a popup is open.
void close_extension_popup(Engine& engine) { close_and_drop(engine, kExtensionPopupKey); }

}  // namespace kelvarin::engine
