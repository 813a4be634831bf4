#pragma once

// What text typed or pasted where an address is expected turns into: an
// internal page, a web address (or search address) to load, or a refusal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelvarin/base/url.h"

namespace kelvarin::search {

enum class InputStatus : std::uint8_t {
  RestrictedProtocol = 0,
  InvalidAddress = 1,
  EmbeddedCredentials = 2,
  TooLong = 3,
};

// The sentence the navigation caller shows for a refusal.
std::string_view input_status_message(InputStatus status);

inline constexpr std::string_view kPunycodeNotice =
    "International domain: inspect the visible punycode address before entering credentials.";
inline constexpr std::size_t kMaxInputBytes = 8192;
inline constexpr std::string_view kInternalPrefix = base::kInternalScheme;

struct InternalPage {
  std::string page;  // everything after "kelvarin://", as typed

  friend bool operator==(const InternalPage&, const InternalPage&) = default;
};

struct WebAddress {
  base::Url url;
  bool punycode_host = false;

  friend bool operator==(const WebAddress&, const WebAddress&) = default;
};

struct Refused {
  InputStatus status = InputStatus::RestrictedProtocol;

  friend bool operator==(const Refused&, const Refused&) = default;
};

using ResolvedInput = std::variant<InternalPage, WebAddress, Refused>;

// Total: every text gives one of the three kinds. Reads the search-engine
// choice only when the text is a search. Any thread.
ResolvedInput resolve_input(std::string_view text);

// The few texts that open the built-in games page.
bool is_games_address(std::string_view text);

// An acceptable address has scheme http or https, a host and no credentials.
std::optional<InputStatus> check_web_address(const base::Url& url);

// True when a dot-separated label of `host` starts with "xn--".
bool has_punycode_label(std::string_view host);

}  // namespace kelvarin::search
