/*
 * Decides what typed text becomes by a fixed sequence of tests in resolve_input, where the first
 * one that applies settles the result. Internal addresses and view-source come first, then refused
 * schemes, and only what is left is judged to be either an address or a search. Addresses are
 * parsed and must pass check_web_address, whether typed directly or behind view-source. The
 * helpers work on the trimmed text and keep no state.
 */
#include "kelvarin/search/input_resolution.h"

#include <array>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/base/text.h"
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/search/search_engines.h"
#include "kelvarin/search/viewer_address.h"

namespace kelvarin::search {

namespace {

// Names are compared byte for byte, so a page typed with a capital letter is refused.
constexpr std::array<std::string_view, 9> kInternalPages{"home",      "about",     "history",   "settings",  "security",
                                                         "bookmarks", "downloads", "passwords", "extensions"};

// Steps by whole code points, so that a byte inside a multi-byte character is not tested as if it
// began one.
bool contains_white_space(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size(); base::next_code_point(s, pos)) {
    if (base::unicode_whitespace_length(s, pos) != 0) return true;
  }
  return false;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Parses a candidate web address and applies the address checks.
ResolvedInput parse_web_address(const std::string& candidate) {
  auto url = base::parse_url(candidate);
  if (!url) return Refused{InputStatus::InvalidAddress};
  if (auto refusal = check_web_address(*url)) return Refused{*refusal};
  // This must be read before the next line moves the address out of url.
  bool punycode = has_punycode_label(url->hostname());
  return WebAddress{std::move(*url), punycode};
}

ResolvedInput resolve_view_source(std::string_view rest) {
  rest = base::trim_unicode_whitespace(rest);
  std::string lower = base::ascii_lowercase(rest);
  std::string candidate;
  if (starts_with(lower, "http://") || starts_with(lower, "https://")) {
    candidate = std::string(rest);
  } else {
    if (contains(rest, "://")) return Refused{InputStatus::RestrictedProtocol};
    candidate = "https://" + std::string(rest);
  }
  auto inner = base::parse_url(candidate);
  if (!inner) return Refused{InputStatus::InvalidAddress};
  // The inner address is checked before wrapping, because the wrapped one has the scheme
  // view-source, which this check would refuse.
  if (auto refusal = check_web_address(*inner)) return Refused{*refusal};
  auto wrapped = base::parse_url("view-source:" + inner->href());
  if (!wrapped) return Refused{InputStatus::InvalidAddress};
  return WebAddress{std::move(*wrapped), false};
}

// The host part of a typed address without a scheme.
std::string_view typed_host(std::string_view t) {
  std::string_view h = t.substr(0, t.find_first_of("/?#"));
  // User information has to go before the cut at the colon: user:pw@localhost:3000 gives
  // localhost, where cutting first would give user.
  if (std::size_t at = h.rfind('@'); at != std::string_view::npos) h = h.substr(at + 1);
  // An IPv6 host contains colons itself, so it is cut at the bracket and not at the first colon.
  if (!h.empty() && h.front() == '[') return h.substr(0, h.find(']'));
  return h.substr(0, h.find(':'));
}

}  // namespace

std::string_view input_status_message(InputStatus status) {
  switch (status) {
    case InputStatus::RestrictedProtocol: return "This address uses a restricted protocol.";
    case InputStatus::InvalidAddress: return "The address is invalid.";
    case InputStatus::EmbeddedCredentials: return "Embedded credentials are not allowed in addresses.";
    case InputStatus::TooLong: return "The address is too long.";
  }
  return "The address is invalid.";
}

std::optional<InputStatus> check_web_address(const base::Url& url) {
  std::string_view scheme = url.scheme();
  if ((scheme != "http" && scheme != "https") || !url.has_host() || url.hostname().empty())
    return InputStatus::RestrictedProtocol;
  if (url.has_credentials()) return InputStatus::EmbeddedCredentials;
  return std::nullopt;
}

bool has_punycode_label(std::string_view host) {
  std::size_t pos = 0;
  // The bound includes the size so that the last label is examined too; after it the position is
  // one past the size and the loop ends. An empty host counts as one empty label.
  while (pos <= host.size()) {
    std::size_t dot = host.find('.', pos);
    if (dot == std::string_view::npos) dot = host.size();
    std::string_view label = host.substr(pos, dot - pos);
    if (label.size() >= 4 && starts_with(label, "xn--")) return true;
    pos = dot + 1;
  }
  return false;
}

// resolve_input does not ask this function, and there "kelvarin games" is a search, so a caller
// has to test for it separately.
bool is_games_address(std::string_view text) {
  std::string t = base::ascii_lowercase(base::trim_unicode_whitespace(text));
  return t == base::kGamesAddress || t == "kelvarin-games" || t == "kelvarin:games" || t == "kelvarin games";
}

ResolvedInput resolve_input(std::string_view text) {
  std::string_view t = base::trim_unicode_whitespace(text);
  // The limit applies after trimming and comes before any parsing, so surrounding white space does
  // not count towards it.
  if (t.size() > kMaxInputBytes) return Refused{InputStatus::TooLong};
  if (t.empty()) return InternalPage{"home"};

  if (starts_with(t, base::kInternalScheme)) {
    std::string_view rest = t.substr(base::kInternalScheme.size());
    if (unwrap_viewer_address(rest)) return InternalPage{std::string(rest)};
    for (std::string_view page : kInternalPages)
      if (rest == page) return InternalPage{std::string(rest)};
    return Refused{InputStatus::RestrictedProtocol};
  }

  std::string lower = base::ascii_lowercase(t);
  if (starts_with(lower, "view-source:")) return resolve_view_source(t.substr(12));
  if (starts_with(lower, "view-sourcecode:")) return resolve_view_source(t.substr(16));
  // These schemes work without "//", so the general test for "://" below would miss them.
  for (std::string_view scheme : {"javascript:", "data:", "file:", "blob:", "about:"})
    if (starts_with(lower, scheme)) return Refused{InputStatus::RestrictedProtocol};

  bool has_scheme = starts_with(lower, "https://") || starts_with(lower, "http://");
  if (!has_scheme && contains(t, "://")) return Refused{InputStatus::RestrictedProtocol};

  bool white_space = contains_white_space(t);
  bool search;
  if (white_space) {
    // With white space the text is a search even if it contains a dot, as in "what is
    // example.com". A typed http or https scheme still sends it to the parser.
    search = !has_scheme;
  } else {
    bool localhost = t == "localhost" || starts_with(t, "localhost:");
    // A single word is a search unless something marks it as an address: "weather" is searched,
    // while example.com, localhost:3000 and [::1] are loaded.
    search = !contains(t, ".") && !localhost && !has_scheme && !starts_with(t, "[");
  }

  if (!search) {
    if (has_scheme) return parse_web_address(std::string(t));
    std::string_view scheme = privacy::is_local_host(typed_host(t)) ? "http" : "https";
    std::string candidate(scheme);
    candidate.append("://").append(t);
    return parse_web_address(candidate);
  }

  // A colon in a single word looks like an unknown scheme, so foo:bar is refused, while "foo: bar"
  // is searched.
  if (!white_space && contains(t, ":")) return Refused{InputStatus::RestrictedProtocol};
  return WebAddress{search_address(t), false};
}

}  // namespace kelvarin::search
