// The lifecycle group of the application core: start-up, restart and
// exit. It sits on top and may include every other group.
//
// The program's entry after the helper-process check: the command line, the
// profile (waiting for it after a restart), the hand-off to a running
// instance, and the window loop.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <variant>

#include "frame/application.h"
#include "kelvarin/core/profile.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "state/start_options.h"

namespace kelvarin::app {

// How the profile is opened and the waits between attempts; real by default.
struct ProfileOpening {
  std::function<std::expected<core::Profile, std::string>(std::string_view name, bool is_private)> open =
      [](std::string_view name, bool is_private) { return core::open_profile(name, is_private); };
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::string_view profile, std::string_view address)> queue_address;
};

inline constexpr int kRestartAttempts = 20;
inline constexpr std::chrono::milliseconds kRestartPause{500};

struct HandedOff {};
// The opened profile, or HandedOff when the address went to the instance
// that holds it, or the error that ends the program.
std::expected<std::variant<core::Profile, HandedOff>, std::string> open_or_hand_off(const StartOptions& options,
                                                                                    const ProfileOpening& opening);

// The window's start in its order. The interface's fonts bake on a worker
// from the first moment; Chromium is launched before the native window
// opens (launch_app), the window opens, finish_app takes the baked fonts,
// and the atlas goes to the renderer. When `services.fonts` is set, those
// fonts are taken instead of the worker's.
struct StartedWindow {
  std::unique_ptr<ui::WindowShell> shell;
  std::unique_ptr<BrowserApp> app;  // dropped before the shell
};
std::expected<StartedWindow, std::string> start_window(core::Profile profile, StartOptions options,
                                                       const ui::WindowOptions& window, AppServices services = {});

// Exit code; help goes to standard output, errors to standard error as "Error: ".
int app_main(std::span<const std::string> arguments);

}  // namespace kelvarin::app
