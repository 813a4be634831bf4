#include "kelvarin/filters/request_matching.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine_data.h"
#include "narrowing.h"
#include "kelvarin/base/url.h"
#include "kelvarin/base/text.h"
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/privacy/site.h"

namespace kelvarin::filters {

namespace {

using detail::CompactParts;
using detail::EngineData;
using detail::Rule;
using detail::RuleIndex;

struct PublicParts {
  std::span<const PatternPart> v;
  std::size_t count() const { return v.size(); }
  PartKind kind(std::size_t i) const { return v[i].kind; }
  std::string_view lit(std::size_t i) const { return v[i].literal; }
};

bool is_domain_or_parent(std::string_view host, std::string_view domain) {
  if (host.size() == domain.size()) return host == domain;
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' && host.ends_with(domain);
}

// A request inside the matcher. Whether it goes to another site is worked
// out only when a rule that depends on it would otherwise match: most
// requests meet no such rule, and the answer can cost a suffix-list look-up.
struct Query {
  std::string_view page_host;  // without a trailing dot
  ResourceType resource_type = kind::other;
  mutable std::int8_t third = -1;  // -1 until asked
  bool (*compute)(const void*) = nullptr;
  const void* context = nullptr;

  bool party_allows(std::uint8_t party) const {
    if (party == 2) return true;
    if (third < 0) third = compute(context) ? 1 : 0;
    return party == static_cast<std::uint8_t>(third);
  }
};

// Kinds and domain lists; the party is asked after the pattern.
bool applies(const EngineData& d, const Rule& r, const Query& req) {
  if (r.types != 0 && (r.types & req.resource_type) == 0) return false;
  const detail::Str* dom = d.domains.data() + r.domains;
  if (r.include_count != 0) {
    bool found = false;
    for (std::size_t i = 0; i < r.include_count && !found; ++i)
      found = is_domain_or_parent(req.page_host, d.text(dom[i]));
    if (!found) return false;
  }
  for (std::size_t i = 0; i < r.exclude_count; ++i)
    if (is_domain_or_parent(req.page_host, d.text(dom[r.include_count + i]))) return false;
  return true;
}

// A "||host" record tried at position `at` of the address.
bool simple_matches(const char* rec, const Query& req, std::string_view url, std::size_t at) {
  auto len = static_cast<unsigned char>(rec[0]);
  auto flags = static_cast<std::uint8_t>(rec[1]);
  ResourceType types = detail::kSimpleTypes[flags & detail::kTypesMask];
  if (types != 0 && (types & req.resource_type) == 0) return false;
  if (at > url.size() || url.size() - at < len || std::memcmp(url.data() + at, rec + 2, len) != 0) return false;
  std::size_t end = at + len;
  if ((flags & detail::kSeparatorAfter) && end != url.size() &&
      !detail::is_separator(static_cast<unsigned char>(url[end])))
    return false;
  return req.party_allows((flags >> detail::kPartyShift) & 3);
}

// Token hashes of an address, computed once and asked of each rule group.
struct AddressTokens {
  static constexpr std::size_t kMax = 96;
  std::uint64_t hash[kMax];
  std::uint32_t end[kMax];  // one past the token's last byte
  std::uint32_t length[kMax];
  std::size_t count = 0;
  bool complete = true;

  explicit AddressTokens(std::string_view url) {
    const std::size_t n = url.size();
    const auto* p = reinterpret_cast<const unsigned char*>(url.data());
    std::size_t i = 0;
    while (true) {
      while (i < n && !detail::kTokenBytes.yes[p[i]]) ++i;
      if (i == n) return;
      const std::size_t start = i;
      while (i < n && detail::kTokenBytes.yes[p[i]]) ++i;
      if (count == kMax) {
        complete = false;
        return;
      }
      hash[count] = detail::token_hash(url.data() + start, i - start);
      end[count] = static_cast<std::uint32_t>(i);
      length[count++] = static_cast<std::uint32_t>(i - start);
    }
  }
};

// The hashes of a host and of each of its parent domains, with where each
// begins in the host; computed once and asked of each rule group.
struct HostSuffixes {
  static constexpr std::size_t kMax = 40;
  std::uint64_t hash[kMax];
  std::uint32_t at[kMax];
  std::uint64_t keyed = 0;  // bit k: suffix k may have rules filed under it
  std::size_t count = 0;
  bool complete = true;

