// The address check over the built-in miner table and the threat lists.

#include "kelvarin/shield/address_check.h"

#include <algorithm>

#include "kelvarin/base/text.h"

namespace kelvarin::shield {
namespace {

// The last byte and the byte where the domain would begin are compared
// first: this runs for every miner and every request.
bool is_domain_or_below(std::string_view host, std::string_view domain) {
  if (host.size() < domain.size() || domain.empty()) return false;
  const std::size_t at = host.size() - domain.size();
  if (host.back() != domain.back() || host[at] != domain.front()) return false;
  if (at != 0 && host[at - 1] != '.') return false;
  return host.substr(at) == domain;
}

}  // namespace

OriginStanding origin_standing(const ThreatLists& lists, std::string_view scheme, std::string_view host,
                               std::string_view origin) {
  if (scheme != "http" && scheme != "https") return OriginStanding::Clean;
  // "evil.example." names the same host as "evil.example": without this
  // one dot every list entry could be stepped around.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  // The parser already lowers special hosts; copy only if it did not.
  std::string lowered;
  if (std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    lowered = base::ascii_lowercase(host);
    host = lowered;
  }

  if (lists.is_allowed(host)) return OriginStanding::Allowed;
  for (std::string_view miner : kMinerDomains) {
    if (is_domain_or_below(host, miner)) return OriginStanding::Miner;
  }
  const ThreatLists::HostStanding listed = lists.host_standing(host, origin);
  if (listed.listed_host) return OriginStanding::ListedHost;
  return listed.link_may_be_listed ? OriginStanding::LinkMayBeListed : OriginStanding::Clean;
}

std::optional<SiteThreat> threat_of(const ThreatLists& lists, OriginStanding standing,
                                    const std::function<std::string_view()>& make_link) {
  switch (standing) {
    case OriginStanding::Clean:
    case OriginStanding::Allowed: return std::nullopt;
    case OriginStanding::Miner: return SiteThreat{std::string(kMinerReason)};
    case OriginStanding::ListedHost: return SiteThreat{std::string(kListedHostReason)};
    case OriginStanding::LinkMayBeListed: break;
  }
  if (lists.is_listed_link(make_link())) return SiteThreat{std::string(kListedLinkReason)};
  return std::nullopt;
}

std::optional<SiteThreat> check_address(const ThreatLists& lists, std::string_view scheme, std::string_view host,
                                        std::string_view origin, const std::function<std::string_view()>& make_link) {
  return threat_of(lists, origin_standing(lists, scheme, host, origin), make_link);
}

std::optional<SiteThreat> check_url(const ThreatLists& lists, const base::Url& url) {
  if (url.scheme() != "http" && url.scheme() != "https") return std::nullopt;
  if (!url.has_host()) return std::nullopt;
  // The link in normal form, built only when the link list might hold it,
  // into a buffer this thread keeps: the check runs for every request.
  thread_local std::string link, origin;
  // As the link begins (see normalize_link_into): an http or https path
  // always starts with "/", so this is the link's origin.
  std::string_view host = url.hostname();
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  origin.assign(url.protocol()).append("//").append(host);
  if (!url.port().empty()) origin.append(":").append(url.port());
  return check_address(lists, url.scheme(), url.hostname(), origin, [&]() -> std::string_view {
    normalize_link_into(url, link);
    return link;
  });
}

std::optional<SiteThreat> check_url(const base::Url& url) { return check_url(threat_lists(), url); }

}  // namespace kelvarin::shield
