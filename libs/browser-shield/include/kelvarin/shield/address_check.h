#pragma once

// The address check: does an address lead to a known dangerous site? Asked
// for every navigation, page request and download, on the UI thread and on
// the engine's IO thread at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/base/url.h"
#include "kelvarin/shield/threat_lists.h"

namespace kelvarin::shield {

struct SiteThreat {
  std::string reason;  // a sentence for the user, without a full stop
};

// Services that run cryptocurrency miners in visitors' browsers; each also
// matches its subdomains.
inline constexpr std::string_view kMinerDomains[kBuiltinMinerCount] = {
    "coinhive.com",   "coin-hive.com",     "authedmine.com",    "crypto-loot.com", "cryptoloot.pro", "coinimp.com",
    "jsecoin.com",    "minero.cc",         "webmine.cz",        "webminepool.com", "ppoi.org",       "coinhave.com",
    "coin-have.com",  "minemytraffic.com", "monerominer.rocks", "mineralt.io",     "coinerra.com",   "cryptaloot.pro",
    "hashforcash.us", "papoto.com",        "webmine.pro",
};

inline constexpr std::string_view kMinerReason = "Hijacks visitors' computers to mine cryptocurrency";
inline constexpr std::string_view kListedHostReason = "Listed by abuse.ch URLhaus as a malware site";
inline constexpr std::string_view kListedLinkReason =
    "This exact link is listed by abuse.ch URLhaus as distributing malware";

// None when the address passed. Never fails; holds each lock only for its lookups.
std::optional<SiteThreat> check_url(const ThreatLists& lists, const base::Url& url);
// On the process-wide lists.
std::optional<SiteThreat> check_url(const base::Url& url);
// The same on the parts of an address with a host: its scheme, its host as
// the URL parser writes it, its origin as `link_origin` reads it from the
// link, and `make_link`, which gives the address as `normalize_link` writes
// it and is called only when a listed link may have that origin.
std::optional<SiteThreat> check_address(const ThreatLists& lists, std::string_view scheme, std::string_view host,
                                        std::string_view origin, const std::function<std::string_view()>& make_link);

// What check_address knows of an address from its scheme, host and origin
// alone: the same for every address of the origin, so a caller may keep it
// while the lists' stamp stays. Only with `LinkMayBeListed` does the rest
// of the address count.
enum class OriginStanding : std::uint8_t { Clean, Allowed, Miner, ListedHost, LinkMayBeListed };
OriginStanding origin_standing(const ThreatLists& lists, std::string_view scheme, std::string_view host,
                               std::string_view origin);
// check_address's answer from the origin's standing; `make_link` as there.
std::optional<SiteThreat> threat_of(const ThreatLists& lists, OriginStanding standing,
                                    const std::function<std::string_view()>& make_link);

}  // namespace kelvarin::shield