  HostSuffixes(std::string_view host, const detail::KeyFilter& host_keys) {
    std::uint64_t h = detail::kFnvBasis;
    for (std::size_t i = host.size(); i-- > 0;) {
      h = (h ^ static_cast<unsigned char>(host[i])) * detail::kFnvPrime;
      if (i != 0 && host[i - 1] != '.') continue;
      if (count == kMax) {
        complete = false;
        return;
      }
      if (host_keys.maybe(h)) keyed |= std::uint64_t{1} << count;
      hash[count] = h;
      at[count++] = static_cast<std::uint32_t>(i);
    }
  }
};

// f(hash, end, length) for every token of the address, until f says stop.
template <class F>
void for_each_token(std::string_view url, F&& f) {
  const std::size_t n = url.size();
  std::size_t i = 0;
  while (i < n) {
    if (!detail::is_token_byte(static_cast<unsigned char>(url[i]))) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < n && detail::is_token_byte(static_cast<unsigned char>(url[i]))) ++i;
    if (f(detail::token_hash(url.data() + start, i - start), i, i - start)) return;
  }
}

// One address with its host, tokens and host suffixes, shared by the rule groups.
struct Address {
  std::string_view url;
  std::string_view host;
  std::size_t host_offset;
  AddressTokens tokens;
  HostSuffixes suffixes;
  Address(const EngineData& d, std::string_view u, std::string_view h, std::size_t offset)
      : url(u), host(h), host_offset(offset), tokens(u), suffixes(h, d.host_keys) {}
};

bool pattern_at_labels(const EngineData& d, const Rule& r, const Address& a) {
  CompactParts parts{d, d.parts.data() + r.parts, r.part_count};
  const bool end = r.flags & detail::kEndAnchor;
  if (r.flags & detail::kHostAnchored) {
    // "||" without a whole host: tried where the host and each of its labels begin.
    for (std::size_t i = 0; i < a.host.size(); ++i)
      if ((i == 0 || a.host[i - 1] == '.') && detail::match_pattern(parts, a.url, a.host_offset + i, true, end))
        return true;
    return false;
  }
  return detail::match_pattern(parts, a.url, 0, r.flags & detail::kStartAnchor, end);
}

bool rule_matches(const EngineData& d, std::uint32_t id, const Query& req, const Address& a) {
  const Rule& r = d.rules[id];
  return applies(d, r, req) && pattern_at_labels(d, r, a) && req.party_allows(r.party);
}

bool match_at_host(const EngineData& d, const RuleIndex& index, const Query& req, std::string_view url,
                   std::size_t host_offset, std::uint64_t h, std::size_t i) {
  const std::size_t at = host_offset + i;
  if (index.simple_hosts.any(d.arena, h, [&](const char* rec) { return simple_matches(rec, req, url, at); }))
    return true;
  if (index.hosts.empty()) return false;
  const detail::Bucket* b = index.hosts.find(h);
  if (b == nullptr) return false;
  for (std::uint32_t k = b->begin; k < b->begin + b->count; ++k) {
    const Rule& r = d.rules[index.host_ids[k]];
    if (!applies(d, r, req)) continue;
    CompactParts parts{d, d.parts.data() + r.parts, r.part_count};
    if (detail::match_pattern(parts, url, at, true, r.flags & detail::kEndAnchor) && req.party_allows(r.party))
      return true;
  }
  return false;
}

bool any_match(const EngineData& d, const RuleIndex& index, const Query& req, const Address& a) {
  std::string_view url = a.url;
  if (!index.hosts.empty() || !index.simple_hosts.empty()) {
    if (a.suffixes.complete) {
      for (std::uint64_t keyed = a.suffixes.keyed; keyed != 0; keyed &= keyed - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(keyed));
        if (match_at_host(d, index, req, url, a.host_offset, a.suffixes.hash[k], a.suffixes.at[k])) return true;
      }
    } else {
      std::uint64_t h = detail::kFnvBasis;
      for (std::size_t i = a.host.size(); i-- > 0;) {
        h = (h ^ static_cast<unsigned char>(a.host[i])) * detail::kFnvPrime;
        if (i != 0 && a.host[i - 1] != '.') continue;
        if (match_at_host(d, index, req, url, a.host_offset, h, i)) return true;
      }
    }
  }
  if (!index.tokens.empty()) {
    auto probe = [&](std::uint64_t h) {
      if (!index.token_filter.maybe(h)) return false;
      const detail::Bucket* b = index.tokens.find(h);
      if (b == nullptr) return false;
      for (std::uint32_t k = b->begin; k < b->begin + b->count; ++k)
        if (rule_matches(d, index.token_ids[k], req, a)) return true;
      return false;
    };
    // The whole token, the token before it with it, then its first and
    // its last three bytes.
    std::uint64_t previous = 0;
    auto probe_token = [&](std::uint64_t h, std::size_t end, std::size_t length) {
      if (probe(h)) return true;
      if (previous != 0 && probe(detail::pair_key(previous, h))) return true;
      previous = h;
      if (length < 3) return false;
      return probe(detail::edge_key(url.data() + end - length, detail::kPrefixTag)) ||
             probe(detail::edge_key(url.data() + end - 3, detail::kSuffixTag));
    };
    if (a.tokens.complete) {
      for (std::size_t t = 0; t < a.tokens.count; ++t)
        if (probe_token(a.tokens.hash[t], a.tokens.end[t], a.tokens.length[t])) return true;
    } else {
      bool hit = false;
      for_each_token(
          url, [&](std::uint64_t h, std::size_t end, std::size_t length) { return hit = probe_token(h, end, length); });
      if (hit) return true;
    }
  }
  if (!index.gram_starts.empty() && url.size() >= 3) {
    const std::uint64_t* starts = index.gram_starts.data();
    for (std::size_t i = 0; i + 3 <= url.size(); ++i) {
      std::uint32_t start = detail::gram_start(url.data() + i);
      if ((starts[start >> 6] >> (start & 63) & 1) == 0) continue;
      const detail::Bucket* b = index.grams.find(detail::gram_key(url.data() + i));
      if (b == nullptr) continue;
      for (std::uint32_t k = b->begin; k < b->begin + b->count; ++k)
        if (rule_matches(d, index.gram_ids[k], req, a)) return true;
    }
  }
  for (std::uint32_t id : index.untokenised)
    if (rule_matches(d, id, req, a)) return true;
  return false;
}

std::size_t host_offset_of(std::string_view url) {
  std::size_t at = url.find("://");
  return at == std::string_view::npos ? 0 : at + 3;
}

// The slot: written by the refresh job, read by every request thread.
// Readers keep a per-thread copy of the handle and only reload it when the
// generation moves, so the hot path touches no shared reference count.
std::atomic<std::shared_ptr<const FilterEngine>> g_slot;
std::atomic<std::uint64_t> g_generation{1};

struct ThreadCopy {
  std::uint64_t generation = 0;
  FilterEngineHandle engine;
};
thread_local ThreadCopy t_copy;

const FilterEngine* current_engine() {
  std::uint64_t gen = g_generation.load(std::memory_order_acquire);
  if (t_copy.generation != gen) {
    t_copy.engine = g_slot.load(std::memory_order_acquire);
    t_copy.generation = gen;
  }
  return t_copy.engine.get();
}

// Per-thread buffers for the lower-cased addresses; they grow to the
// longest address seen and are then reused.
thread_local std::string t_request_text;

std::string_view lower_into(std::string& buf, std::string_view text) {
  buf.resize(text.size());
  // Branch-free, so that the compiler does it many bytes at a time.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* out = reinterpret_cast<unsigned char*>(buf.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = in[i];
    out[i] = static_cast<unsigned char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
  }
  return buf;
}

}  // namespace

