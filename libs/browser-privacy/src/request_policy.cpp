#include "kelvarin/privacy/request_policy.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "kelvarin/privacy/trackers.h"
#include "site.h"

namespace kelvarin::privacy {

namespace {

constexpr std::array<std::string_view, 7> kLocalSuffixes{"local",       "lan",       "home",     "internal",
                                                         "localdomain", "home.arpa", "localhost"};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool iends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

const psl_ctx_t* suffix_list() {
  // Loaded once for the process; libpsl only reads it afterwards.
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    if (latest == nullptr) latest = psl_load_file("/usr/share/publicsuffix/public_suffix_list.dat");
    return latest != nullptr ? latest : psl_builtin();
  }();
  return ctx;
}

RequestVerdict blocked(std::string_view reason) {
  RequestVerdict v;
  v.blocked = true;
  v.reason = std::string(reason);
  return v;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0, pos = 0;
  while (true) {
    std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 4) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - start;
    // Leading zeros would read as octal to the URL parser: not this form.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    if (part == 4) break;
    if (pos >= text.size() || text[pos] != '.') return std::nullopt;
    ++pos;
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6_text(std::string_view text) {
  char buf[64];
  if (text.empty() || text.size() >= sizeof buf) return std::nullopt;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  std::array<std::uint8_t, 16> out{};
  if (inet_pton(AF_INET6, buf, out.data()) != 1) return std::nullopt;
  return out;
}

bool is_private_ipv4(const std::array<std::uint8_t, 4>& a) {
  return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
         (a[0] == 192 && a[1] == 168);
}

bool is_local_ipv6(const std::array<std::uint8_t, 16>& a) {
  bool loopback = true;
  for (int i = 0; i < 15; ++i) loopback = loopback && a[i] == 0;
  loopback = loopback && a[15] == 1;
  return loopback || (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);
}

bool is_local_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  // One trailing dot names the same host ("printer.local." is "printer.local").
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  if (auto v4 = parse_dotted_ipv4(host)) return is_private_ipv4(*v4);
  if (auto v6 = parse_ipv6_text(host)) return is_local_ipv6(*v6);
  if (iequals(host, "localhost") || host.find('.') == std::string_view::npos) return true;
  for (std::string_view suffix : kLocalSuffixes) {
    if (host.size() > suffix.size() && iends_with(host, suffix) && host[host.size() - suffix.size() - 1] == '.')
      return true;
  }
  return false;
}

namespace {

// How far into `host` its registrable domain starts, or npos for the host
// itself. The suffix list is a slow walk, and a page asks about the same
// few hosts for every request it makes, so each thread keeps its answers in
// a small direct-mapped table that never allocates.
std::size_t registrable_domain_offset(std::string_view host);

struct OffsetMemo {
  struct Slot {
    std::uint16_t length = 0xffff;  // 0xffff: empty
    std::size_t offset = 0;
    char host[255];
  };
  std::array<Slot, 256> slots;
};

}  // namespace

std::string_view registrable_domain(std::string_view host) {
  if (host.size() > sizeof(OffsetMemo::Slot::host)) {
    const std::size_t offset = registrable_domain_offset(host);
    return offset == std::string_view::npos ? host : host.substr(offset);
  }
  thread_local OffsetMemo memo;  // one per thread: no lock
  OffsetMemo::Slot& slot = memo.slots[std::hash<std::string_view>{}(host) & (memo.slots.size() - 1)];
  if (slot.length != host.size() || std::string_view(slot.host, slot.length) != host) {
    slot.offset = registrable_domain_offset(host);
    std::memcpy(slot.host, host.data(), host.size());
    slot.length = static_cast<std::uint16_t>(host.size());
  }
  return slot.offset == std::string_view::npos ? host : host.substr(slot.offset);
}

namespace {

std::size_t registrable_domain_offset(std::string_view host) {
  std::string_view name = host;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty()) return std::string_view::npos;
  const psl_ctx_t* ctx = suffix_list();
  if (ctx == nullptr) return std::string_view::npos;
  char small[256];
  std::string large;
  const char* text;
  if (name.size() < sizeof small) {
    std::memcpy(small, name.data(), name.size());
    small[name.size()] = '\0';
    text = small;
  } else {
    large.assign(name);
    text = large.c_str();
  }
  const char* found = psl_registrable_domain(ctx, text);
  if (found == nullptr) return std::string_view::npos;
  // The found name is a tail of ours; a trailing dot stays with the suffix.
  return static_cast<std::size_t>(found - text);
}

}  // namespace

RequestAddress request_address(const base::Url& url) {
  return {url.scheme(), url.hostname(), url.host_kind(), url.has_credentials()};
}

namespace {

std::optional<SiteView> site_view_of(std::string_view scheme, std::string_view host, bool has_host,
                                     base::HostKind kind) {
  if (!has_host || host.empty()) return std::nullopt;
  SiteView site{scheme, host};
  // An IP address is one site as a whole; splitting it at dots would make
  // 1.2.3.4 and 9.9.3.4 the same site.
  if (kind != base::HostKind::Ipv4 && kind != base::HostKind::Ipv6) site.domain = registrable_domain(host);
  return site;
}

bool sites_differ(const std::optional<SiteView>& a, const std::optional<SiteView>& b) {
  if (!a || !b) return a.has_value() != b.has_value();
  // Special schemes arrive lower case; opaque hosts keep the case they were
  // written in. A trailing dot stays part of the site: the filter engine
  // judges sites the same way, and it only ever makes a request count as
  // another site's, never the reverse.
  return a->scheme != b->scheme || !iequals(a->domain, b->domain);
}

}  // namespace

