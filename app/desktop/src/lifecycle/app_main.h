// The lifecycle group of the application core: start-up, restart and
// exit.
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

#include "kelvarin/core/profile.h"
#include "lifecycle/start_options.h"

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

// Exit code; help goes to standard output, errors to standard error as "Error: ".
int app_main(std::span<const std::string> arguments);

}  // namespace kelvarin::app