namespace {

bool has_rules(const EngineData& d) { return !d.rules.empty() || d.simple_rule_count != 0; }

// A host written with one trailing dot ("ads.example.") is the same host:
// rules are asked of the address with and without that dot, and domain
// lists are compared without it.
std::string_view without_trailing_dot(std::string_view host) {
  return host.size() > 1 && host.back() == '.' ? host.substr(0, host.size() - 1) : host;
}

// `url` without its host's trailing dot, in `buf`; false when the host has none.
bool undotted(std::string& buf, std::string_view url, std::string_view host, std::size_t offset) {
  if (host.size() < 2 || host.back() != '.' || url.substr(offset, host.size()) != host) return false;
  buf.assign(url.substr(0, offset + host.size() - 1));
  buf.append(url.substr(offset + host.size()));
  return true;
}

thread_local std::string t_undotted_page, t_undotted_request;

// Whether an exception rule switches filtering off for the page itself.
bool page_is_excepted(const EngineData& d, std::string_view page_url, std::string_view page_host) {
  if (d.page_exceptions.size() == 0) return false;
  const std::size_t offset = host_offset_of(page_url);
  const std::string_view host = without_trailing_dot(page_host);
  Query page{host, kind::document, 0};
  if (any_match(d, d.page_exceptions, page, Address(d, page_url, page_host, offset))) return true;
  return undotted(t_undotted_page, page_url, page_host, offset) &&
         any_match(d, d.page_exceptions, page, Address(d, t_undotted_page, host, offset));
}

// `b`: the same address without its host's trailing dot, or null.
bool decide(const EngineData& d, const Query& req, const Address& a, const Address* b) {
  auto any = [&](const RuleIndex& index) { return any_match(d, index, req, a) || (b && any_match(d, index, req, *b)); };
  // An important rule wins over exceptions wherever it is filed.
  if (d.important.size() != 0 && any(d.important)) return true;
  if (!any(d.block)) return false;
  return !any(d.exceptions);
}

bool request_is_blocked(const EngineData& d, const Query& q, std::string_view url, std::string_view host,
                        std::size_t offset) {
  Address a(d, url, host, offset);
  if (undotted(t_undotted_request, url, host, offset)) {
    Address b(d, t_undotted_request, without_trailing_dot(host), offset);
    return decide(d, q, a, &b);
  }
  return decide(d, q, a, nullptr);
}

}  // namespace

bool should_block(const FilterEngine& engine, const FilterRequest& request) {
  const EngineData& d = engine.data();
  if (!has_rules(d)) return false;
  if (request.resource_type != kind::document && page_is_excepted(d, request.page_url, request.page_host)) return false;
  Query q{without_trailing_dot(request.page_host), request.resource_type,
          static_cast<std::int8_t>(request.third_party)};
  return request_is_blocked(d, q, request.url, request.host, host_offset_of(request.url));
}

bool rule_applies(const FilterRule& rule, const FilterRequest& req) {
  if (rule.types != 0 && (rule.types & req.resource_type) == 0) return false;
  if (rule.party != 2 && rule.party != req.third_party) return false;
  if (!rule.include_domains.empty()) {
    bool found = false;
    for (const std::string& dom : rule.include_domains) found = found || is_domain_or_parent(req.page_host, dom);
    if (!found) return false;
  }
  for (const std::string& dom : rule.exclude_domains)
    if (is_domain_or_parent(req.page_host, dom)) return false;
  return true;
}

bool pattern_matches(const FilterRule& rule, std::string_view address) {
  return detail::match_pattern(PublicParts{rule.parts}, address, 0, rule.start_anchor, rule.end_anchor);
}

bool pattern_matches_at(std::span<const PatternPart> parts, std::string_view address, std::size_t pos,
                        bool end_anchor) {
  return detail::match_pattern(PublicParts{parts}, address, pos, true, end_anchor);
}

