#include "lifecycle/app_main.h"
#include "lifecycle/restart.h"
#include "kelvarin/base/internal_pages.h"

#include <malloc.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "frame/application.h"
#include "frame/frame_steps.h"
#include "kelvarin/core/handoff.h"
#include "kelvarin/shield/shield_feed.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"
#include "lifecycle/window_icon.h"

namespace kelvarin::app {

std::expected<std::variant<core::Profile, HandedOff>, std::string> open_or_hand_off(const StartOptions& options,
                                                                                    const ProfileOpening& opening) {
  const int attempts = options.restarted ? kRestartAttempts : 1;
  std::string last_error;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    auto opened = opening.open(options.profile, options.is_private);
    if (opened) return std::move(*opened);
    if (opened.error().find("already open") == std::string::npos) return std::unexpected(opened.error());
    last_error = opened.error();
    if (attempt < attempts) {
      if (opening.sleep) {
        opening.sleep(kRestartPause);
      } else {
        std::this_thread::sleep_for(kRestartPause);
      }
    }
  }
  if (options.is_private || options.restarted) return std::unexpected(last_error);
  const std::string address = options.url.value_or(std::string(base::kHomeAddress));
  if (opening.queue_address) {
    opening.queue_address(options.profile, address);
  } else {
    core::queue_address_for_running_instance(options.profile, address);
  }
  return HandedOff{};
}

namespace {

int fail(std::string_view error) {
  std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(error.size()), error.data());
  return 1;
}

}  // namespace

std::expected<StartedWindow, std::string> start_window(core::Profile profile, StartOptions options,
                                                       const ui::WindowOptions& window, AppServices services) {
  // glibc gives each thread that allocates an arena of its own, up to eight
  // per core, and each keeps what its thread freed: the start's workers
  // (the fonts' bake, Chromium's first replies, the disk) left some 10 MB
  // behind in ours. Two arenas hold it together; the per-thread caches keep
  // small allocations off their locks.
  ::mallopt(M_ARENA_MAX, 2);
  if (!services.fonts) {
    // The bake touches no toolkit context; finish_app waits for it.
    auto baking = std::make_shared<std::future<ui::BakedFonts>>(
        std::async(std::launch::async, [] { return ui::bake_fonts(ui::ui_font_definitions()); }));
    services.fonts = [baking] { return baking->get(); };
  }
  // Chromium's private display is sized by the monitors.
  if (auto system = ui::start_window_system(); !system) return std::unexpected(system.error());
  std::unique_ptr<BrowserApp> app = launch_app(std::move(profile), std::move(options), services);
  auto shell = ui::WindowShell::open(window);
  if (!shell) return std::unexpected(shell.error());
  finish_app(*app, (*shell)->context(), services);
  (*shell)->reload_font_texture();
  return StartedWindow{std::move(*shell), std::move(app)};
}

namespace {

int run_window(core::Profile profile, StartOptions options) {
  ui::WindowOptions window;
  window.private_window = options.is_private;
  window.width = 1440;
  window.height = 920;
  window.min_width = 860;
  window.min_height = 620;
  window.borderless = true;
  window.input_after_frames = 2;
  window.icon_rgba = window_icon_pixels();
  auto started = start_window(std::move(profile), std::move(options), window);
  if (!started) return fail(started.error());
  ui::WindowShell& w = *started->shell;
  w.set_resize_hit_test([&w](float x, float y) {
    const ImVec2 size = w.size();
    return static_cast<int>(resize_edge(PageRect{0, 0, size.x, size.y}, x, y));
  });
  ImGuiContext* gui = w.context();
  std::unique_ptr<BrowserApp>& app = started->app;
  while (!w.close_requested() && !app->window.close_requested) {
    // Every wait shorter than this comes from a repaint request.
    w.begin_frame(std::chrono::milliseconds(1000));
    FrameContext frame{gui, &w, Clock::now()};
    run_frame(*app, frame);
    w.end_frame();
  }
  auto closed = close_app(app);
  // Before main returns: exit tears down the TLS library the feed fetches with.
  shield::stop_shield_feeds();
  return closed ? 0 : fail(closed.error());
}

}  // namespace

int app_main(std::span<const std::string> arguments) {
  auto parsed = parse_start_options(arguments);
  if (!parsed) return fail(parsed.error());
  if (std::holds_alternative<ShowHelp>(*parsed)) {
    std::fwrite(kHelpText.data(), 1, kHelpText.size(), stdout);
    return 0;
  }
  StartOptions options = std::get<StartOptions>(std::move(*parsed));
  auto opened = open_or_hand_off(options, ProfileOpening{});
  if (!opened) return fail(opened.error());
  if (std::holds_alternative<HandedOff>(*opened)) return 0;
  return run_window(std::get<core::Profile>(std::move(*opened)), std::move(options));
}

}  // namespace kelvarin::app
