#include "kelvarin/filters/request_matching.h"

#include <atomic>

#include "engine_data.h"
#include "kelvarin/base/url.h"
#include "kelvarin/privacy/request_policy.h"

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

bool rule_matches(const EngineData& d, std::uint32_t id, const FilterRequest& req, std::string_view url) {
    const Rule& r = d.rules[id];
    if (!applies(d, r, req)) return false;
    CompactParts parts{d, d.parts.data() + r.parts, r.part_count};
    bool start = r.flags & detail::kStartAnchor;
    return detail::match_pattern(parts, url, 0, start, r.flags & detail::kEndAnchor);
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

bool any_match(const EngineData& d, const RuleIndex& index, const FilterRequest& req, std::string_view url,
               std::string_view host, std::size_t host_offset, const AddressTokens& tokens) {
    if (!index.hosts.empty() || !index.simple_hosts.empty()) {
        std::uint64_t h = detail::kFnvBasis;
        for (std::size_t i = host.size(); i-- > 0;) {
            h = (h ^ static_cast<unsigned char>(host[i])) * detail::kFnvPrime;
            if (i != 0 && host[i - 1] != '.') continue;
            const std::size_t at = host_offset + i;
            if (index.simple_hosts.any(d.arena, h, [&](const char* rec) {
                    return simple_matches(rec, req, url, at);
                }))
                return true;
            const detail::Bucket* b = index.hosts.find(h);
            if (b == nullptr) continue;
            for (std::uint32_t k = b->begin; k < b->begin + b->count; ++k) {
                std::uint32_t id = index.host_ids[k];
                const Rule& r = d.rules[id];
                if (!applies(d, r, req)) continue;
                CompactParts parts{d, d.parts.data() + r.parts, r.part_count};
                if (detail::match_pattern(parts, url, host_offset + i, true, r.flags & detail::kEndAnchor))
                    return true;
            }
        }
    }
    if (!index.tokens.empty()) {
        auto probe = [&](std::uint64_t h) {
            const detail::Bucket* b = index.tokens.find(h);
            if (b == nullptr) return false;
            for (std::uint32_t k = b->begin; k < b->begin + b->count; ++k)
                if (rule_matches(d, index.token_ids[k], req, url)) return true;
            return false;
        };
        if (tokens.complete) {
            for (std::size_t t = 0; t < tokens.count; ++t)
                if (probe(tokens.hash[t])) return true;
        } else {
            bool hit = false;
            for_each_token(url, [&](std::uint64_t h) { return hit = probe(h); });
            if (hit) return true;
        }
    }
    for (std::uint32_t id : index.untokenised)
        if (rule_matches(d, id, req, url)) return true;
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
thread_local std::string t_page_text;

std::string_view lower_into(std::string& buf, std::string_view text) {
    buf.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return buf;
}

}  // namespace

bool should_block(const FilterEngine& engine, const FilterRequest& req) {
    const EngineData& d = engine.data();
    if (d.rules.empty() && d.simple_rule_count == 0) return false;

    if (req.resource_type != kind::document && d.page_exceptions.size() != 0) {
        FilterRequest page{req.page_url, req.page_host, req.page_url, req.page_host, kind::document, 0};
        AddressTokens page_tokens(req.page_url);
        if (any_match(d, d.page_exceptions, page, req.page_url, req.page_host, host_offset_of(req.page_url),
                      page_tokens))
            return false;
    }

    const std::size_t offset = host_offset_of(req.url);
    AddressTokens tokens(req.url);
    // An important rule wins over exceptions wherever it is filed.
    if (d.important.size() != 0 && any_match(d, d.important, req, req.url, req.host, offset, tokens)) return true;
    if (!any_match(d, d.block, req, req.url, req.host, offset, tokens)) return false;
    return !any_match(d, d.exceptions, req, req.url, req.host, offset, tokens);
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

bool url_matches_rule(const base::Url& request, const base::Url& page, ResourceType kind) {
    const FilterEngine* engine = current_engine();
    if (engine == nullptr) return false;
    if (!request.has_host() || request.hostname().empty() || !page.has_host() || page.hostname().empty())
        return false;
    // The matcher sees the address without its fragment.
    auto address = [](const base::Url& u) {
        std::string_view href = u.href();
        return href.substr(0, href.size() - u.hash().size());
    };
    std::string_view req_text = address(request);
    std::string_view page_text = address(page);
    std::string_view req_url = lower_into(t_request_text, req_text);
    std::string_view page_url = lower_into(t_page_text, page_text);
    auto host_in = [](std::string_view lowered, const base::Url& u) {
        std::size_t at = static_cast<std::size_t>(u.hostname().data() - u.href().data());
        return lowered.substr(at, u.hostname().size());
    };
    FilterRequest req;
    req.url = req_url;
    req.host = host_in(req_url, request);
    req.page_url = page_url;
    req.page_host = host_in(page_url, page);
    req.resource_type = kind;
    req.third_party = privacy::is_third_party(page, request) ? 1 : 0;
    return should_block(*engine, req);
}

bool url_matches_rule(std::string_view request_url, std::string_view page_url, ResourceType kind) {
    if (current_engine() == nullptr) return false;
    auto request = base::parse_url(request_url);
    auto page = base::parse_url(page_url);
    if (!request || !page) return false;
    return url_matches_rule(*request, *page, kind);
}

}  // namespace kelvarin::filters