void install_filter_engine(FilterEngine engine) {
  g_slot.store(std::make_shared<const FilterEngine>(std::move(engine)), std::memory_order_release);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

void clear_filter_engine() {
  g_slot.store(nullptr, std::memory_order_release);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

FilterEngineHandle installed_filter_engine() { return g_slot.load(std::memory_order_acquire); }

namespace {

std::string_view registrable_domain_of(std::string_view host);

// What one request thread remembers of the page it last matched for: a
// page makes many requests in a row, and its address, its site and whether
// an exception covers it are the same for all of them.
struct PageMemo {
  const FilterEngine* engine = nullptr;
  std::uint64_t generation = 0;
  std::string href;  // lower case, without the fragment
  std::size_t host_at = 0, host_len = 0;
  std::size_t scheme_len = 0;
  bool ip = false;      // the host is an IP address
  bool dotted = false;  // the host ends in "."
  bool excepted = false;
  // The site's registrable domain in `href`, looked up when first asked.
  bool domain_known = false;
  std::size_t domain_at = 0, domain_len = 0;
  std::string source_text;          // the page's text when the memo came from one (else empty)
  std::optional<base::Url> parsed;  // that text parsed, once a request needed it

  bool current(const FilterEngine* e) const { return engine == e && generation == t_copy.generation; }
  std::string_view host() const { return std::string_view(href).substr(host_at, host_len); }
  std::string_view origin() const { return std::string_view(href).substr(0, host_at + host_len); }
  std::string_view scheme() const { return std::string_view(href).substr(0, scheme_len); }
  std::string_view domain();
};
thread_local PageMemo t_page;

// Recent registrable domains per thread, by host: the suffix-list look-up
// costs more than a whole decision, and a thread meets the same hosts again
// and again.
struct DomainSlot {
  std::uint64_t key = 0;
  std::uint8_t host_len = 0, domain_len = 0;
  char host[62];
};
constexpr std::size_t kDomainSlots = 1024;
thread_local std::unique_ptr<DomainSlot[]> t_domains;  // allocated on a thread's first miss

// privacy::registrable_domain of a host name, a tail of it.
std::string_view registrable_domain_of(std::string_view host) {
  if (host.empty() || host.size() > sizeof(DomainSlot::host)) return privacy::registrable_domain(host);
  std::uint64_t key = detail::kFnvBasis;
  for (char c : host) key = (key ^ static_cast<unsigned char>(c)) * detail::kFnvPrime;
  if (!t_domains) t_domains = std::make_unique<DomainSlot[]>(kDomainSlots);
  DomainSlot& slot = t_domains[key % kDomainSlots];
  if (slot.key == key && slot.host_len == host.size() && std::memcmp(slot.host, host.data(), host.size()) == 0)
    return host.substr(host.size() - slot.domain_len);
  std::string_view domain = privacy::registrable_domain(host);
  const bool tail = domain.size() <= host.size() && domain.data() == host.data() + (host.size() - domain.size());
  if (!tail) return domain;
  slot.key = key;
  slot.host_len = static_cast<std::uint8_t>(host.size());
  slot.domain_len = static_cast<std::uint8_t>(domain.size());
  std::memcpy(slot.host, host.data(), host.size());
  return domain;
}

std::string_view PageMemo::domain() {
  if (!domain_known) {
    std::string_view h = host();
    std::string_view found = ip ? h : registrable_domain_of(h);
    const bool inside = found.data() >= h.data() && found.data() + found.size() <= h.data() + h.size();
    domain_at = inside ? static_cast<std::size_t>(found.data() - href.data()) : 0;
    domain_len = inside ? found.size() : 0;
    domain_known = true;
  }
  return std::string_view(href).substr(domain_at, domain_len);
}

// The registrable-domain part of a site as the request policy forms it, as
// a tail of the host (empty without a host): an IP address whole, a name
// by the suffix list.
std::string_view site_domain(const base::Url& u) {
  if (!u.has_host() || u.hostname().empty()) return {};
  if (u.host_kind() == base::HostKind::Ipv4 || u.host_kind() == base::HostKind::Ipv6) return u.hostname();
  return registrable_domain_of(u.hostname());
}

// Recent answers of the third-party test per thread, by the two origins
// (scheme, "://" and host, lower case).
struct PartyEntry {
  std::uint64_t key = 0;
  std::uint8_t page_len = 0, request_len = 0;
  bool third_party = false;
  char page[62];
  char request[62];
};
constexpr std::size_t kPartySlots = 1024;
// Allocated once per matching thread, on its first miss.
thread_local std::unique_ptr<PartyEntry[]> t_party;

template <class F>
bool cached_third_party(std::string_view p, std::string_view r, F&& compute) {
  if (p == r) return false;
  if (p.size() > sizeof(PartyEntry::page) || r.size() > sizeof(PartyEntry::request)) return compute();
  std::uint64_t key = detail::kFnvBasis;
  for (char c : p) key = (key ^ static_cast<unsigned char>(c)) * detail::kFnvPrime;
  key = (key ^ 0xff) * detail::kFnvPrime;
  for (char c : r) key = (key ^ static_cast<unsigned char>(c)) * detail::kFnvPrime;
  if (!t_party) t_party = std::make_unique<PartyEntry[]>(kPartySlots);
  PartyEntry& e = t_party[key % kPartySlots];
  if (e.key == key && e.page_len == p.size() && e.request_len == r.size() &&
      std::memcmp(e.page, p.data(), p.size()) == 0 && std::memcmp(e.request, r.data(), r.size()) == 0)
    return e.third_party;
  bool third = compute();
  e.key = key;
  e.page_len = static_cast<std::uint8_t>(p.size());
  e.request_len = static_cast<std::uint8_t>(r.size());
  std::memcpy(e.page, p.data(), p.size());
  std::memcpy(e.request, r.data(), r.size());
  e.third_party = third;
  return third;
}

// Whether the request goes to another site than the page's. The page's
// scheme and registrable domain come from the page memo.
bool third_party_of(const base::Url& page, PageMemo& memo, const base::Url& request, std::string_view request_origin) {
  return cached_third_party(memo.origin(), request_origin, [&] {
    // A host too long for the look-up is judged by the shared helper; so
    // is a host with a trailing dot, whose site is the request policy's to say.
    if (request.scheme() != memo.scheme() && !memo.dotted && !request.hostname().ends_with('.')) return true;
    const bool ip = request.host_kind() == base::HostKind::Ipv4 || request.host_kind() == base::HostKind::Ipv6;
    if (!ip && !memo.dotted && !request.hostname().ends_with('.') && !memo.domain().empty() &&
        !is_domain_or_parent(request.hostname(), memo.domain()))
      return true;  // its registrable domain, a tail of its host, cannot be the page's
    std::string_view domain = site_domain(request);
    if (domain.empty() || memo.dotted || request.hostname().ends_with('.') || memo.domain().empty())
      return privacy::is_third_party(page, request);
    return request.scheme() != memo.scheme() || !base::ascii_iequals(domain, memo.domain());
  });
}

// Also drops a lone "#" (an empty fragment, which hash() does not show), so
// that ".../a#" and ".../a" are the same address to end-anchored rules.
std::string_view without_fragment(const base::Url& u) {
  std::string_view href = u.href();
  auto fragment = u.fragment();
  return fragment ? href.substr(0, href.size() - fragment->size() - 1) : href;
}

bool same_lower(std::string_view lowered, std::string_view text) {
  if (lowered.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (((c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c) != lowered[i]) return false;
  }
  return true;
}

void remember_page(PageMemo& memo, const FilterEngine* engine, const base::Url& page) {
  const EngineData& d = engine->data();
  lower_into(memo.href, without_fragment(page));
  memo.host_at = static_cast<std::size_t>(page.hostname().data() - page.href().data());
  memo.host_len = page.hostname().size();
  memo.scheme_len = page.scheme().size();
  memo.ip = page.host_kind() == base::HostKind::Ipv4 || page.host_kind() == base::HostKind::Ipv6;
  memo.domain_known = false;
  memo.dotted = page.hostname().ends_with('.');
  memo.excepted = page_is_excepted(d, memo.href, memo.host());
  memo.engine = engine;
  memo.generation = t_copy.generation;
  memo.source_text.clear();  // the caller that has the text sets it
}

// Bits of the first bytes of an address, one a byte (bit k for byte k),
// where a wide pass over it had them at hand: "/", ".", "-", and the bytes
// a host name may hold. Bytes past those classed have no bit set.
struct HostMasks {
  std::uint64_t slash = 0, dot = 0, dash = 0, fine = 0;
};

std::size_t plain_address_host_end(std::string_view text, std::size_t& host_at, std::size_t& fragment_at,
                                   bool path_checked = false, const HostMasks* masks = nullptr);

// The same from a plain page address, without parsing it; false when the
// text is not plain.
bool remember_plain_page(PageMemo& memo, const FilterEngine* engine, std::string_view text) {
  std::size_t host_at = 0, fragment_at = 0;
  std::size_t host_end = plain_address_host_end(text, host_at, fragment_at);
  if (host_end == 0) return false;
  lower_into(memo.href, text.substr(0, fragment_at));
  memo.host_at = host_at;
  memo.host_len = host_end - host_at;
  memo.scheme_len = host_at - 3;
  memo.ip = false;
  memo.domain_known = false;
  memo.dotted = false;
  memo.excepted = page_is_excepted(engine->data(), memo.href, memo.host());
  memo.engine = engine;
  memo.generation = t_copy.generation;
  memo.parsed.reset();
  return true;
}

// The decision for a lower-cased request address whose host is at
// [host_at, host_at + host_len), made by the memo's page; `third_party`
// answers, when asked, whether it goes to another site.
template <class F>
bool decide_for_page(const EngineData& d, PageMemo& memo, std::string_view url, std::size_t host_at,
                     std::size_t host_len, ResourceType kind, const F& third_party) {
  Query q{without_trailing_dot(std::string_view(memo.href).substr(memo.host_at, memo.host_len)), kind};
  q.compute = [](const void* f) { return (*static_cast<const F*>(f))(); };
  q.context = &third_party;
  return request_is_blocked(d, q, url, url.substr(host_at, host_len), host_offset_of(url));
}

// Where the host of a plain address text ends, or 0. A plain address is
// one the URL parser gives back unchanged but for letter case and the
// fragment: "http://" or "https://", a host name of letters, digits, "-"
// and "." (no empty label, no "xn--" label, not ending in a number or a
// dot), then "/" and a path and query of printable ASCII that needs no
// escaping, with no backslash and no "." or ".." segment. Nearly every
// request a page makes is one; any other text goes through the parser.
// Bytes of a plain address's path and query.
struct PlainTable {
  bool ok[256];
  constexpr PlainTable() : ok{} {
    for (int c = 0x21; c < 0x7f; ++c) ok[c] = true;
    for (unsigned char c : std::string_view("\"<>`{}\\'^#")) ok[c] = false;
  }
};
constexpr PlainTable kPlain{};

// Sixteen bytes at a time: whether any is outside kPlain (or is "#"), or
// is a "/" followed by "." or "%". Compares on vectors of bytes, which the
// compiler turns into the machine's own.
using Bytes = unsigned char __attribute__((vector_size(16)));
// The first `skip` lanes of a chunk were looked at already (a last chunk
// that overlaps the one before it) or are not part of the stretch.
Bytes lanes_from(unsigned skip) {
  constexpr Bytes kLane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  return (Bytes)(kLane >= static_cast<unsigned char>(skip));
}
bool any_lane(Bytes odd) {
  std::uint64_t low, high;
  std::memcpy(&low, &odd, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&odd) + 8, 8);
  return (low | high) != 0;
}
bool odd_bytes(const unsigned char* t, unsigned skip = 0) {
  Bytes c, next;
  std::memcpy(&c, t, 16);
  std::memcpy(&next, t + 1, 16);
  Bytes odd = (Bytes)(c - 0x21 >= 0x7f - 0x21);
  odd |= (Bytes)(c == '"') | (Bytes)(c == '#') | (Bytes)(c == '\'') | (Bytes)(c == '<') | (Bytes)(c == '>');
  odd |= (Bytes)(c == '\\') | (Bytes)(c == '^') | (Bytes)(c == '`') | (Bytes)(c == '{') | (Bytes)(c == '}');
  odd |= (Bytes)(c == '/') & ((Bytes)(next == '.') | (Bytes)(next == '%'));
  return any_lane(odd & lanes_from(skip));
}

// A host of sixteen bytes or more: whether any is not a letter, digit,
// "-" or ".", or starts a ".." or "--".
bool odd_host_bytes(const unsigned char* t, unsigned skip = 0) {
  Bytes c, next;
  std::memcpy(&c, t, 16);
  std::memcpy(&next, t + 1, 16);
  const Bytes folded = c | 0x20;
  Bytes fine = (Bytes)(folded - 'a' < 26) | (Bytes)(c - '0' < 10) | (Bytes)(c == '-') | (Bytes)(c == '.');
  Bytes odd = ~fine | ((Bytes)(c == '.') & (Bytes)(next == '.')) | ((Bytes)(c == '-') & (Bytes)(next == '-'));
  return any_lane(odd & lanes_from(skip));
}

// The host of a plain address found without walking it byte by byte:
// up to the first "/", of letters, digits, "-" and "." only, with no ".."
// (an empty label) and no "--" (so no "xn--" label), not starting or
// ending with ".". `end` is where it ends, `label` where its last label
// begins. False leaves the address to the walk, which also knows why.
bool quick_host(std::string_view text, std::size_t at, std::size_t& end, std::size_t& label) {
  const std::size_t slash = text.find('/', at);
  if (slash == std::string_view::npos || slash == at || text[at] == '.' || text[slash - 1] == '.') return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t j = at;
  // The loads reach one byte past the chunk: the "/" at most.
  for (; j + 16 <= slash; j += 16)
    if (odd_host_bytes(t + j)) return false;
  // The rest in one chunk that ends at the "/", its lanes before `j`
  // left out: they are the chunk before, or the scheme's "://".
  if (j < slash && slash >= 16) {
    if (odd_host_bytes(t + slash - 16, static_cast<unsigned>(j - (slash - 16)))) return false;
    j = slash;
  }
  for (; j < slash; ++j) {
    const unsigned char c = t[j], next = t[j + 1];
    const bool fine = static_cast<unsigned char>((c | 0x20) - 'a') < 26 || static_cast<unsigned char>(c - '0') < 10 ||
                      c == '-' || c == '.';
    if (!fine || (c == '.' && next == '.') || (c == '-' && next == '-')) return false;
  }
  const std::size_t dot = text.rfind('.', slash - 1);
  label = dot == std::string_view::npos || dot < at ? at : dot + 1;
  end = slash;
  return true;
}

// quick_host read off the masks: the same answers where the host's "/"
// is among the bytes they cover; false leaves the host to quick_host.
bool masked_host(const HostMasks& m, std::size_t at, std::size_t& end, std::size_t& label) {
  const std::uint64_t from_at = ~std::uint64_t{0} << at;
  const std::uint64_t slashes = m.slash & from_at;
  if (slashes == 0) return false;
  const unsigned stop = static_cast<unsigned>(std::countr_zero(slashes));
  if (stop == at) return false;
  const std::uint64_t host = (~std::uint64_t{0} >> (64 - stop)) & from_at;
  if ((m.fine & host) != host) return false;
  // An empty label, a "--" anywhere (so no "xn--"), or a "." at either end.
  if (((m.dot & (m.dot >> 1)) | (m.dash & (m.dash >> 1))) & host) return false;
  if ((m.dot >> at) & 1 || (m.dot >> (stop - 1)) & 1) return false;
  const std::uint64_t dots = m.dot & host;
  label = dots == 0 ? at : 64 - static_cast<std::size_t>(std::countl_zero(dots));
  end = stop;
  return true;
}

// `path_checked`: the caller found no byte outside kPlain, no "#" and no
// "/" before "." or "%" anywhere in `text`, so the path needs no look.
// `masks`, when given, class the first bytes of `text`.
std::size_t plain_address_host_end(std::string_view text, std::size_t& host_at, std::size_t& fragment_at,
                                   bool path_checked, const HostMasks* masks) {
  std::size_t at;
  if (text.starts_with("https://"))
    at = 8;
  else if (text.starts_with("http://"))
    at = 7;
  else
    return 0;
  host_at = at;
  std::size_t label = at;
  std::size_t i = at;
  if (!(masks && masked_host(*masks, at, i, label)) && !quick_host(text, at, i, label))
    for (; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '.') {
        if (i == label) return 0;  // empty label
        label = i + 1;
        continue;
      }
      if (c == '/') break;
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || (c >= 'A' && c <= 'Z');
      if (!ok) return 0;  // a port, credentials, "?" or "#" right after the host, or anything unusual
      if (i == label && i + 3 < text.size() && (c == 'x' || c == 'X') && (text[i + 1] | 0x20) == 'n' &&
          text[i + 2] == '-' && text[i + 3] == '-')
        return 0;
    }
  if (i == text.size() || i == at || label == i) return 0;  // no path, no host, or a trailing dot
  unsigned char last = static_cast<unsigned char>(text[label]);
  if (last >= '0' && last <= '9') return 0;  // might be an IPv4 address
  if (i - at > 253) return 0;
  const std::size_t host_end = i;
  const std::size_t n = text.size();
  if (path_checked) {
    fragment_at = n;
    return host_end;
  }
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  // Nearly every address has no byte outside the set, no "#" and no "/"
  // before a "." or "%": the bulk is looked at sixteen bytes at a time.
  // Only an address where one shows up is walked byte by byte.
  bool odd = false;
  std::size_t j = i;
  for (; !odd && j + 17 <= n; j += 16) odd = odd_bytes(t + j);
  // All but the last byte in one chunk that ends before it, as above.
  if (!odd && j + 1 < n && n >= 17) {
    odd = odd_bytes(t + n - 17, static_cast<unsigned>(j - (n - 17)));
    j = n - 1;
  }
  for (; !odd && j < n; ++j)
    odd = !kPlain.ok[t[j]] || (t[j] == '/' && j + 1 < n && (t[j + 1] == '.' || t[j + 1] == '%'));
  if (!odd) {
    fragment_at = n;
    return host_end;
  }
  bool in_path = true;
  for (; i < n; ++i) {
    unsigned char c = t[i];
    if (kPlain.ok[c]) {
      if (c == '/' && in_path && i + 1 < n && (t[i + 1] == '.' || t[i + 1] == '%')) return 0;
      if (c == '?') in_path = false;
      continue;
    }
    if (c != '#') return 0;
    break;
  }
  fragment_at = i;
  return host_end;
}

}  // namespace

std::optional<PlainAddress> read_plain_address(std::string_view text) {
  PlainAddress a;
  a.host_end = plain_address_host_end(text, a.host_at, a.fragment_at);
  if (a.host_end == 0) return std::nullopt;
  return a;
}

namespace {

// Eight UTF-16 units at a time, as odd_bytes reads bytes.
using Units = unsigned short __attribute__((vector_size(16)));
using Units16 = unsigned short __attribute__((vector_size(32)));
using Bytes8 = unsigned char __attribute__((vector_size(8)));

// Units [from, n) narrowed and lowered one at a time, as the chunks do
// them: what is left after the last chunk.
void narrow_tail(const char16_t* u, std::size_t from, std::size_t n, char* to, char* low, unsigned& odd,
                 unsigned& bits) {
  for (std::size_t i = from; i < n; ++i) {
    const unsigned c = u[i], next = i + 1 < n ? u[i + 1] : 0;
    bits |= c;
    odd |= !kPlain.ok[c & 0xff] || c > 0xff || (c == '/' && (next == '.' || next == '%'));
    const auto b = static_cast<unsigned char>(c);
    to[i] = static_cast<char>(b);
    low[i] = static_cast<char>(b | (static_cast<unsigned char>(b - 'A') < 26 ? 0x20 : 0));
  }
}

// Units [i, i + 8) narrowed into `to`, lowered into `low`; `odd` gathers
// the lanes odd_bytes would flag, `bits` every unit's bits. Reads one
// unit past the chunk.
[[gnu::always_inline]] inline void narrow_chunk(const char16_t* u, std::size_t i, char* to, char* low, Units& odd,
                                                Units& bits) {
  Units c, next;
  std::memcpy(&c, u + i, 16);
  std::memcpy(&next, u + i + 1, 16);
  bits |= c;
  Units o = (Units)(c - 0x21 >= 0x7f - 0x21);
  o |= (Units)(c == '"') | (Units)(c == '#') | (Units)(c == '\'') | (Units)(c == '<') | (Units)(c == '>');
  o |= (Units)(c == '\\') | (Units)(c == '^') | (Units)(c == '`') | (Units)(c == '{') | (Units)(c == '}');
  o |= (Units)(c == '/') & ((Units)(next == '.') | (Units)(next == '%'));
  odd |= o;
  const Bytes8 b = __builtin_convertvector(c, Bytes8);
  const Bytes8 lowered = b | ((Bytes8)((Bytes8)(b - 'A') < 26) & 0x20);
  std::memcpy(to + i, &b, 8);
  std::memcpy(low + i, &lowered, 8);
}

// The same for units [i, i + 16), tested as bytes: sixteen lanes to a
// compare instead of eight. A unit above 0xff narrows to its low byte
// here, which `bits` gives away anyway.
[[gnu::always_inline]] inline void narrow_chunk16(const char16_t* u, std::size_t i, char* to, char* low, Bytes& odd,
                                                  Units& bits) {
  Units16 units, after;
  std::memcpy(&units, u + i, 32);
  std::memcpy(&after, u + i + 1, 32);
  Units half[2];
  std::memcpy(half, &units, 32);
  bits |= half[0] | half[1];
  const Bytes c = __builtin_convertvector(units, Bytes), next = __builtin_convertvector(after, Bytes);
  Bytes o = (Bytes)(c - 0x21 >= 0x7f - 0x21);
  o |= (Bytes)(c == '"') | (Bytes)(c == '#') | (Bytes)(c == '\'') | (Bytes)(c == '<') | (Bytes)(c == '>');
  o |= (Bytes)(c == '\\') | (Bytes)(c == '^') | (Bytes)(c == '`') | (Bytes)(c == '{') | (Bytes)(c == '}');
  o |= (Bytes)(c == '/') & ((Bytes)(next == '.') | (Bytes)(next == '%'));
  odd |= o;
  const Bytes lowered = c | ((Bytes)((Bytes)(c - 'A') < 26) & 0x20);
  std::memcpy(to + i, &c, 16);
  std::memcpy(low + i, &lowered, 16);
}

#if defined(__x86_64__)
// Units [i, i + 32) narrowed and lowered as narrow_chunk16 does them, on
// the wider registers, and tested with two table look-ups by nibble
// instead of a compare for each unusual byte: a byte is flagged when the
// entries of its low and its high nibble share a bit. Bit 0: below a
// space, and 0x80 and above; bit 1: space, '"', "#" and "'"; bit 2: "<",
// ">", "\\" and "^"; bit 3: "`"; bit 4: "{", "}" and DEL.
[[gnu::target("avx2"), gnu::always_inline]] inline void narrow_chunk32(const char16_t* u, std::size_t i, char* to,
                                                                       char* low, __m256i& odd, __m256i& bits) {
  const auto* p = reinterpret_cast<const __m256i*>(u + i);
  const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
  const __m256i na = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i + 1));
  const __m256i nb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i + 17));
  bits = _mm256_or_si256(bits, _mm256_or_si256(a, b));
  const __m256i low_byte = _mm256_set1_epi16(0xff);
  // packus works within each half: the quarters come back in order 0 2 1 3.
  const __m256i c =
      _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(a, low_byte), _mm256_and_si256(b, low_byte)), 0xd8);
  const __m256i next = _mm256_permute4x64_epi64(
      _mm256_packus_epi16(_mm256_and_si256(na, low_byte), _mm256_and_si256(nb, low_byte)), 0xd8);
  const __m256i by_low = _mm256_setr_epi8(11, 1, 3, 3, 1, 1, 1, 3, 1, 1, 1, 17, 5, 17, 5, 17,  //
                                          11, 1, 3, 3, 1, 1, 1, 3, 1, 1, 1, 17, 5, 17, 5, 17);
  const __m256i by_high = _mm256_setr_epi8(1, 1, 2, 4, 0, 4, 8, 16, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                           1, 1, 2, 4, 0, 4, 8, 16, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i flagged =
      _mm256_and_si256(_mm256_shuffle_epi8(by_low, _mm256_and_si256(c, nibble)),
                       _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble)));
  const __m256i dot_or_percent =
      _mm256_or_si256(_mm256_cmpeq_epi8(next, _mm256_set1_epi8('.')), _mm256_cmpeq_epi8(next, _mm256_set1_epi8('%')));
  const __m256i slash_before = _mm256_and_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('/')), dot_or_percent);
  odd = _mm256_or_si256(odd, _mm256_or_si256(flagged, slash_before));
  // "A".."Z" is where c - "A" is at most 25 as an unsigned byte.
  const __m256i from_a = _mm256_sub_epi8(c, _mm256_set1_epi8('A'));
  const __m256i upper = _mm256_cmpeq_epi8(_mm256_min_epu8(from_a, _mm256_set1_epi8(25)), from_a);
  const __m256i lowered = _mm256_or_si256(c, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(low + i), lowered);
}

