#pragma once

// The request policy that judges every navigation and page request, and the
// host classifications the rest of the browser shares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/base/url.h"
#include "kelvarin/privacy/privacy_policy.h"
#include "kelvarin/privacy/trackers.h"

namespace kelvarin::privacy {

struct RequestVerdict {
  bool blocked = false;
  // Tracker category when a tracker rule refused the request; 5 otherwise.
  std::uint8_t category = 5;
  std::optional<std::string> matched_domain;
  std::string reason;

  friend bool operator==(const RequestVerdict&, const RequestVerdict&) = default;
};

inline constexpr std::string_view kReasonRestrictedProtocol = "restricted protocol";
inline constexpr std::string_view kReasonEmbeddedCredentials = "embedded credentials";
inline constexpr std::string_view kReasonHttpsOnly = "HTTPS-only policy";
inline constexpr std::string_view kReasonTracker = "local tracking rule";
inline constexpr std::string_view kReasonCrossSite = "cross-site resource policy";

// What the policy reads of a request's address: its scheme, its host as
// the URL parser writes it (lower case for http and https), the host's
// kind and whether it carries a user name or password. The request handler
// fills it from an address text it did not need to parse.
struct RequestAddress {
  std::string_view scheme;
  std::string_view host;
  base::HostKind host_kind = base::HostKind::None;
  bool credentials = false;
};
RequestAddress request_address(const base::Url& url);

// `page` is the address of the page making the request, or null. Reads
// tracker_blocking, block_third_party and https_only. Pure and safe from any
// thread; an allowed verdict allocates nothing.
RequestVerdict check_request(const PrivacyPolicy& policy, const base::Url* page, const base::Url& request,
                             bool navigation);
// The same on the parts of the address. `third_party`, when given, is
// `is_third_party(*page, request)` worked out by the caller; when not, it is
// worked out here if needed.
RequestVerdict check_request(const PrivacyPolicy& policy, const base::Url* page, const RequestAddress& request,
                             bool navigation, std::optional<bool> third_party = std::nullopt);

// What the policy reads of a host name whatever the page and the policy:
// the built-in tracker tables' answer and whether it is local. Neither
// ever changes in a run, so a caller that meets the same hosts again may
// keep them.
struct HostFacts {
  TrackerMatch tracker;
  bool local = false;  // worked out for http only, the one scheme the policy asks it for
};
// `host` lower case, as the URL parser writes an http or https host.
HostFacts host_facts(std::string_view scheme, std::string_view host);
// check_request on the parts of an address with `facts` of its host, kept
// by the caller: the same verdict, without asking the tables again.
RequestVerdict check_request(const PrivacyPolicy& policy, const base::Url* page, const RequestAddress& request,
                             bool navigation, std::optional<bool> third_party, const HostFacts& facts);

// Loopback, private, link-local and local-network hosts (brackets allowed).
bool is_local_host(std::string_view host);

// scheme + "://" + registrable domain (an IP address is its own site), or
// nothing without a host.
std::optional<std::string> site_of(const base::Url& url);

// True when the two sites differ; two addresses without a site are the same.
bool is_third_party(const base::Url& page, const base::Url& request);
bool is_third_party(const base::Url& page, const RequestAddress& request);

// HTTPS upgrade and removal of tracking parameters before a typed address
// is loaded. Reads https_only and strip_tracking_parameters.
base::Url upgrade_navigation_address(const base::Url& url, const PrivacyPolicy& policy);

// True for a query parameter name that only tracks the visitor.
bool is_tracking_parameter(std::string_view name);

}  // namespace kelvarin::privacy
