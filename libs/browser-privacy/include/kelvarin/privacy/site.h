#pragma once

// Sites as the request policy forms them: scheme plus registrable domain,
// an IP address being a site of its own. Allocation-free for hosts shorter
// than 256 bytes, so the IO-thread matchers can call it per request.

#include <optional>
#include <string_view>

#include "kelvarin/base/url.h"

namespace kelvarin::privacy {

struct SiteView {
  std::string_view scheme;
  std::string_view domain;  // registrable domain, or the whole IP address; a view into the URL
};

std::optional<SiteView> site_view(const base::Url& url);
// Tail of `host` that is its registrable domain (the whole host when none).
std::string_view registrable_domain(std::string_view host);

}  // namespace kelvarin::privacy