// The host's masks of 32 narrowed bytes at `to + at`.
[[gnu::target("avx2"), gnu::always_inline]] inline void class_host_bytes(const char* to, std::size_t at, HostMasks& m) {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to + at));
  const __m256i is_dot = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('.'));
  const __m256i is_dash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('-'));
  // Unsigned "x - low <= span": the minimum of the two is x then.
  const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i ok =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(25)), letter),
                                      _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit)),
                      _mm256_or_si256(is_dot, is_dash));
  const auto bits = [](int lanes, std::size_t shift) {
    return std::uint64_t(static_cast<std::uint32_t>(lanes)) << shift;
  };
  m.slash |= bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'))), at);
  m.dot |= bits(_mm256_movemask_epi8(is_dot), at);
  m.dash |= bits(_mm256_movemask_epi8(is_dash), at);
  m.fine |= bits(_mm256_movemask_epi8(ok), at);
}

// What the wide chunks found: whether any unit is above 0x7f, whether any
// lane is flagged, and the masks of the host's bytes.
struct WideRead {
  bool high = false, odd = false;
  HostMasks masks;
};

// The wide chunks over units [0, n - 1) of a text of 33 units or more,
// into `to` and `low`.
[[gnu::target("avx2")]] WideRead narrow_wide(const char16_t* u, std::size_t n, char* to, char* low) {
  __m256i odd = _mm256_setzero_si256(), bits = _mm256_setzero_si256();
  std::size_t i = 0;
  // Each chunk reads one unit past its end, as narrow_chunk16 does.
  for (; i + 33 <= n; i += 32) narrow_chunk32(u, i, to, low, odd, bits);
  if (i + 1 < n) narrow_chunk32(u, n - 33, to, low, odd, bits);
  WideRead read{
      !_mm256_testz_si256(bits, _mm256_set1_epi16(static_cast<short>(0xff80))), !_mm256_testz_si256(odd, odd), {}};
  // Where the host ends nearly always lies in the first 64 bytes, all but
  // the last of which the chunks just wrote.
  class_host_bytes(to, 0, read.masks);
  const std::size_t second = std::min<std::size_t>(32, n - 33);
  class_host_bytes(to, second, read.masks);
  return read;
}

