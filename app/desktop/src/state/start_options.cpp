/*
 * Turns the program's arguments into a StartOptions record, a request for help or an error text,
 * and later works out from that record how long a capture waits. The parser walks the arguments
 * once from left to right and writes each value straight into the record, so a repeated option
 * keeps its last value. An option that needs a value takes the argument after it, and a bare http
 * or https address sets the same field as --url.
 */
#include "state/start_options.h"

#include <limits>

namespace kelvarin::app {
namespace {

// An optional "+", then one or more decimal digits, within 64 bits.
std::optional<std::uint64_t> parse_delay(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With the 64-bit
    // maximum 18446744073709551615, a value of 1844674407370955161 can still take the digit 5 but
    // not 6.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::expected<std::variant<StartOptions, ShowHelp>, std::string> parse_start_options(
    std::span<const std::string> arguments) {
  StartOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // Moves the loop's own index, so the argument taken as a value is not read again as an option.
    // It is taken as it stands, even when it begins with dashes.
    auto value = [&](std::string_view missing) -> std::expected<std::string, std::string> {
      if (i + 1 >= arguments.size()) return std::unexpected(std::string(missing));
      return arguments[++i];
    };
    if (arg == "--profile") {
      auto v = value("Missing profile name");
      if (!v) return std::unexpected(v.error());
      options.profile = *v;
    } else if (arg == "--url") {
      auto v = value("Missing address");
      if (!v) return std::unexpected(v.error());
      options.url = *v;
    } else if (arg == "--screenshot") {
      auto v = value("Missing screenshot path");
      if (!v) return std::unexpected(v.error());
      options.screenshot = *v;
    } else if (arg == "--diagnostics") {
      auto v = value("Missing report path");
      if (!v) return std::unexpected(v.error());
      options.diagnostics = *v;
    } else if (arg == "--capture-delay-ms") {
      auto v = value("Missing delay");
      if (!v) return std::unexpected(v.error());
      auto delay = parse_delay(*v);
      if (!delay) return std::unexpected(std::string("Invalid delay"));
      options.capture_delay_ms = *delay;
    } else if (arg == "--private") {
      options.is_private = true;
    } else if (arg == "--dark") {
      options.dark = true;
    } else if (arg == "--clear-cache") {
      options.clear_cache = true;
    } else if (arg == "--restarted") {
      options.restarted = true;
    } else if (arg == "--help") {
      return ShowHelp{};
    } else if (arg.starts_with("http://") || arg.starts_with("https://")) {
      options.url = arg;
    } else {
      return std::unexpected(std::string("Unknown option. Use --help."));
    }
  }
  return options;
}

// A delay of 0 counts as given and means no wait, since the optional is tested and not its number.
// Without one, a start with an address waits 8 seconds and one without waits 2.
std::chrono::milliseconds capture_wait(const StartOptions& options) {
  if (options.capture_delay_ms) {
    // Clamped so that a huge delay cannot overflow the clock arithmetic.
    constexpr std::uint64_t kLongest = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    return std::chrono::milliseconds(std::min(*options.capture_delay_ms, kLongest));
  }
  return std::chrono::milliseconds(options.url ? 8000 : 2000);
}

}  // namespace kelvarin::app
