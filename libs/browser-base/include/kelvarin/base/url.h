#pragma once

// A URL parser and serialiser that follows the WHATWG URL Standard.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvarin/base/error.h"

namespace kelvarin::base {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
 public:
  // The serialisation (WHATWG "href").
  const std::string& href() const { return href_; }

  std::string_view protocol() const;  // scheme followed by ":"
  std::string_view scheme() const;    // without ":"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;      // hostname and ":port" when a port is set
  std::string_view hostname() const;  // IPv6 in brackets
  std::string_view port() const;      // empty when none or default
  std::optional<std::uint16_t> port_number() const;
  std::optional<std::uint16_t> port_or_default() const;
  std::string_view pathname() const;
  std::string_view search() const;                   // "?" and the query, or empty
  std::string_view hash() const;                     // "#" and the fragment, or empty
  std::optional<std::string_view> query() const;     // without "?"; none when absent
  std::optional<std::string_view> fragment() const;  // without "#"; none when absent
  std::string origin() const;                        // "null" for opaque origins
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool has_credentials() const { return !username().empty() || !password().empty(); }

  // href without the fragment.
  std::string without_fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct UrlBuilder;
  std::string href_;
  // Offsets into href_ of each component.
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t port_begin_ = 0, port_end_ = 0;  // digits only
  std::uint32_t path_begin_ = 0, path_end_ = 0;
  std::uint32_t query_begin_ = 0, query_end_ = 0;  // after '?'
  std::uint32_t fragment_begin_ = 0;               // after '#'
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  HostKind host_kind_ = HostKind::None;
  std::optional<std::uint16_t> port_;
};

// Parses `input` against an optional base. Failure is "Invalid URL: " and why.
std::expected<Url, Error> parse_url(std::string_view input, const Url* base = nullptr);
std::expected<Url, Error> parse_url(std::string_view input, std::string_view base);

// Returns a copy with one component replaced, following the standard's setters:
// nullopt removes the component; a value (even an empty one) becomes it,
// percent-encoded as the parser would (given without the leading "?" or "#").
Url with_fragment(const Url& url, std::optional<std::string_view> fragment);
Url with_query(const Url& url, std::optional<std::string_view> query);
// The scheme setter: text up to the first ":" names the new scheme; the URL
// comes back unchanged when the change is not allowed (special to non-special
// or back, file with credentials or a port, file with an empty host). A port
// that is the new scheme's default is dropped.
Url with_scheme(const Url& url, std::string_view scheme);

// Domain to ASCII (UTS #46 through ICU, as the standard asks); fails on
// forbidden code points and invalid labels.
std::expected<std::string, Error> domain_to_ascii(std::string_view domain, bool be_strict = false);
// Punycode labels back to Unicode for display.
std::string domain_to_unicode(std::string_view ascii_domain);

// Host parsing on its own (for a bare host typed or stored without a scheme).
struct ParsedHost {
  HostKind kind = HostKind::None;
  std::string serialized;  // IPv6 in brackets
};
std::expected<ParsedHost, Error> parse_host(std::string_view input, bool is_opaque = false);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);  // with its number forms
bool is_ip_address(std::string_view host);                        // IPv4 or bracketed / bare IPv6

// Percent-encoding with the standard's sets.
enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };
std::string percent_encode(std::string_view bytes, PercentEncodeSet set, bool space_as_plus = false);
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view text);
std::string form_urlencoded_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string form_urlencode(std::string_view value);  // one value, '+' for space

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The browser's own pages live under this prefix ("kelvarin://settings").
inline constexpr std::string_view kInternalScheme = "kelvarin://";

// Addresses as the browser stores them, matched on their lowercase prefix
// without parsing. A web address is one Chromium loads over the network:
// http:// or https://. A tab shows a web page for those and for
// "view-source:" of any address, which Chromium draws too.
bool is_web_address(std::string_view address);
bool shows_web_page(std::string_view address);

}  // namespace kelvarin::base