// narrow_address for texts of 33 units or more on a machine with AVX2.
NarrowedAddress narrow_address_wide(std::u16string_view units, std::string& text, std::string& lowered) {
  const std::size_t n = units.size();
  const char16_t* u = units.data();
  WideRead read;
  unsigned odd_tail = 0, bits_tail = 0;
  text.resize_and_overwrite(n, [&](char* to, std::size_t) {
    lowered.resize_and_overwrite(n, [&](char* low, std::size_t) {
      read = narrow_wide(u, n, to, low);
      narrow_tail(u, n - 1, n, to, low, odd_tail, bits_tail);
      return n;
    });
    return n;
  });
  NarrowedAddress out;
  if (read.high || bits_tail >= 0x80) return out;
  out.ascii = true;
  PlainAddress a;
  a.host_end = plain_address_host_end(text, a.host_at, a.fragment_at, !read.odd && odd_tail == 0, &read.masks);
  if (a.host_end != 0) out.plain = a;
  return out;
}
#endif

}  // namespace

namespace detail {

NarrowedAddress narrow_address_portable(std::u16string_view units, std::string& text, std::string& lowered) {
  const std::size_t n = units.size();
  const char16_t* u = units.data();
  // Narrowed, lowered and tested in one pass, sixteen units at a time
  // (eight for a short text):
  // `odd` gathers what the path test of a plain address looks for, over
  // the whole text (the scheme and a plain host hold none of it, so
  // nothing plain is missed). A chunk may overlap the one before; its
  // units give the same bytes and flags again.
  Units odd{}, bits{};
  Bytes odd16{};
  unsigned odd_tail = 0, bits_tail = 0;
  text.resize_and_overwrite(n, [&](char* to, std::size_t) {
    lowered.resize_and_overwrite(n, [&](char* low, std::size_t) {
      std::size_t rest = 0;
      if (n >= 17) {
        std::size_t i = 0;
        for (; i + 17 <= n; i += 16) narrow_chunk16(u, i, to, low, odd16, bits);
        if (i + 1 < n) narrow_chunk16(u, n - 17, to, low, odd16, bits);
        rest = n - 1;
      } else if (n >= 9) {
        std::size_t i = 0;
        for (; i + 9 <= n; i += 8) narrow_chunk(u, i, to, low, odd, bits);
        if (i + 1 < n) narrow_chunk(u, n - 9, to, low, odd, bits);
        rest = n - 1;
      }
      narrow_tail(u, rest, n, to, low, odd_tail, bits_tail);
      return n;
    });
    return n;
  });
  std::uint64_t o[2], w[2], o16[2];
  std::memcpy(o, &odd, 16);
  std::memcpy(o16, &odd16, 16);
  std::memcpy(w, &bits, 16);
  NarrowedAddress out;
  if (((w[0] | w[1]) & 0xff80ff80ff80ff80u) != 0 || bits_tail >= 0x80) return out;
  out.ascii = true;
  PlainAddress a;
  a.host_end = plain_address_host_end(text, a.host_at, a.fragment_at, (o[0] | o[1] | o16[0] | o16[1] | odd_tail) == 0);
  if (a.host_end != 0) out.plain = a;
  return out;
}

}  // namespace detail

