// create_app: the window's services started in their fixed order, in two
// halves: Chromium's launch and what it needs before the native window
// opens, the rest after.
#include <cmath>

#include "frame/application.h"
#include "frame/shield_frame.h"
#include "frame/chromium_version.h"
#include "frame/engine_arrival.h"
#include "lifecycle/exit_hook.h"
#include "kelvarin/core/handoff.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/dns/resolver.h"
#include "kelvarin/engine/proxy_login.h"
#include "kelvarin/engine/switches.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/shield/shield_feed.h"
#include "kelvarin/shield/threat_lists.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"

namespace kelvarin::app {
namespace {

// Delays are rounded up to whole milliseconds, so a repaint is not asked for early: 1.2 ms becomes
// 2 ms, and 0.4 ms becomes 1 ms rather than 0. Zero or negative delays repaint at once.
engine::RepaintRequest window_repaint() {
  return [](std::chrono::nanoseconds delay) {
    if (delay <= std::chrono::nanoseconds::zero()) {
      ui::request_repaint();
    } else {
      ui::request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(delay));
    }
  };
}

// Chromium and its private display take longer to start than the rest of
// the window's set-up: they are launched first, and the window draws its
// first frames while they start.
BrowserApp::EnginePoll launch_engine(const AppServices& services, engine::EngineStart start) {
  // A launcher supplied by the services wins over both ways of starting below.
  if (services.launch_engine) return services.launch_engine(std::move(start));
  using Starter = std::expected<engine::EngineHandle, std::string> (*)(engine::EngineStart);
  // target() gives a pointer only when the function object holds a plain function of this exact
  // type; a lambda gives null and takes the last path.
  const Starter* starter = services.start_engine.target<Starter>();
  if (starter && *starter == &engine::start_engine) {
    auto launched = engine::launch_engine(std::move(start));
    if (!launched) {
      // A failed launch is reported through the poll as well, so the caller handles errors in one
      // place.
      return [error = launched.error()]() -> std::optional<std::expected<engine::EngineHandle, std::string>> {
        return std::unexpected(error);
      };
    }
    // Shared only so that the poll can be copied; the window holds the one poll.
    auto launch = std::make_shared<engine::LaunchHandle>(std::move(*launched));
    return [launch] { return engine::poll_engine_start(*launch); };
  }
  // Any other starter is called right here, and the poll merely hands over its finished result.
  auto started =
      std::make_shared<std::expected<engine::EngineHandle, std::string>>(services.start_engine(std::move(start)));
  // The result is moved out, so it can be taken only once.
  return [started]() -> std::optional<std::expected<engine::EngineHandle, std::string>> { return std::move(*started); };
}

}  // namespace

// Everything the engine reads at its start is settled before launch_engine: owed clears,
// diagnostics, proxy, language and extension folders. Nothing here needs the native window or the
// interface context, which is left to finish_app.
std::unique_ptr<BrowserApp> launch_app(core::Profile profile, StartOptions options, const AppServices& services) {
  // Copied before the profile is moved into the app.
  const std::optional<std::filesystem::path> folder = profile.folder;
  auto app = std::make_unique<BrowserApp>(std::move(profile));
  const TimePoint now = Clock::now();
  const std::filesystem::path shared = core::shared_folder();

  if (folder) core::apply_pending_fire(*folder);
  // Clears left over from an earlier exit are carried out before the engine can open the profile's
  // files.
  finish_owed_exit_clears(app->profile);
  // Read after that attempt, so it holds only what is still owed. Both fields start out equal.
  if (folder) app->data.exit_clears_left = app->data.exit_clears_marked = read_exit_clears(*folder);
  keep_exit_clears_marked(*app);

  // Started before the crash hook, which needs the log.
  app->stability_log = engine::start_diagnostics(folder);
  engine::install_crash_hook(app->stability_log);
  auto initializing = engine::begin_activity(app->stability_log, "initialize");

  app->window.created_at = app->window.opened_at = app->navigation.last_session_save = app->window.queue_polled_at =
      now;
  app->extensions.popup_opened_at = now;
  app->options = std::move(options);
  app->desktop.opener = services.opener;
  app->workers = services.workers;
  // Filled in before finish_app copies the workers into the scan state, so scans get a working
  // repaint too.
  if (!app->workers.repaint) app->workers.repaint = [] { ui::request_repaint(); };

  core::Settings& settings = app->profile.settings;
  std::optional<std::string> engine_proxy;
  bool proxy_started = false;
  // A manual proxy takes precedence, and the private DNS proxy is then not started.
  if (settings.proxy_mode != "manual") {
    if (auto provider = dns::private_dns_provider(settings.private_dns, settings.private_dns_url)) {
      auto proxy = dns::start_private_dns_proxy(*provider);
      if (proxy) {
        engine_proxy = proxy->proxy_server();
        proxy_started = true;
        // The proxy asks the engine for its per-run login; only it gets it.
        const dns::ProxyCredentials& login = proxy->credentials();
        // `login` refers into `proxy`, so the login is registered before the proxy is moved into
        // the app.
        engine::set_engine_proxy_login(
            engine::ProxyLogin{"127.0.0.1", proxy->port(), login.username, engine::SecretText(login.password)});
        app->dns_proxy = std::move(*proxy);
      } else {
        app->profile.status = "Private DNS could not start: " + proxy.error();
      }
    }
  }
  // Also reached when private DNS failed to start: the engine then uses the ordinary proxy
  // setting, and the status line says why.
  if (!proxy_started) engine_proxy = core::engine_proxy_setting(settings);
  engine::set_engine_proxy(engine_proxy);
  engine::set_engine_language(settings.language);

  // The store is read once: the folders Chromium starts with and the set
  // the restart check compares against come from the same reading.
  std::vector<std::filesystem::path> extension_folders;
  if (!app->profile.is_private && folder) {
    app->extensions.store = extensions::load_extension_store(*folder / "extensions");
    extension_folders = extensions::enabled_extension_folders(*app->extensions.store);
  }

  // With extensions enabled the engine is not launched here. The folders wait in `pending_start`,
  // `launch` stays empty, and finish_app therefore skips its poll.
  if (!app->profile.is_private && !extension_folders.empty()) {
    app->window.notice = std::string(kDeferredStartNotice);
    app->arrival.pending_start = std::move(extension_folders);
  } else {
    app->arrival.launch = launch_engine(
        services, engine::EngineStart{window_repaint(), settings.privacy, folder, app->stability_log, {}});
  }
  // Kept for a start that happens after this function has returned.
  app->arrival.start_engine = services.start_engine;

  // The threat lists are shared by every profile.
  shield::threat_lists().in_use.store(threat_lists_in_use(settings));
  if (services.start_shield_feed) shield::start_shield_feed(shared / "shield");
  return app;
}

