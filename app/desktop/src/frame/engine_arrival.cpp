#include "frame/engine_arrival.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <variant>

#include "frame/application.h"
#include "frame/chromium_version.h"
#include "kelvarin/engine/stability_log.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::app {
void poll_engine_launch(BrowserApp& app) {
  if (!app.arrival.launch) return;
  auto started = app.arrival.launch();
  if (!started) {
    // Chromium's "ready" comes with a repaint request; this is the fallback.
    ui::request_repaint_after(std::chrono::milliseconds(50));
    return;
  }
  app.arrival.launch = nullptr;
  take_engine_start(app, std::move(*started), false);
}

void take_engine_start(BrowserApp& app, std::expected<engine::EngineHandle, std::string> started, bool deferred) {
  std::vector<UiCommand> waiting = std::move(app.arrival.awaiting);
  app.arrival.awaiting.clear();
  if (!started) {
    // Refused in the order given; the status line then says why the
    // engine is missing, not what each of them could not do.
    for (UiCommand& command : waiting) dispatch_command(app, std::move(command));
    app.profile.status = started.error();
    app.window.notice = std::string(kEngineFailedNotice);
    // Said where whoever looks into a start that went wrong looks first.
    if (app.stability_log) engine::write_stability_line(*app.stability_log, "Engine start failed: " + started.error());
    std::fprintf(stderr, "kelvarin: %s: %s\n", std::string(kEngineFailedNotice).c_str(), started.error().c_str());
    return;
  }
  app.engine = std::move(*started);
  // The deferred start's notice said it was starting.
  if (deferred) app.window.notice.clear();
  say_when_chromium_is_older(app);
  if (!deferred && app.options.clear_cache) engine::clear_browser_cache(*app.engine);
  if (app.arrival.start_address) {
    std::string address = std::move(*app.arrival.start_address);
    app.arrival.start_address.reset();
    dispatch_command(app, command::Navigate{std::move(address)});
  } else {
    sync_active_tab(app);
  }
  for (UiCommand& command : waiting) dispatch_command(app, std::move(command));
}

}  // namespace kelvarin::app