NarrowedAddress narrow_address(std::u16string_view units, std::string& text, std::string& lowered) {
#if defined(__x86_64__)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide && units.size() >= 33) return narrow_address_wide(units, text, lowered);
#endif
  return detail::narrow_address_portable(units, text, lowered);
}

bool url_matches_rule(const base::Url& request, const base::Url& page, ResourceType kind) {
  const FilterEngine* engine = current_engine();
  if (engine == nullptr) return false;
  if (!request.has_host() || request.hostname().empty() || !page.has_host() || page.hostname().empty()) return false;
  const EngineData& d = engine->data();
  if (!has_rules(d)) return false;

  PageMemo& memo = t_page;
  if (!memo.current(engine) || !same_lower(memo.href, without_fragment(page))) remember_page(memo, engine, page);
  if (kind != kind::document && memo.excepted) return false;

  std::string_view req_url = lower_into(t_request_text, without_fragment(request));
  std::size_t host_at = static_cast<std::size_t>(request.hostname().data() - request.href().data());
  std::size_t host_len = request.hostname().size();
  auto third = [&] { return third_party_of(page, memo, request, req_url.substr(0, host_at + host_len)); };
  return decide_for_page(d, memo, req_url, host_at, host_len, kind, third);
}

namespace {

// The page memo for a page address text: read once for its run of
// requests, a plain address as it stands, any other through the parser.
// False when the page cannot be matched for (no host).
bool remember_page_text(PageMemo& memo, const FilterEngine* engine, std::string_view page_url) {
  if (memo.current(engine) && !memo.source_text.empty() && memo.source_text == page_url) return true;
  memo.engine = nullptr;
  if (!remember_plain_page(memo, engine, page_url)) {
    auto page = base::parse_url(page_url);
    if (!page || !page->has_host() || page->hostname().empty()) return false;
    memo.parsed = std::move(*page);
    remember_page(memo, engine, *memo.parsed);
  }
  memo.source_text.assign(page_url);
  return true;
}

// A plain request address of a remembered page, matched without parsing
// it: lower-cased and cut at "#", it is what the parser would have given.
// `known_third` is the caller's answer to whether it goes to another site.
bool plain_matches(const FilterEngine* engine, PageMemo& memo, std::string_view request_url, std::size_t host_at,
                   std::size_t host_end, std::size_t fragment_at, ResourceType kind, std::optional<bool> known_third,
                   bool lowered = false) {
  const EngineData& d = engine->data();
  if (kind != kind::document && memo.excepted) return false;
  std::string_view url =
      lowered ? request_url.substr(0, fragment_at) : lower_into(t_request_text, request_url.substr(0, fragment_at));
  std::string_view host = url.substr(host_at, host_end - host_at);
  auto third = [&] {
    if (known_third) return *known_third;
    return cached_third_party(memo.origin(), url.substr(0, host_end), [&] {
      std::string_view scheme = url.substr(0, host_at - 3);
      if (scheme != memo.scheme()) return true;
      std::string_view page_domain = memo.domain();
      // The request's registrable domain is a tail of its host: a
      // host outside the page's domain is another site without a look-up.
      if (!page_domain.empty() && !is_domain_or_parent(host, page_domain)) return true;
      return registrable_domain_of(host) != page_domain;
    });
  };
  return decide_for_page(d, memo, url, host_at, host_end - host_at, kind, third);
}

}  // namespace

