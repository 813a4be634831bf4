#pragma once

// The page check: turns the injected page script's safety report about a
// loaded page into a warning with a headline and its reasons.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/base/error.h"
#include "kelvarin/shield/warning_level.h"

namespace kelvarin::shield {

// The page script's "sec" report, filled by the page engine. Every field may
// be missing from the report: a text is then empty, a count 0, a flag false.
struct Signals {
  std::string host{};               // set by the engine to the tab's current host; empty when it has none
  std::string title{};              // cut to 120 characters by the script
  bool miner = false;               // a known crypto-mining script runs
  std::uint32_t hidden_frames = 0;  // tiny or hidden frames from another host
  std::uint32_t obfuscated = 0;     // long inline scripts that look encoded
  bool scam_text = false;           // fake virus or support alert wording
  bool ransom_text = false;         // ransom note wording
  bool has_password = false;        // a visible password field
  std::string foreign_form{};       // host a password form posts to, when not the page's own

  friend bool operator==(const Signals&, const Signals&) = default;
};

// Reads a report's JSON text. A member that is missing or of another kind
// takes its default; counts below 0 read as 0 and above the 32-bit range as
// its top. Only text that is not one JSON object is refused.
std::expected<Signals, base::Error> parse_signals(std::string_view json);

struct PageVerdict {
  std::string headline{};                   // title of the first finding of the highest level
  std::vector<std::string> details{};       // every finding's detail, in the order found
  WarningLevel level = WarningLevel::None;  // Warning or Danger once found

  friend bool operator==(const PageVerdict&, const PageVerdict&) = default;
};

// None when nothing was found. Pure: safe on any thread.
std::optional<PageVerdict> check_page(const Signals& signals);

// True when `host` is one of `domains` or lies below one of them.
bool host_matches_domain(std::string_view host, std::span<const std::string_view> domains);

}  // namespace kelvarin::shield
