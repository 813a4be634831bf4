// What the request body asks about a request's origin (scheme and host),
// kept per thread: the request policy's facts of the host and the Shield's
// standing of the origin. A page's requests go to a few dozen origins,
// asked about again and again; kept here, the host is hashed once per
// request instead of once per table that knows something of it.
#pragma once

#include <cstddef>
#include <string_view>

#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/shield/address_check.h"

namespace kelvarin::engine {

inline constexpr std::size_t kDomainNotAsked = ~std::size_t{0};

struct OriginFacts {
  privacy::HostFacts host;
  shield::OriginStanding standing = shield::OriginStanding::Clean;
  // registrable_domain(host) is host.substr(domain_at); the suffix list is
  // walked only when the body first needs it (a host under the page's
  // domain), not for every origin.
  std::size_t domain_at = kDomainNotAsked;
};

// `origin` is the scheme, "://" and the host, in lower case, of an http or
// https address whose host starts at `host_at`. The Shield's standing is
// worked out again as soon as the process-wide threat lists' stamp moved
// (a list swapped in, a host allowed), so a change counts from the next
// request on; the host's facts never change. Valid until the thread's
// next call, which is also the only one that may change it.
OriginFacts& origin_facts(std::string_view origin, std::size_t host_at);
// The host's registrable domain, kept in `facts` from the first question on.
std::string_view registrable_domain(OriginFacts& facts, std::string_view host);

}  // namespace kelvarin::engine