// Runs after launch_app on the same app and relies on the profile, options and workers stored
// there.
void finish_app(BrowserApp& app, ImGuiContext* gui, const AppServices& services) {
  auto initializing = engine::begin_activity(app.stability_log, "initialize");
  const std::optional<std::filesystem::path> folder = app.profile.folder;
  const std::filesystem::path shared = core::shared_folder();
  core::Settings& settings = app.profile.settings;
  // Replaces the time set in launch_app, which was taken before the window existed.
  app.window.opened_at = Clock::now();
  if (gui) {
    std::optional<ui::BakedFonts> baked;
    // May block until the font bake is done. Without a `gui` the fonts are never asked for.
    if (services.fonts) baked = services.fonts();
    ui::apply_style_and_fonts(gui, std::move(baked));
  }
  sync_address_text(app.ui, app.profile.tabs);
  // The option can only turn dark mode on; without it the saved setting stands.
  if (app.options.dark) settings.dark_mode = true;

  const std::filesystem::path download_dir = settings.download_dir.empty()
                                                 ? downloads::default_download_folder()
                                                 : std::filesystem::path(settings.download_dir);
  // Without a profile folder no list file is passed.
  app.downloads.manager = downloads::load_downloads(
      download_dir, folder ? std::optional<std::filesystem::path>(*folder / "downloads.json") : std::nullopt);
  app.ui.pages.download_folder_text = downloads::download_folder(app.downloads.manager).string();
  // A profile without a folder quarantines into the shared folder. Downloads and scans are given
  // the same place.
  app.downloads.quarantine_folder = folder ? *folder / "quarantine" : shared / "shield" / "quarantine";
  app.shield.scan.quarantine_folder = app.downloads.quarantine_folder;
  app.shield.scan.workers = app.workers;
  app.shield.scan.services =
      shield::ScanServices{[](std::string_view sha256) { return shield::is_malware_hash(sha256); }, services.scanner};
  app.shield.picker = services.file_picker;
  app.filters.state = core::new_filter_list_state(shared / "filters");
  app.filters.download = services.filter_download;
  app.printing.make_backend = services.print_backend;
  // Left unset in a private window, which is what makes start_vault_job refuse there.
  if (!app.profile.is_private && folder) app.vault.folder = *folder / "vault";
  // A guard maker from the services replaces the login-password one.
  app.vault.make_guard = services.vault_guard ? services.vault_guard : linux_guard_maker(app.vault.prompt);

  // The start address waits for the engine; an engine already there (a
  // start that does not wait) takes it at once, else the frames do.
  app.arrival.start_address = app.options.url;
  if (app.arrival.launch) poll_engine_launch(app);
}

// Runs both halves back to back, for a caller that already has its interface context or passes
// null to go without fonts and style.
std::unique_ptr<BrowserApp> create_app(core::Profile profile, StartOptions options, ImGuiContext* gui,
                                       AppServices services) {
  std::unique_ptr<BrowserApp> app = launch_app(std::move(profile), std::move(options), services);
  finish_app(*app, gui, services);
  return app;
}

}  // namespace kelvarin::app
