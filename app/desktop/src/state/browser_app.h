// The state group of the application core: the window's records, one per
// concern, below every folder that changes them. It includes only common/
// (and the libraries); jobs, views, events, commands, the frame and the
// lifecycle all include it.
//
// BrowserApp: the record of one browser window. It holds the profile, the
// window body's UI state, the start options, the engine and the workers'
// shared handles, and one record per concern; each concern's folder owns
// the functions that change its record. Touched only on the UI thread;
// workers reach only the shared handles the records hold.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "common/clock.h"
#include "common/ui_names.h"
#include "common/worker_jobs.h"
#include "kelvarin/core/profile.h"
#include "kelvarin/dns/proxy.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/stability_log.h"
#include "kelvarin/ui/window/window_state.h"
#include "state/bookmark_state.h"
#include "state/data_state.h"
#include "state/desktop_state.h"
#include "state/download_state.h"
#include "state/engine_arrival_state.h"
#include "state/extension_state.h"
#include "state/filter_state.h"
#include "state/frame_state.h"
#include "state/navigation_state.h"
#include "state/page_state.h"
#include "state/print_state.h"
#include "state/shield_state.h"
#include "state/site_state.h"
#include "state/start_options.h"
#include "state/vault_state.h"

namespace kelvarin::app {

struct BrowserApp {
  explicit BrowserApp(core::Profile opened) : profile(std::move(opened)) {}
  using EnginePoll = app::EnginePoll;

  core::Profile profile;
  UiState ui;
  StartOptions options;
  engine::EngineHandle engine;  // null: not started yet, or failed to start
  std::shared_ptr<engine::StabilityLog> stability_log;
  std::optional<dns::PrivateDnsProxy> dns_proxy;  // its threads run for the process
  WorkerShared workers;

  NavigationState navigation;  // tabs and navigation
  EngineArrival arrival;       // the engine's launch and the commands waiting for it
  PageEvents page;             // page events and prompts
  DownloadsState downloads;    // downloads and their scans
  ExtensionsState extensions;
  PrintingState printing;
  ShieldState shield;
  VaultState vault;
  BookmarkJobs bookmarks;
  FilterLists filters;
  DesktopState desktop;     // the desktop's tools
  SiteFacts site;           // the active tab's site
  BrowsingData data;        // clears owed
  FrameBookkeeping window;  // the frame's own: notice, textures, timers, flags
};

// The open tab with that id; null when it is gone.
inline core::Tab* find_tab(BrowserApp& app, std::uint64_t id) {
  for (core::Tab& t : app.profile.tabs.tabs)
    if (t.id == id) return &t;
  return nullptr;
}
inline const core::Tab* find_tab(const BrowserApp& app, std::uint64_t id) {
  return find_tab(const_cast<BrowserApp&>(app), id);
}

// The one way into the window for a command, from any group: defined by
// the commands group (dispatcher.cpp), declared with the record so that
// the events below it can hand the window what a page asked for.
void dispatch_command(BrowserApp& app, UiCommand command);

}  // namespace kelvarin::app
