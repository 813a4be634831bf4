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
#include "kelvarin/privacy/request_stats.h"
#include "services.h"
#include "start_options.h"
#include "kelvarin/ui/window_state.h"
#include "ui_command.h"
#include "worker_jobs.h"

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

struct BrowserApp {
  explicit BrowserApp(core::Profile opened) : profile(std::move(opened)) {}

  core::Profile profile;
  UiState ui;
  StartOptions options;

  engine::EngineHandle engine;  // null: not started yet, or failed to start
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
  std::shared_ptr<ExtensionStore> extension_store;  // null in a private window
  std::vector<FoundExtension> found_extensions;
  bool extensions_changed = true;
  std::optional<std::string> extension_popup;
  ButtonRect extension_popup_anchor;
  TimePoint extension_popup_opened_at{};
  bool extension_popup_blank = true;
  float popup_size[2] = {400, 300};
  std::map<std::uint64_t, std::uint8_t> scan_statuses;  // download id -> 0 checking .. 4 could not scan
  std::shared_ptr<DesktopOpener> opener;

  std::string notice;
  std::optional<TimePoint> notice_until;
  std::optional<TimePoint> site_security_at;  // last refresh of the site panel's connection facts
  std::vector<ImTextureID> textures_to_free;
  std::map<std::uint64_t, ImTextureID> page_textures;
  std::map<std::uint64_t, ImTextureID> favicons;
  std::map<std::uint64_t, LoadProgress> load_progress;
  std::map<std::uint64_t, std::pair<std::string, std::string>> queued_history_titles;
  engine::ReadBackFrame frame_buffer;  // reused by the page read-back
  privacy::PageRequestStats active_stats;  // the active tab's, taken this frame
  bool page_focused = false;
  bool screenshot_requested = false;
  bool restart_requested = false;
  bool close_requested = false;
  WorkerShared workers;
  // How the deferred start starts the engine (the real one outside tests).
  std::function<std::expected<engine::EngineHandle, std::string>(engine::EngineStart)> start_engine;
};

}  // namespace kelvarin::app