bool url_matches_rule(std::string_view request_url, std::string_view page_url, ResourceType kind) {
  const FilterEngine* engine = current_engine();
  if (engine == nullptr) return false;
  if (!has_rules(engine->data())) return false;
  PageMemo& memo = t_page;
  if (!remember_page_text(memo, engine, page_url)) return false;
  std::size_t host_at = 0, fragment_at = 0;
  std::size_t host_end = plain_address_host_end(request_url, host_at, fragment_at);
  if (host_end != 0 && memo.current(engine) && !memo.dotted)
    return plain_matches(engine, memo, request_url, host_at, host_end, fragment_at, kind, std::nullopt);
  auto request = base::parse_url(request_url);
  if (!request) return false;
  if (!memo.parsed) {
    auto page = base::parse_url(page_url);
    if (!page) return false;
    memo.parsed = std::move(*page);
  }
  return url_matches_rule(*request, *memo.parsed, kind);
}

bool url_matches_rule(std::string_view request_url, const PlainAddress& at, std::string_view page_url,
                      ResourceType kind, std::optional<bool> third_party) {
  const FilterEngine* engine = current_engine();
  if (engine == nullptr) return false;
  if (!has_rules(engine->data())) return false;
  PageMemo& memo = t_page;
  if (!remember_page_text(memo, engine, page_url)) return false;
  if (memo.current(engine) && !memo.dotted)
    return plain_matches(engine, memo, request_url, at.host_at, at.host_end, at.fragment_at, kind, third_party,
                         at.lowered);
  return url_matches_rule(request_url, page_url, kind);
}

}  // namespace kelvarin::filters
