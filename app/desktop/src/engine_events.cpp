// What the frame does with the engine's events: tab addresses and titles,
// load progress, the history, crashed pages and pages asking for a new tab.
#include "application.h"
#include "overload.h"
#include "kelvarin/core/profile_database.h"
#include "kelvarin/core/store_error.h"

namespace kelvarin::app {
namespace {

// Returns a pointer into the tab list itself, so it holds only until that list changes. Null means
// no tab has this id, which callers must expect because an event can name a tab that is not in the
// list.
core::Tab* find_tab(BrowserApp& app, std::uint64_t id) {
  for (core::Tab& t : app.profile.tabs.tabs)
    if (t.id == id) return &t;
  return nullptr;
}

bool is_viewer(std::string_view address) {
  return address.starts_with("kelvarin://pdf?") || address.starts_with("kelvarin://player?");
}

std::string_view trim_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

constexpr std::string_view kUnreachableTitle = "This site can\u2019t be reached";

}  // namespace

// Handles a batch in order, with one `now` for all of its events. Tabs that pages ask for are
// collected during the loop and opened after it, so a new tab never joins the list while events
// are still being applied.
void handle_engine_events(BrowserApp& app, std::vector<engine::EngineEvent> events) {
  std::vector<std::string> new_tabs;
  const TimePoint now = Clock::now();
  for (engine::EngineEvent& event : events) {
    std::visit(
        Overload{
            [&](engine::AddressChanged& e) {
              core::Tab* tab = find_tab(app, e.tab);
              if (!tab) return;
              const bool keep_source = tab->address.size() >= 12 && tab->address.starts_with("view-source:") &&
                                       trim_slashes(std::string_view(tab->address).substr(12)) ==
                                           trim_slashes(e.address);
              if (!is_viewer(tab->address) && !keep_source) tab->address = e.address;
              if (tab->id == app.profile.tabs.active) sync_address_text(app.ui, app);
            },
            [&](engine::TitleChanged& e) {
              core::Tab* tab = find_tab(app, e.tab);
              if (!tab || is_viewer(tab->address)) return;
              tab->title = e.title;
              // Keyed by tab, so a later title replaces a waiting one. The address is stored with
              // it, so the title still goes to the right page if the tab moves on before the
              // flush.
              app.queued_history_titles[tab->id] = {tab->address, e.title};
            },
            [&](engine::LoadingStarted& e) {
              LoadProgress& progress = app.load_progress[e.tab];
              // A start outside the main-frame step begins a new load and clears the old marks.
              // With that at t1 and the main-frame event at t2, `started` stays t1 and `committed`
              // becomes t2; with only the main-frame event, both are t2.
              if (!e.main_frame || !progress.started) {
                progress.started = now;
                progress.committed.reset();
                progress.finished.reset();
              }
              if (e.main_frame) progress.committed = now;
            },
            [&](engine::LoadingFinished& e) {
              app.load_progress[e.tab].finished = now;
              core::Tab* tab = find_tab(app, e.tab);
              if (!tab || tab->title == kUnreachableTitle || !tab->address.starts_with("http")) return;
              if (auto recorded = core::record_visit(app.profile.database, tab->address, tab->title); !recorded)
                app.profile.status = core::store_error_message(recorded.error());
            },
            [&](engine::PageCrashed& e) {
              app.load_progress[e.tab] = LoadProgress{};
              app.profile.status = "The page engine stopped. Reload the tab to try again.";
            },
            [&](engine::NewTabRequested& e) { new_tabs.push_back(std::move(e.address)); },
            [&](engine::EngineStopped&) { app.load_progress.clear(); },
            [&](auto&) {},
        },
        event);
  }
  for (std::string& address : new_tabs) dispatch_command(app, command::OpenInNewTab{std::move(address)});
}

// The queue is emptied even when an update fails: the failure shows in the status and that title
// is not tried again.
void flush_history_titles(BrowserApp& app) {
  for (const auto& [tab, entry] : app.queued_history_titles) {
    if (auto updated = core::update_history_title(app.profile.database, entry.first, entry.second); !updated)
      app.profile.status = core::store_error_message(updated.error());
  }
  app.queued_history_titles.clear();
}

}  // namespace kelvarin::app
