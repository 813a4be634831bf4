// The frame group of the application core: the window's record and the
// per-frame update with its steps.
//
// BrowserApp: the state of one browser window, with the UI state the window
// body keeps across frames and what the body returns each frame. Touched
// only on the UI thread; workers reach only the shared handles it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kelvarin/core/profile.h"
#include "kelvarin/downloads/manager.h"
#include "kelvarin/dns/proxy.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/stability_log.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/privacy/request_stats.h"
#include "kelvarin/privacy/spam_check.h"
#include "jobs/bookmark_jobs.h"
#include "jobs/extension_jobs.h"
#include "kelvarin/extensions/extension_store.h"
#include "events/page_state.h"
#include "commands/desktop_tools.h"
#include "events/page_dialogs.h"
#include "jobs/filter_refresh.h"
#include "commands/services.h"
#include "frame/shield_frame.h"
#include "commands/system_commands.h"
#include "frame/vault_frame.h"
#include "lifecycle/exit_hook.h"
#include "lifecycle/start_options.h"
#include "kelvarin/ui/viewers/print_dialog.h"
#include "kelvarin/ui/window/suggestion_searches.h"
#include "kelvarin/ui/window/window_state.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "frame/ui_names.h"
#include "jobs/worker_jobs.h"

namespace kelvarin::app {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct LoadProgress {
  std::optional<TimePoint> started;
  std::optional<TimePoint> committed;
  std::optional<TimePoint> finished;
};

// Where the pointer sits on the window's own resize border.
enum class ResizeEdge : std::uint8_t { None, West, NorthWest, SouthWest, East, NorthEast, SouthEast, North, South };

// The program a restart starts and its arguments.
struct RestartLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
};

struct BrowserApp {
  explicit BrowserApp(core::Profile opened) : profile(std::move(opened)) {}

  core::Profile profile;
  UiState ui;
  StartOptions options;

  engine::EngineHandle engine;  // null: not started yet, or failed to start
  // Present while Chromium, launched by create_app, is still starting: each
  // frame asks it once, without waiting (nothing yet, the engine, or the
  // error); dropping it shuts the half-started Chromium down.
  using EnginePoll = std::function<std::optional<std::expected<engine::EngineHandle, std::string>>()>;
  EnginePoll engine_launch;
  // Commands that need the engine, given while it starts; dispatched in
  // order the moment it is there (or refused when it cannot start).
  std::vector<UiCommand> commands_awaiting_engine;
  // Present only while the engine start waits for its frames.
  std::optional<std::vector<std::filesystem::path>> pending_engine_start;
  std::uint32_t deferred_start_frames = 0;
  std::optional<std::string> pending_start_address;
  TimePoint created_at{};
  TimePoint window_opened_at{};
  TimePoint last_session_save{};
  std::optional<TimePoint> session_save_due;
  TimePoint queue_polled_at{};
  std::shared_ptr<engine::StabilityLog> stability_log;
  std::optional<dns::PrivateDnsProxy> dns_proxy;  // its threads run for the process
  std::shared_ptr<downloads::DownloadManager> downloads;
  std::filesystem::path quarantine_folder;
  std::optional<std::filesystem::path> vault_folder;
  // The profile's "extensions" folder; absent in a private window.
  std::optional<extensions::ExtensionStore> extension_store;
  std::vector<extensions::FoundExtension> found_extensions;  // the last scan's
  ExtensionJobs extension_jobs;
  bool extensions_changed = true;
  // The folders the running engine was started with, in order, and the
  // version of its outcomes the views last showed (UI thread).
  std::vector<std::filesystem::path> engine_extension_folders;
  unsigned extension_outcomes_seen = 0;
  std::optional<std::string> extension_popup;
  ButtonRect extension_popup_anchor;
  TimePoint extension_popup_opened_at{};
  bool extension_popup_blank = true;
  float popup_size[2] = {400, 300};
  // What the profile's clear-on-exit marker holds: the clears left over at
  // start and the clear-on-exit settings, kept in step with them so that a
  // run killed before its exit hook still has them done at the next start.
  ExitClears exit_clears_left;
  ExitClears exit_clears_marked;
  // A ClearCache the engine keeps for its first page; reported when it runs.
  bool cache_clear_awaited = false;
  std::map<std::uint64_t, std::uint8_t> scan_statuses;  // download id -> 0 checking .. 4 could not scan
  std::shared_ptr<DesktopOpener> opener;

