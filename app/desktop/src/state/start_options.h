// The command line: the StartOptions record, its parser and the help text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kelvarin::app {

// The parsed command line; kept inside BrowserApp for the whole run.
struct StartOptions {
  std::optional<std::uint64_t> capture_delay_ms;
  std::string profile = "Default";
  std::optional<std::string> screenshot;
  std::optional<std::string> url;
  std::optional<std::string> diagnostics;
  bool is_private = false;
  bool dark = false;
  bool clear_cache = false;
  bool restarted = false;
};

struct ShowHelp {};

inline constexpr std::string_view kHelpText =
    "Kelvarin Browser\n"
    "  --profile NAME    Independent local profile\n"
    "  --private         Temporary private process\n"
    "  --dark            Dark appearance\n"
    "  --clear-cache     Clear cached files before opening pages\n"
    "  --url ADDRESS     Open an initial address\n"
    "  --screenshot PNG  Capture native UI and exit\n"
    "  --capture-delay-ms N  Delay before capture\n"
    "  --diagnostics JSON    Write frame counters with a screenshot\n";

// The arguments after the program name. "--help" wins only when no earlier
// argument failed; the first failing argument ends the parse.
std::expected<std::variant<StartOptions, ShowHelp>, std::string> parse_start_options(
    std::span<const std::string> arguments);

// The test mode's wait before the capture.
std::chrono::milliseconds capture_wait(const StartOptions& options);

}  // namespace kelvarin::app