std::optional<SiteView> site_view(const base::Url& url) {
  return site_view_of(url.scheme(), url.hostname(), url.has_host(), url.host_kind());
}

std::optional<std::string> site_of(const base::Url& url) {
  auto site = site_view(url);
  if (!site) return std::nullopt;
  std::string out;
  out.reserve(site->scheme.size() + 3 + site->domain.size());
  out.append(site->scheme).append("://").append(site->domain);
  return out;
}

bool is_third_party(const base::Url& page, const base::Url& request) {
  return sites_differ(site_view(page), site_view(request));
}

bool is_third_party(const base::Url& page, const RequestAddress& request) {
  return sites_differ(site_view(page), site_view_of(request.scheme, request.host,
                                                    request.host_kind != base::HostKind::None, request.host_kind));
}

RequestVerdict check_request(const PrivacyPolicy& policy, const base::Url* page, const base::Url& request,
                             bool navigation) {
  return check_request(policy, page, request_address(request), navigation);
}

namespace {

// The policy's steps in order; `local` and `tracker` answer for the host
// only when a step needs them.
template <class Local, class Tracker>
RequestVerdict judge(const PrivacyPolicy& policy, const base::Url* page, const RequestAddress& request, bool navigation,
                     std::optional<bool> third_party, const Local& local, const Tracker& tracker) {
  std::string_view scheme = request.scheme;
  if (page != nullptr && !navigation && (scheme == "data" || scheme == "blob")) return {};
  if ((scheme != "http" && scheme != "https") || request.host_kind == base::HostKind::None || request.host.empty())
    return blocked(kReasonRestrictedProtocol);
  if (request.credentials) return blocked(kReasonEmbeddedCredentials);
  if (policy.https_only && scheme == "http" && !local()) return blocked(kReasonHttpsOnly);
  if (policy.tracker_blocking) {
    const TrackerMatch match = tracker();
    if (match.category != kNoTrackerCategory) {
      RequestVerdict v = blocked(kReasonTracker);
      v.category = match.category;
      v.matched_domain = std::string(match.matched_domain);
      return v;
    }
  }
  if (navigation) return {};
  if (page == nullptr) return blocked(kReasonCrossSite);
  if (policy.block_third_party && (third_party ? *third_party : is_third_party(*page, request)))
    return blocked(kReasonCrossSite);
  return {};
}

}  // namespace

RequestVerdict check_request(const PrivacyPolicy& policy, const base::Url* page, const RequestAddress& request,
                             bool navigation, std::optional<bool> third_party) {
  return judge(
      policy, page, request, navigation, third_party, [&] { return is_local_host(request.host); },
      [&] { return tracker_match(request.host); });
}

RequestVerdict check_request(const PrivacyPolicy& policy, const base::Url* page, const RequestAddress& request,
                             bool navigation, std::optional<bool> third_party, const HostFacts& facts) {
  return judge(
      policy, page, request, navigation, third_party, [&] { return facts.local; }, [&] { return facts.tracker; });
}

HostFacts host_facts(std::string_view scheme, std::string_view host) {
  HostFacts facts;
  facts.tracker = tracker_match(host);
  facts.local = scheme == "http" && is_local_host(host);
  return facts;
}

bool is_tracking_parameter(std::string_view name) {
  if (name.size() < 4) return false;
  if (iequals(name.substr(0, 4), "utm_")) return true;
  for (std::string_view t : {"gclid", "dclid", "msclkid", "fbclid", "mc_eid"})
    if (iequals(name, t)) return true;
  return false;
}

base::Url upgrade_navigation_address(const base::Url& url, const PrivacyPolicy& policy) {
  base::Url out = url;
  if (policy.https_only && out.scheme() == "http" && (!out.has_host() || !is_local_host(out.hostname())))
    out = base::with_scheme(out, "https");  // drops a port that is https's default
  if (policy.strip_tracking_parameters) {
    if (auto query = out.query()) {
      // Signed addresses hash their query as sent, so only the removed
      // pairs may change: the rest stay as raw bytes, and an address
      // losing nothing is not touched at all.
      std::string kept;
      bool removed = false;
      std::string_view rest = *query;
      for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (!pair.empty()) {
          std::string name(pair.substr(0, pair.find('=')));
          std::ranges::replace(name, '+', ' ');
          if (is_tracking_parameter(base::percent_decode(name))) {
            removed = true;
          } else {
            if (!kept.empty()) kept += '&';
            kept += pair;
          }
        }
        if (amp == std::string_view::npos) break;
      }
      if (removed) out = kept.empty() ? base::with_query(out, std::nullopt) : base::with_query(out, kept);
    }
  }
  return out;
}

}  // namespace kelvarin::privacy
