// Back and Forward through viewers and internal pages as well as web pages.
#include "events/tab_steps.h"

#include "common/internal_addresses.h"

#include <algorithm>
#include <mutex>

#include "events/page_dialogs.h"
#include "views/address_text.h"
#include "views/page_warnings.h"
#include "views/site_facts.h"
#include "kelvarin/base/url.h"
#include "kelvarin/core/navigation.h"
#include "kelvarin/engine/records.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/tabs/tab_list.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

// Shows `target` in the tab as the step's destination, under the title it
// had there (a page loaded anew retitles itself).
void show_step(BrowserApp& app, core::Tab& tab, tabs::ShownStep target) {
  tab.address = std::move(target.address);
  if (!target.title.empty()) tab.title = std::move(target.title);
  const std::string& address = tab.address;
  if (tabs::engine_keeps_steps(address)) {
    // The page browser still holds the page a viewer was opened from.
    if (page_browser_address(app, tab.id) == address || !app.engine) return;
    if (auto url = base::parse_url(address)) engine::navigate_tab(*app.engine, tab.id, std::move(*url));
    return;
  }
  const std::string_view page =
      std::string_view(address).substr(std::min(address.size(), base::kInternalScheme.size()));
  if (!is_viewer_address(address)) {
    tab.title = core::internal_page_title(page);
    // Our own page: its browser goes, as when the page is typed.
    if (app.engine) engine::forget_tab(*app.engine, tab.id);
    app.navigation.load_progress.erase(tab.id);
  }
}

}  // namespace

std::optional<std::string> page_browser_address(BrowserApp& app, std::uint64_t tab) {
  if (!app.engine) return std::nullopt;
  auto it = app.engine->browsers.find(tab);
  if (it == app.engine->browsers.end() || !it->second.view) return std::nullopt;
  std::lock_guard lock(it->second.view->address_mutex);
  if (!it->second.view->address) return std::nullopt;
  return it->second.view->address->href();
}

void note_tab_step(BrowserApp& app, std::uint64_t tab, std::string_view from, std::string_view from_title) {
  const core::Tab* t = find_tab(app, tab);
  if (!t) return;
  tabs::note_step(app.profile.tabs.shown_steps[tab], tabs::ShownStep{std::string(from), std::string(from_title)},
                  t->address);
}

void note_engine_move(BrowserApp& app, std::uint64_t tab, std::string_view from, std::string_view to) {
  if (!tabs::engine_keeps_steps(from)) return;
  auto it = app.profile.tabs.shown_steps.find(tab);
  if (it != app.profile.tabs.shown_steps.end()) tabs::note_engine_move(it->second, from, to);
}

void step_active_tab(BrowserApp& app, bool back) {
  core::Tab& tab = tabs::active_tab_mut(app.profile.tabs);
  tabs::ShownSteps& steps = app.profile.tabs.shown_steps[tab.id];
  if (tabs::engine_keeps_steps(tab.address) && app.engine &&
      (back ? engine::go_back(*app.engine, tab.id) : engine::go_forward(*app.engine, tab.id))) {
    steps.engine_step_awaited = true;
    return;
  }
  tabs::ShownStep current{tab.address, tab.title};
  auto target = back ? tabs::step_back(steps, std::move(current)) : tabs::step_forward(steps, std::move(current));
  if (!target) return;
  show_step(app, tab, std::move(*target));
}

}  // namespace kelvarin::app
