// The address check over the built-in miner table and the threat lists.

#include "kelvarin/shield/address_check.h"

#include <algorithm>

#include "kelvarin/base/text.h"

namespace kelvarin::shield {
namespace {

bool is_domain_or_below(std::string_view host, std::string_view domain) {
    if (host.size() == domain.size()) return host == domain;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::optional<SiteThreat> check_address(const ThreatLists& lists, std::string_view scheme, std::string_view host,
                                        const std::function<std::string_view()>& make_link) {
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // "evil.example." names the same host as "evil.example": without this
    // one dot every list entry could be stepped around.
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
    // The parser already lowers special hosts; copy only if it did not.
    std::string lowered;
    if (std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        lowered = base::ascii_lowercase(host);
        host = lowered;
    }

    if (lists.is_allowed(host)) return std::nullopt;
    for (std::string_view miner : kMinerDomains) {
        if (is_domain_or_below(host, miner)) return SiteThreat{std::string(kMinerReason)};
    }
    switch (lists.find(host, make_link)) {
        case Listed::Host: return SiteThreat{std::string(kListedHostReason)};
        case Listed::Link: return SiteThreat{std::string(kListedLinkReason)};
        case Listed::None: break;
    }
    return std::nullopt;
}

std::optional<SiteThreat> check_url(const ThreatLists& lists, const base::Url& url) {
    if (url.scheme() != "http" && url.scheme() != "https") return std::nullopt;
    if (!url.has_host()) return std::nullopt;
    // The link in normal form, built only when the link list might hold it,
    // into a buffer this thread keeps: the check runs for every request.
    thread_local std::string link;
    return check_address(lists, url.scheme(), url.hostname(), [&]() -> std::string_view {
        normalize_link_into(url, link);
        return link;
    });
}

std::optional<SiteThreat> check_url(const base::Url& url) { return check_url(threat_lists(), url); }

}  // namespace kelvarin::shield