  std::string notice;
  std::optional<TimePoint> notice_until;
  std::optional<std::uint64_t> notice_download;  // the download a "Downloading" notice is about
  std::optional<TimePoint> site_security_at;  // last refresh of the site panel's connection facts
  std::vector<ImTextureID> textures_to_free;
  std::map<std::uint64_t, ImTextureID> page_textures;
  std::map<std::uint64_t, ImTextureID> favicons;
  std::map<std::uint64_t, LoadProgress> load_progress;
  std::map<std::uint64_t, std::pair<std::string, std::string>> queued_history_titles;
  engine::ReadBackFrame frame_buffer;  // a view's frame while it is lent for its texture; empty between
  privacy::PageRequestStats active_stats;  // the active tab's, taken this frame
  bool page_focused = false;
  bool screenshot_requested = false;
  bool capture_signalled = false;  // test mode: SIGUSR1 came, take the picture now
  bool restart_requested = false;
  bool close_requested = false;
  WorkerShared workers;
  // How the deferred start starts the engine (the real one outside tests).
  std::function<std::expected<engine::EngineHandle, std::string>(engine::EngineStart)> start_engine;

  // ---- page events, their follow-ups and the views made from them ----
  // One warning per tab: a background tab's never replaces the front one's.
  std::map<std::uint64_t, PageWarning> page_warnings;
  // Each tab's current page document (its serial), as the commits told it
  // in queue order: what an older document reports is about a page gone.
  std::map<std::uint64_t, std::uint64_t> page_documents;
  std::optional<PageContextMenu> context_menu;
  std::optional<TextSelection> text_selection;
  std::uint8_t devtools_dock = 0;  // 0 bottom, 1 left, 2 right, 3 floating
  std::vector<BlockedPopup> blocked_popups;  // at most 6
  std::vector<PopupWindow> popup_windows;    // at most 4
  std::uint64_t next_popup_id = 0;
  std::vector<PermissionRequest> permission_requests;  // in arrival order
  PageDialogs page_dialogs;
  std::map<std::uint64_t, TimePoint> last_download_at;
  std::map<std::uint64_t, std::string> password_forms;  // tab -> site
  // The suggestion list's last bookmark and history searches (UI thread).
  CachedSearch bookmark_search;
  CachedSearch history_search;
  std::optional<SavePasswordOffer> save_offer;
  // Pages the engine printed into the print folder, for the print dialog.
  std::vector<std::filesystem::path> printed_pages;
  // The prompts of the active tab are rebuilt every frame into `ui`.
  // Site facts of the active tab.
  TimePoint security_refreshed_at{};
  std::optional<engine::SecuritySummary> security_facts;
  std::uint8_t connection_state = 0;  // 0 none, 1 secure, 2 secure with a problem, 3 not secure
  std::optional<privacy::SpamVerdict> site_spam_verdict;
  // Shared with the spam-check jobs; the job asks `spam_service`.
  std::shared_ptr<privacy::SpamVerdictCache> spam_cache = std::make_shared<privacy::SpamVerdictCache>();
  privacy::SpamCheckService spam_service;
  // Page area, DevTools and the extension popup.
  std::optional<ImTextureID> devtools_texture;
  bool devtools_focused = false;
  bool close_devtools = false;  // set by the page area, sent as a command
  std::optional<ImTextureID> extension_popup_texture;
  bool extension_popup_focused = false;
  std::optional<std::string> extension_popup_shown;
  std::map<std::string, ImTextureID> extension_icons;
  bool restart_needed = false;
  // The program a restart starts; this executable when absent.
  std::optional<std::filesystem::path> restart_program;
  // A restart asked for: started by close_app once this process has let go
  // of the profile, so the new one never finds it still held.
  std::optional<RestartLaunch> restart_launch;
  // ---- worker jobs: the filter lists, the Shield's scans, the vault ----
  core::FilterListState filter_state;
  ListDownload filter_download;  // the real download when empty
  bool filter_refresh_started = false;
  // The settings screen's copy, taken each frame: (address, worded status).
  std::vector<std::pair<std::string, std::string>> filter_list_rows;
  bool filter_refresh_busy = false;
  ShieldState shield;
  VaultState vault;
  BookmarkJobs bookmarks;
  // Pages the engine is printing into the print folder, by file.
  std::map<std::filesystem::path, PrintRequest> pending_prints;
  // Documents ready for the print dialog, oldest first.
  std::vector<PrintRequest> print_requests;
  // The tab the open print dialog (kept in `ui`, where the window draws it)
  // prints, whatever tab is active.
  std::uint64_t print_dialog_tab = 0;
  std::function<std::shared_ptr<print::PrintBackend>()> make_print_backend;
  std::shared_ptr<print::PrintBackend> print_backend;  // made when first needed
  // The desktop's tools, and the sentences their jobs send back (any thread
  // sends, the frame takes them into the status line).
  DesktopTools desktop_tools = desktop_tools_from_environment();
  std::shared_ptr<Channel<std::string>> desktop_replies = std::make_shared<Channel<std::string>>();
};

}  // namespace kelvarin::app
