// The frame group of the application core: the per-frame update that
// composes the groups below it (commands, events, views, jobs, state and
// common) and the window's services; the lifecycle above it creates the
// window and ends it.
//
// The operations on BrowserApp the frame offers: its creation (defined by
// the lifecycle), the frame update and its pure rules. UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <imgui.h>

#include "commands/commands.h"
#include "commands/system_commands.h"
#include "events/page_events.h"
#include "views/address_text.h"
#include "views/extension_views.h"
#include "views/page_warnings.h"
#include "views/site_facts.h"
#include "views/vault_views.h"
#include "events/page_dialogs.h"
#include "frame/shield_frame.h"
#include "frame/vault_frame.h"
#include "jobs/bookmark_jobs.h"
#include "jobs/extension_jobs.h"
#include "jobs/filter_refresh.h"
#include "jobs/scan_jobs.h"
#include "jobs/vault_jobs.h"
#include "commands/exit_clears.h"
#include "state/browser_app.h"
#include "kelvarin/print/cups_backend.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"

namespace kelvarin::app {

// What create_app needs beyond the profile and the options; the defaults are
// the real parts.
struct AppServices {
  std::function<std::expected<engine::EngineHandle, std::string>(engine::EngineStart)> start_engine =
      engine::start_engine;
  // create_app's start without a wait: the launch before the window's own
  // set-up returns the poll that create_app and then every frame ask, until
  // it gives the engine or its error. When empty, the real start_engine is
  // launched (engine::launch_engine) and any other runs whole at the launch.
  std::function<BrowserApp::EnginePoll(engine::EngineStart)> launch_engine;
  // The interface's fonts, baked on a worker while the window starts (the
  // call waits for them); baked by create_app itself when empty.
  std::function<ui::BakedFonts()> fonts;
  std::shared_ptr<DesktopOpener> opener = std::make_shared<XdgOpener>();
  WorkerShared workers;
  bool start_shield_feed = true;
  // The dialog of "Scan a file".
  FilePicker file_picker = desktop_file_picker;
  // The guard each vault job hands the vault; the login password through
  // PAM, asked through the window's prompt, when empty.
  VaultGuardMaker vault_guard;
  // Where the file scans find ClamAV.
  shield::ScannerSetup scanner = shield::system_scanner_setup();
  // How filter lists are fetched; the real download when empty.
  ListDownload filter_download;
  // The printing system the print dialog lists and prints to.
  std::function<std::shared_ptr<print::PrintBackend>()> print_backend = [] {
    return std::shared_ptr<print::PrintBackend>(print::make_cups_backend());
  };
};

inline constexpr std::string_view kDeferredStartNotice = "Starting Chromium and your extensions...";
inline constexpr std::string_view kEngineFailedNotice = "Chromium initialization failed \u00b7 browsing disabled";

std::unique_ptr<BrowserApp> create_app(core::Profile profile, StartOptions options, ImGuiContext* gui,
                                       AppServices services = {});
// create_app in its two halves, so that Chromium starts before the native
// window opens. The first needs no window: the data marked for clearing,
// the stability log and watchdog, the private DNS proxy, the extensions,
// Chromium's launch (it needs the window system started, for the monitor
// sizes) and the threat-list feed. The second, once the window is open:
// the style and fonts, the download list, the Shield, filters and vault,
// and the first look at Chromium.
std::unique_ptr<BrowserApp> launch_app(core::Profile profile, StartOptions options, const AppServices& services);
void finish_app(BrowserApp& app, ImGuiContext* gui, const AppServices& services);

// The window shell as the frame update sees it; null in tests without a window.
struct FrameContext {
  ImGuiContext* gui = nullptr;
  ui::WindowShell* shell = nullptr;
  TimePoint now = Clock::now();
  // The test mode's window requests; the shell's own when empty.
  std::function<void()> request_capture{};
  std::function<std::optional<ui::WindowCapture>()> take_capture{};
  std::function<void()> request_close{};
};

void run_frame(BrowserApp& app, FrameContext& frame);

// The results of worker jobs and their timed states, before the window is drawn.
void worker_results_step(BrowserApp& app, TimePoint now);

// ---- pure rules of the frame, for tests ----

// At least 3 frames and more than 450 ms since create_app.
bool deferred_start_due(std::uint32_t frames, std::chrono::nanoseconds since_created);

// The window's 6-point resize border; None when maximized or the pointer is unknown.
ResizeEdge resize_edge(PageRect window, float x, float y);

struct SaveNow {};
struct SaveLater {
  std::chrono::nanoseconds delay;
};
struct NoSave {};
using SessionSaveStep = std::variant<SaveNow, SaveLater, NoSave>;
SessionSaveStep session_save_step(TimePoint now, TimePoint last_save, std::optional<TimePoint> due);

// The repaint delay of the idle test mode and the hand-over queue.
inline constexpr std::chrono::milliseconds kTestModeRepaint{100};
inline constexpr std::chrono::milliseconds kQueuePollInterval{800};

}  // namespace kelvarin::app
