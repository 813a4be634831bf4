#include "kelvarin/filters/request_matching.h"

#include <atomic>
#include <optional>
#include <string>

#include "engine_data.h"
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

bool applies(const EngineData& d, const Rule& r, const FilterRequest& req) {
    if (r.types != 0 && (r.types & req.resource_type) == 0) return false;
    if (r.party != 2 && r.party != req.third_party) return false;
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
bool simple_matches(const char* rec, const FilterRequest& req, std::string_view url, std::size_t at) {
    auto len = static_cast<unsigned char>(rec[0]);
    auto flags = static_cast<std::uint8_t>(rec[1]);
    ResourceType types = detail::kSimpleTypes[flags & detail::kTypesMask];
    if (types != 0 && (types & req.resource_type) == 0) return false;
    std::uint8_t party = (flags >> detail::kPartyShift) & 3;
    if (party != 2 && party != req.third_party) return false;
    if (at > url.size() || url.size() - at < len || std::memcmp(url.data() + at, rec + 2, len) != 0) return false;
    std::size_t end = at + len;
    return !(flags & detail::kSeparatorAfter) || end == url.size() ||
           detail::is_separator(static_cast<unsigned char>(url[end]));
}


// Token hashes of an address, computed once and asked of each rule group.
struct AddressTokens {
    static constexpr std::size_t kMax = 96;
    std::uint64_t hash[kMax];
    std::size_t count = 0;
    bool complete = true;

    explicit AddressTokens(std::string_view url) {
        const std::size_t n = url.size();
        std::size_t i = 0;
        while (i < n) {
            if (!detail::is_token_byte(static_cast<unsigned char>(url[i]))) {
                ++i;
                continue;
            }
            std::uint64_t h = detail::kFnvBasis;
            while (i < n && detail::is_token_byte(static_cast<unsigned char>(url[i])))
                h = (h ^ static_cast<unsigned char>(url[i++])) * detail::kFnvPrime;
            if (count == kMax) {
                complete = false;
                return;
            }
            hash[count++] = h;
        }
    }
};

// The hashes of a host and of each of its parent domains, with where each
// begins in the host; computed once and asked of each rule group.
struct HostSuffixes {
    static constexpr std::size_t kMax = 40;
    std::uint64_t hash[kMax];
    std::uint32_t at[kMax];
    std::size_t count = 0;
    bool complete = true;

    explicit HostSuffixes(std::string_view host) {
        std::uint64_t h = detail::kFnvBasis;
        for (std::size_t i = host.size(); i-- > 0;) {
            h = (h ^ static_cast<unsigned char>(host[i])) * detail::kFnvPrime;
            if (i != 0 && host[i - 1] != '.') continue;
            if (count == kMax) {
                complete = false;
                return;
            }
            hash[count] = h;
            at[count++] = static_cast<std::uint32_t>(i);
        }
    }
};

template <class F>
void for_each_token(std::string_view url, F&& f) {
    const std::size_t n = url.size();
    std::size_t i = 0;
    while (i < n) {
        if (!detail::is_token_byte(static_cast<unsigned char>(url[i]))) {
            ++i;
            continue;
        }
        std::uint64_t h = detail::kFnvBasis;
        while (i < n && detail::is_token_byte(static_cast<unsigned char>(url[i])))
            h = (h ^ static_cast<unsigned char>(url[i++])) * detail::kFnvPrime;
        if (f(h)) return;
    }
}

// One address with its host, tokens and host suffixes, shared by the rule groups.
struct Address {
    std::string_view url;
    std::string_view host;
    std::size_t host_offset;
    AddressTokens tokens;
    HostSuffixes suffixes;
    Address(std::string_view u, std::string_view h, std::size_t offset)
        : url(u), host(h), host_offset(offset), tokens(u), suffixes(h) {}
};

bool rule_matches(const EngineData& d, std::uint32_t id, const FilterRequest& req, const Address& a) {
    const Rule& r = d.rules[id];
    if (!applies(d, r, req)) return false;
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

bool match_at_host(const EngineData& d, const RuleIndex& index, const FilterRequest& req, std::string_view url,
                   std::size_t host_offset, std::uint64_t h, std::size_t i) {
    const std::size_t at = host_offset + i;
    if (index.simple_hosts.any(d.arena, h, [&](const char* rec) { return simple_matches(rec, req, url, at); }))
        return true;
    if (index.hosts.empty() || !index.host_filter.maybe(h)) return false;
    const detail::Bucket* b = index.hosts.find(h);
    if (b == nullptr) return false;
    for (std::uint32_t k = b->begin; k < b->begin + b->count; ++k) {
        const Rule& r = d.rules[index.host_ids[k]];
        if (!applies(d, r, req)) continue;
        CompactParts parts{d, d.parts.data() + r.parts, r.part_count};
        if (detail::match_pattern(parts, url, at, true, r.flags & detail::kEndAnchor)) return true;
    }
    return false;
}

bool any_match(const EngineData& d, const RuleIndex& index, const FilterRequest& req, const Address& a) {
    std::string_view url = a.url;
    if (!index.hosts.empty() || !index.simple_hosts.empty()) {
        if (a.suffixes.complete) {
            for (std::size_t k = 0; k < a.suffixes.count; ++k)
                if (match_at_host(d, index, req, url, a.host_offset, a.suffixes.hash[k], a.suffixes.at[k]))
                    return true;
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
        if (a.tokens.complete) {
            for (std::size_t t = 0; t < a.tokens.count; ++t)
                if (probe(a.tokens.hash[t])) return true;
        } else {
            bool hit = false;
            for_each_token(url, [&](std::uint64_t h) { return hit = probe(h); });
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
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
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
    FilterRequest page{page_url, page_host, page_url, host, kind::document, 0};
    if (any_match(d, d.page_exceptions, page, Address(page_url, page_host, offset))) return true;
    return undotted(t_undotted_page, page_url, page_host, offset) &&
           any_match(d, d.page_exceptions, page, Address(t_undotted_page, host, offset));
}

// `b`: the same address without its host's trailing dot, or null.
bool decide(const EngineData& d, const FilterRequest& req, const Address& a, const Address* b) {
    auto any = [&](const RuleIndex& index) { return any_match(d, index, req, a) || (b && any_match(d, index, req, *b)); };
    // An important rule wins over exceptions wherever it is filed.
    if (d.important.size() != 0 && any(d.important)) return true;
    if (!any(d.block)) return false;
    return !any(d.exceptions);
}

// `req.page_host` is already without a trailing dot.
bool request_is_blocked(const EngineData& d, const FilterRequest& req) {
    const std::size_t offset = host_offset_of(req.url);
    Address a(req.url, req.host, offset);
    if (undotted(t_undotted_request, req.url, req.host, offset)) {
        Address b(t_undotted_request, without_trailing_dot(req.host), offset);
        return decide(d, req, a, &b);
    }
    return decide(d, req, a, nullptr);
}

}  // namespace

bool should_block(const FilterEngine& engine, const FilterRequest& request) {
    const EngineData& d = engine.data();
    if (!has_rules(d)) return false;
    FilterRequest req = request;
    req.page_host = without_trailing_dot(request.page_host);
    if (req.resource_type != kind::document && page_is_excepted(d, req.page_url, request.page_host)) return false;
    return request_is_blocked(d, req);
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

// What one request thread remembers of the page it last matched for: a
// page makes many requests in a row, and its address, its site and whether
// an exception covers it are the same for all of them.
struct PageMemo {
    const FilterEngine* engine = nullptr;
    std::uint64_t generation = 0;
    std::string href;        // lower case, without the fragment
    std::size_t host_at = 0, host_len = 0;
    std::size_t scheme_len = 0;
    std::size_t domain_at = 0, domain_len = 0;  // the site's registrable domain in `href`
    bool excepted = false;
    std::string source_text;  // the text last parsed into `parsed`
    std::optional<base::Url> parsed;
};
thread_local PageMemo t_page;

// The registrable-domain part of a site as the request policy forms it, as
// a tail of the host (empty without a host).
std::string_view site_domain(const base::Url& u) {
    auto site = privacy::site_view(u);
    return site ? site->domain : std::string_view{};
}

// Recent answers of the third-party test per thread, by the two origins.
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

std::string_view origin_key(const base::Url& u) {
    // Scheme, "://" and host form one run of the serialisation.
    std::string_view href = u.href();
    std::size_t end = static_cast<std::size_t>(u.hostname().data() - href.data()) + u.hostname().size();
    return href.substr(0, end);
}

// Whether the request goes to another site than the page's. The page's
// scheme and registrable domain come from the page memo.
bool third_party_of(const base::Url& page, std::string_view page_scheme, std::string_view page_domain,
                    const base::Url& request) {
    std::string_view p = origin_key(page), r = origin_key(request);
    if (p == r) return false;
    auto compute = [&] {
        // A host too long for the look-up is judged by the shared helper.
        // So is a host with a trailing dot, whose site is the request policy's to say.
        std::string_view domain = site_domain(request);
        if (domain.empty() || page_domain.empty() || request.hostname().ends_with('.') ||
            page.hostname().ends_with('.'))
            return privacy::is_third_party(page, request);
        return request.scheme() != page_scheme || !base::ascii_iequals(domain, page_domain);
    };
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

}  // namespace

bool url_matches_rule(const base::Url& request, const base::Url& page, ResourceType kind) {
    const FilterEngine* engine = current_engine();
    if (engine == nullptr) return false;
    if (!request.has_host() || request.hostname().empty() || !page.has_host() || page.hostname().empty())
        return false;
    const EngineData& d = engine->data();
    if (!has_rules(d)) return false;

    PageMemo& memo = t_page;
    std::string_view page_text = without_fragment(page);
    if (memo.engine != engine || memo.generation != t_copy.generation || !same_lower(memo.href, page_text)) {
        lower_into(memo.href, page_text);
        memo.host_at = static_cast<std::size_t>(page.hostname().data() - page.href().data());
        memo.host_len = page.hostname().size();
        memo.scheme_len = page.scheme().size();
        std::string_view domain = site_domain(page);
        memo.domain_at = domain.empty() ? 0 : static_cast<std::size_t>(domain.data() - page.href().data());
        memo.domain_len = domain.size();
        std::string_view href = memo.href;
        memo.excepted = page_is_excepted(d, href, href.substr(memo.host_at, memo.host_len));
        memo.engine = engine;
        memo.generation = t_copy.generation;
    }
    std::string_view page_url = memo.href;
    if (kind != kind::document && memo.excepted) return false;

    std::string_view req_url = lower_into(t_request_text, without_fragment(request));
    std::size_t req_host_at = static_cast<std::size_t>(request.hostname().data() - request.href().data());
    FilterRequest req;
    req.url = req_url;
    req.host = req_url.substr(req_host_at, request.hostname().size());
    req.page_url = page_url;
    req.page_host = without_trailing_dot(page_url.substr(memo.host_at, memo.host_len));
    req.resource_type = kind;
    std::string_view page_scheme = page_url.substr(0, memo.scheme_len);
    std::string_view page_domain = page_url.substr(memo.domain_at, memo.domain_len);
    req.third_party = third_party_of(page, page_scheme, page_domain, request) ? 1 : 0;
    return request_is_blocked(d, req);
}

bool url_matches_rule(std::string_view request_url, std::string_view page_url, ResourceType kind) {
    if (current_engine() == nullptr) return false;
    auto request = base::parse_url(request_url);
    if (!request) return false;
    // The page's address is parsed once for its run of requests.
    PageMemo& memo = t_page;
    if (!memo.parsed || memo.source_text != page_url) {
        auto page = base::parse_url(page_url);
        if (!page) return false;
        memo.parsed = std::move(*page);
        memo.source_text.assign(page_url);
    }
    return url_matches_rule(*request, *memo.parsed, kind);
}

}  // namespace kelvarin::filters
