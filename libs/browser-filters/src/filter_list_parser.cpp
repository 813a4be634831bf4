/*
 * Turns filter list text into the engine's compact tables and picks the key each rule is looked up
 * by. parse_filter_list sorts every line into a plain host record, a general rule, a hiding
 * selector or nothing, and appends the result to EngineData, where text lives in one arena and is
 * referred to by 32-bit offset and length. Once the last line is stored, rebuild_indexes files the
 * stored rules into hash tables, so lookups see a new list only after it has run. Parsing adds to
 * what the engine already holds, and several lists can be loaded one after another.
 */
#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "engine_data.h"
#include "kelvarin/base/text.h"
#include "kelvarin/filters/element_hiding.h"
#include "kelvarin/filters/filter_list.h"

namespace kelvarin::filters {

namespace {

using detail::EngineData;
using detail::Part;
using detail::Rule;
using detail::Str;

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

std::string lower(std::string_view s) { return base::ascii_lowercase(s); }

// ASCII letters, digits, "-", "." and "_". Bytes of a non-ASCII name fail, so such a host has to
// be written in its ASCII form.
bool is_host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Needs at least one dot, so "localhost" and empty text fail. The shape of the labels is not
// looked at; callers that care about leading, trailing or doubled dots test for them on their own.
bool is_hostname(std::string_view s) { return contains(s, ".") && std::all_of(s.begin(), s.end(), is_host_byte); }

// True when `host` is `domain` or lies below it; the order of the arguments matters. For
// "ads.example.com" and "example.com" the byte at 15 - 11 - 1 = 3 is the dot, so it matches.
// "badexample.com" has a "d" in that place and does not, which a bare suffix test would miss.
bool is_domain_or_parent(std::string_view host, std::string_view domain) {
  if (host.size() == domain.size()) return host == domain;
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' && host.ends_with(domain);
}

// Expects a lower-case name with any "~" already taken off. An unknown name gives nullopt, which
// makes parse_network_rule drop the whole rule.
std::optional<ResourceType> kind_bit(std::string_view name) {
  struct Entry {
    std::string_view name;
    ResourceType bit;
  };
  static constexpr Entry kTable[] = {
      {"script", kind::script},
      {"image", kind::image},
      {"stylesheet", kind::stylesheet},
      {"css", kind::stylesheet},
      {"xmlhttprequest", kind::xmlhttprequest},
      {"xhr", kind::xmlhttprequest},
      {"subdocument", kind::subdocument},
      {"frame", kind::subdocument},
      {"font", kind::font},
      {"media", kind::media},
      {"ping", kind::ping},
      {"websocket", kind::websocket},
      {"other", kind::other},
      {"object", kind::object},
      {"object-subrequest", kind::object},
      {"document", kind::document},
      {"doc", kind::document},
      {"popup", kind::popup},
  };
  for (const Entry& e : kTable)
    if (e.name == name) return e.bit;
  return std::nullopt;
}

// Gives a parsed rule's parts the shape detail::select_token reads. It holds a reference, so it
// must not outlive the vector.
struct PublicParts {
  const std::vector<PatternPart>& v;
  std::size_t count() const { return v.size(); }
  PartKind kind(std::size_t i) const { return v[i].kind; }
  std::string_view lit(std::size_t i) const { return v[i].literal; }
};

// Looked for anywhere in the selector, not just at its end, since one such piece makes the whole
// selector unusable as CSS.
constexpr std::string_view kUnsupportedPseudo[] = {
    ":has-text", ":contains",        ":-abp-", ":matches-css", ":xpath",        ":upward",       ":nth-ancestor",
    ":remove",   ":min-text-length", ":if(",   ":if-not",      ":matches-attr", ":matches-path", ":not(:has-text",
};

// Decides whether a hiding selector is stored at all; a refused one drops its whole line. The
// limit of 300 counts bytes, not characters, and "+js" marks a scriptlet call rather than a
// selector.
bool usable_selector(std::string_view sel) {
  if (sel.empty() || sel.size() > 300 || contains(sel, "{") || sel.starts_with("+js")) return false;
  for (std::string_view p : kUnsupportedPseudo)
    if (contains(sel, p)) return false;
  // A list is outside input: its selector must not reach past its rule.
  return is_safe_selector(sel);
}

// Fills the engine's arena; equal texts of one list are stored once. The
// keys are views into the arena, which the caller reserved for the whole
// list so that it never moves while they live.
class Interner {
 public:
  explicit Interner(EngineData& d) : d_(d) {}
  // Gives back the earlier place of a text already seen, otherwise appends it. The map key views
  // the arena's copy and not `s`, because callers pass temporaries such as lower(entry).
  Str add(std::string_view s) {
    auto it = seen_.find(s);
    if (it != seen_.end()) return it->second;
    Str out{static_cast<std::uint32_t>(d_.arena.size()), static_cast<std::uint32_t>(s.size())};
    // Detects a moved buffer. Forgetting the views costs only some sharing, as the Str values
    // already handed out are offsets and stay right. add_simple appends to the same arena without
    // this test, so the space reserved in parse_filter_list has to cover its records too.
    const char* before = d_.arena.data();
    d_.arena.append(s);
    if (d_.arena.data() != before) seen_.clear();  // moved after all: forget the stale views
    seen_.emplace(d_.text(out), out);
    return out;
  }

 private:
  EngineData& d_;
  std::unordered_map<std::string_view, Str> seen_;
};

// A host record has room for a small code instead of the full type mask, so just the exact masks
// listed in kSimpleTypes can be held. Any other mask gives kNotSimple and sends the rule to the
// general form.
std::uint8_t types_code(ResourceType types) {
  for (std::uint8_t i = 0; i < std::size(detail::kSimpleTypes); ++i)
    if (detail::kSimpleTypes[i] == types) return i;
  return detail::kNotSimple;
}

// Appends a "||host" record and files it with the rule groups it belongs to.
void add_simple(EngineData& d, std::string_view host, ResourceType types, std::uint8_t party, bool separator,
                bool exception, bool important) {
  // The record's offset is its identity in the pending lists and later in HostSet, so it is taken
  // before the first byte is written.
  std::uint32_t offset = static_cast<std::uint32_t>(d.arena.size());
  std::uint8_t flags = static_cast<std::uint8_t>(types_code(types) | (party << detail::kPartyShift) |
                                                 (separator ? detail::kSeparatorAfter : 0));
  // The length has one byte, so callers must have checked that the host is at most 255 bytes long.
  // "ads.example.com" becomes 15, the flags and 15 letters, 17 bytes in all.
  d.arena.push_back(static_cast<char>(host.size()));
  d.arena.push_back(static_cast<char>(flags));
  for (char c : host) d.arena.push_back(base::ascii_lower(c));
  ++d.simple_rule_count;
  if (!exception) {
    (important ? d.important : d.block).pending_simple.push_back(offset);
    return;
  }
  d.exceptions.pending_simple.push_back(offset);
  // An exception with no type option has types 0 and covers the page's document too. Party 1 means
  // third-party requests alone, which a page's own document request is not; 2 means either party.
  bool document = types == 0 || (types & kind::document) != 0;
  if (document && party != 1) d.page_exceptions.pending_simple.push_back(offset);
}

// Tells whether a host record can carry everything the rule says. `important` and `exception` do
// not stand in the way, as they choose the group and not the record's contents. start_anchor needs
// no test, because a rule with a host was never given one.
bool is_simple(const ParsedNetworkRule& parsed) {
  const FilterRule& r = parsed.rule;
  if (!parsed.host || !r.include_domains.empty() || !r.exclude_domains.empty() || r.end_anchor) return false;
  if (types_code(r.types) == detail::kNotSimple || parsed.host->size() > 255) return false;
  // The literal must be the host and nothing more: "||ads.example.com/x" has the host
  // "ads.example.com" but a longer literal, so it stays a general rule.
  if (r.parts.size() == 1) return r.parts[0].literal == *parsed.host;
  return r.parts.size() == 2 && r.parts[0].literal == *parsed.host && r.parts[1].kind == PartKind::Separator;
}

// "||host^" and "||host" with nothing else, the common line, without the
// general parser's allocations. Gives the host and whether "^" follows.
std::optional<std::pair<std::string_view, bool>> plain_host_rule(std::string_view line) {
  if (!line.starts_with("||")) return std::nullopt;
  std::string_view host = line.substr(2);
  bool separator = host.ends_with('^');
  if (separator) host.remove_suffix(1);
  // "$", "/" and "*" are not host bytes, so a line with options, a path or a wildcard falls
  // through to parse_network_rule. So does a trailing dot, as in "||ads.", where the pattern may
  // go on into further labels.
  if (host.empty() || host.size() > 255 || host.back() == '.' || !is_hostname(host)) return std::nullopt;
  return std::pair{host, separator};
}

// Stores a rule as a record of indexes into the shared arrays. The counts and lengths are cast to
// 16 bits, so the rule must have passed fits_compact_form. parsed.token is not kept:
// rebuild_indexes chooses a key with the counts of all rules at hand.
void add_rule(EngineData& d, Interner& strings, const ParsedNetworkRule& parsed) {
  const FilterRule& r = parsed.rule;
  if (is_simple(parsed)) {
    add_simple(d, *parsed.host, r.types, r.party, r.parts.size() == 2, parsed.exception, r.important);
    return;
  }
  Rule out;
  // A rule's parts are found by start and count, so they must be pushed as one unbroken run.
  out.parts = static_cast<std::uint32_t>(d.parts.size());
  out.part_count = static_cast<std::uint16_t>(r.parts.size());
  for (const PatternPart& p : r.parts) {
    Part part;
    part.kind = p.kind;
    if (p.kind == PartKind::Literal) {
      Str s = strings.add(p.literal);
      part.off = s.off;
      part.len = static_cast<std::uint16_t>(s.len);
    }
    d.parts.push_back(part);
  }
  // Included domains come first and excluded ones right behind them, so the exclusions begin at
  // `domains` + `include_count`.
  out.domains = static_cast<std::uint32_t>(d.domains.size());
  out.include_count = static_cast<std::uint16_t>(r.include_domains.size());
  out.exclude_count = static_cast<std::uint16_t>(r.exclude_domains.size());
  for (const std::string& dom : r.include_domains) d.domains.push_back(strings.add(dom));
  for (const std::string& dom : r.exclude_domains) d.domains.push_back(strings.add(dom));
  out.types = r.types;
  out.party = r.party;
  out.flags = static_cast<std::uint8_t>(
      (r.start_anchor ? detail::kStartAnchor : 0) | (r.end_anchor ? detail::kEndAnchor : 0) |
      (r.important ? detail::kImportant : 0) | (parsed.exception ? detail::kException : 0) |
      (parsed.host_anchored ? detail::kHostAnchored : 0) | (parsed.host ? detail::kHostKey : 0));
  d.rules.push_back(out);
}

// What the compact form can hold: literal lengths and part and domain
// counts in 16 bits. Every rule passes here, from whatever kind of line;
// one that does not fit is dropped whole, never cut short.
bool fits_compact_form(const FilterRule& rule) {
  if (rule.parts.size() > 0xffff) return false;
  for (const PatternPart& part : rule.parts)
    if (part.literal.size() > 0xffff) return false;
  return rule.include_domains.size() <= 0xffff && rule.exclude_domains.size() <= 0xffff;
}

// A bare host blocks every type for either party. The separator after it keeps "example.com" from
// matching the start of "example.community".
void add_host_rule(EngineData& d, Interner& strings, std::string_view host) {
  if (host.size() <= 255) {
    add_simple(d, host, kAllTypes, 2, true, false, false);
    return;
  }
  // A longer host takes the general form of "||host^$all".
  ParsedNetworkRule parsed;
  parsed.rule.parts = {{PartKind::Literal, lower(host)}, {PartKind::Separator, {}}};
  parsed.rule.types = kAllTypes;
  parsed.host_anchored = true;
  parsed.host = parsed.rule.parts.front().literal;
  if (fits_compact_form(parsed.rule)) add_rule(d, strings, parsed);
}

// Splits a domain list at `sep`, skipping empty entries.
template <class F>
void for_each_entry(std::string_view list, char sep, F&& f) {
  // The "<=" lets one last round run when the list ends in a separator. "a,,b," yields "a" and
  // "b", with both empty pieces skipped; an empty list yields nothing. Callbacks may therefore
  // read entry.front() without a test. The entries are views into `list`.
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(sep, start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(start, end - start);
    if (!entry.empty()) f(entry);
    start = end + 1;
  }
}

// Stores one (domain, selector) pair for each plain domain before "#@#", which the caller must
// have found in the line. Entries with "~" are passed over, and the selector enters the arena only
// when the first plain domain turns up, so a line without one stores nothing. These lines do not
// add to hiding_rule_count.
void add_hiding_exception(EngineData& d, Interner& strings, std::string_view line) {
  std::size_t at = line.find("#@#");
  std::string_view selector = line.substr(at + 3);
  Str sel{};
  bool stored = false;
  for_each_entry(line.substr(0, at), ',', [&](std::string_view entry) {
    if (entry.front() == '~') return;
    if (!stored) {
      sel = strings.add(selector);
      stored = true;
    }
    d.domain_exceptions.entries.push_back({strings.add(lower(entry)), sel});
  });
}

// Files a "##" line in one of three places: under each included domain, among the plain generic
// selectors, or among the generic ones that carry exclusions.
bool add_hiding_rule(EngineData& d, Interner& strings, std::string_view line) {
  std::size_t at = line.find("##");
  std::string_view selector = line.substr(at + 2);
  if (!usable_selector(selector)) return false;
  // Counts lines, not entries: a selector listed for three domains makes three map entries but
  // adds one here.
  ++d.hiding_rule_count;
  Str sel = strings.add(selector);
  std::vector<std::string> include, exclude;
  for_each_entry(line.substr(0, at), ',', [&](std::string_view entry) {
    if (entry.front() == '~')
      exclude.push_back(lower(entry.substr(1)));
    else
      include.push_back(lower(entry));
  });
  if (!include.empty()) {
    detail::DomainMap& map = d.domain_selectors;
    for (const std::string& dom : include) {
      const auto entry = static_cast<std::uint32_t>(map.entries.size());
      // Entries are only ever appended, so an index into them stays valid. EntryExclusions records
      // rely on that and come out in rising order of entry.
      map.entries.push_back({strings.add(dom), sel});
      // An exclusion narrows only the included domains it lies under.
      detail::EntryExclusions ex{entry, static_cast<std::uint32_t>(map.excluded.size()), 0};
      // With "example.com,other.org,~shop.example.com##.ad" the exclusion is kept for
      // "example.com" and ignored for "other.org", which it does not lie under.
      for (const std::string& off : exclude)
        if (is_domain_or_parent(off, dom)) {
          map.excluded.push_back(strings.add(off));
          ++ex.count;
        }
      if (ex.count != 0) map.exclusions.push_back(ex);
    }
    return true;
  }
  if (exclude.empty()) {
    d.generic.push_back(sel);
    return true;
  }
  detail::Generic g;
  g.selector = sel;
  // Remembers how many plain selectors came earlier, which is what lets generic_selectors restore
  // list order. In "##.a", "~x.com##.b", "##.c" the middle one gets 1.
  g.plain_before = static_cast<std::uint32_t>(d.generic.size());
  g.excl_begin = static_cast<std::uint32_t>(d.generic_excludes.size());
  g.excl_count = static_cast<std::uint32_t>(exclude.size());
  for (const std::string& dom : exclude) d.generic_excludes.push_back(strings.add(dom));
  d.generic_excluding.push_back(g);
  return true;
}

}  // namespace

std::optional<std::string_view> read_hosts_line(std::string_view line) {
  std::string_view fields[3];
  std::size_t count = 0;
  std::string_view rest = line;
  // Three fields are enough: an address, a host, and the start of whatever follows, which decides
  // whether the line is accepted.
  while (count < 3) {
    rest = base::trim_leading_unicode_whitespace(rest);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && base::unicode_whitespace_length(rest, end) == 0) ++end;
    fields[count++] = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  if (count == 0) return std::nullopt;
  std::size_t host_at = 0;
  std::string_view first = fields[0];
  // Just these four addresses are taken as the blocking prefix. With another address in front, the
  // address itself is taken for the host and the real host behind it makes the line fail.
  if (first == "0.0.0.0" || first == "127.0.0.1" || first == "::" || first == "::1") {
    if (count < 2) return std::nullopt;
    host_at = 1;
  }
  std::string_view host = fields[host_at];
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Only a comment may follow the host, so a line naming two hosts is refused whole instead of
  // being half read.
  if (host_at + 1 < count && !fields[host_at + 1].starts_with('#')) return std::nullopt;
  // ".900x100." or "-scroll-tracker.js" are address pieces of the filter
  // syntax, not hosts: a host begins with a letter or digit and has no
  // empty label.
  if (!is_hostname(host) || !is_alnum(host.front()) || contains(host, "..")) return std::nullopt;
  return host;
}

namespace detail {

// Cuts the literal at the first "/", ":" or "?": "ads.example.com/banner" gives "ads.example.com".
// Parsing and rebuild_indexes both call this on a rule's first literal and so agree on the key.
std::optional<std::string_view> host_key_of(std::string_view first_literal) {
  std::string_view key = first_literal.substr(0, first_literal.find_first_of("/:?"));
  if (!is_hostname(key)) return std::nullopt;
  return key;
}

}  // namespace detail

// Reads one network line in order: "@@", options, anchors, then the pattern split into parts.
// nullopt means the line gives no rule, which includes an option this parser does not know. The
// result owns its strings and does not depend on `line` afterwards.
std::optional<ParsedNetworkRule> parse_network_rule(std::string_view line) {
  ParsedNetworkRule out;
  std::string_view body = line;
  if (body.size() >= 2 && body.starts_with("@@")) {
    out.exception = true;
    body.remove_prefix(2);
  }

  std::string_view pattern_text = body;
  std::string_view options;
  // Options start at the last "$". If nothing follows it, or a "/" does, the "$" belongs to the
  // address: "/a$b/c.js" is all pattern.
  if (std::size_t dollar = body.rfind('$'); dollar != std::string_view::npos) {
    std::string_view after = body.substr(dollar + 1);
    if (!after.empty() && !contains(after, "/")) {
      options = after;
      pattern_text = body.substr(0, dollar);
    }
  }

  FilterRule& rule = out.rule;
  ResourceType included = 0, excluded = 0;
  bool has_all = false;
  if (!options.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = options.find(',', start);
      std::string_view raw =
          base::trim_unicode_whitespace(options.substr(start, end == std::string_view::npos ? end : end - start));
      // An empty option, as in "$script,,image", makes the whole line invalid.
      if (raw.empty()) return std::nullopt;
      std::string opt = lower(raw);
      // Tested on the text with its "~", so "~all" is accepted by the empty branch below but
      // changes nothing.
      if (opt == "all") has_all = true;
      std::string_view name = opt;
      bool negated = name.starts_with('~');
      if (negated) name.remove_prefix(1);
      if (name == "third-party" || name == "3p") {
        // 1 is third-party and 0 first-party, so a negated option is the same as its opposite. The
        // last party option on the line wins.
        rule.party = negated ? 0 : 1;
      } else if (name == "first-party" || name == "1p") {
        rule.party = negated ? 1 : 0;
      } else if (name == "important") {
        rule.important = true;
      } else if (name == "all") {
      } else if (name.starts_with("domain=")) {
        // 7 is the length of "domain=". The entries are already lower case, as they are views into
        // `opt`.
        for_each_entry(name.substr(7), '|', [&](std::string_view entry) {
          if (entry.front() == '~') {
            if (entry.size() > 1) rule.exclude_domains.emplace_back(entry.substr(1));
          } else {
            rule.include_domains.emplace_back(entry);
          }
        });
      } else if (auto bit = kind_bit(name)) {
        (negated ? excluded : included) |= *bit;
      } else {
        // Ignoring an unknown option could leave a rule that matches more than was written, so the
        // rule goes instead.
        return std::nullopt;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  // Named types win over negated ones: "$script,~image" means scripts alone, while "$~image" means
  // the default set without images. "all" counts only in a blocking rule that names no type. An
  // exception with no types gets 0, which later steps read as covering the document as well.
  if (included != 0)
    rule.types = included;
  else if (excluded != 0)
    rule.types = static_cast<ResourceType>(kDefaultBlockTypes & ~excluded);
  else if (out.exception)
    rule.types = 0;
  else
    rule.types = has_all ? kAllTypes : kDefaultBlockTypes;

  if (pattern_text.empty()) return std::nullopt;
  std::string pattern = lower(pattern_text);
  std::string_view p = pattern;
  if (p.size() >= 3 && p.front() == '/' && p.back() == '/') return std::nullopt;  // regular expression

  if (p == "|") return std::nullopt;
  bool host_anchored = false;
  // "||" has to be tested before "|", which it also begins with.
  if (p.starts_with("||")) {
    if (p.size() < 3) return std::nullopt;
    host_anchored = true;
    p.remove_prefix(2);
  } else if (p.starts_with('|')) {
    rule.start_anchor = true;
    p.remove_prefix(1);
  }
  if (p.ends_with('|')) {
    rule.end_anchor = true;
    p.remove_suffix(1);
    if (p.empty()) return std::nullopt;
  }

  std::string literal;
  std::size_t literal_bytes = 0;
  // Ends the current literal run and makes it a part; called at "*", at "^" and after the last
  // byte. The size is added before the move, and clear() gives the moved-from string a known empty
  // state for the next run.
  auto close = [&] {
    if (literal.empty()) return;
    literal_bytes += literal.size();
    rule.parts.push_back({PartKind::Literal, std::move(literal)});
    literal.clear();
  };
  for (char c : p) {
    if (c == '*') {
      close();
      if (rule.parts.empty() || rule.parts.back().kind != PartKind::Wildcard)
        rule.parts.push_back({PartKind::Wildcard, {}});
    } else if (c == '^') {
      close();
      rule.parts.push_back({PartKind::Separator, {}});
    } else {
      literal.push_back(c);
    }
  }
  close();
  if (rule.parts.empty()) return std::nullopt;
  // Under three literal bytes, as in "*a*", a pattern would match a large share of addresses. "||"
  // rules are exempt because their anchor already narrows them.
  if (literal_bytes < 3 && !host_anchored) return std::nullopt;
  if (!fits_compact_form(rule)) return std::nullopt;

  out.host_anchored = host_anchored;
  if (host_anchored) {
    // "||*ads" and "||^ads" name no host text to anchor, so they are dropped.
    if (rule.parts.front().kind != PartKind::Literal) return std::nullopt;
    const std::string& first = rule.parts.front().literal;
    std::string_view part = std::string_view(first).substr(0, first.find_first_of("/:?"));
    // The host part ends inside the literal, at a separator, or with the
    // pattern; otherwise it goes on past a "*" or a trailing ".", and no
    // one host names it.
    bool whole = !part.ends_with('.') &&
                 (part.size() < first.size() || rule.parts.size() == 1 || rule.parts[1].kind == PartKind::Separator);
    // "||ads.example.com/x" is whole and gets its host as key. "||ads.*" and "||ads*" are not
    // whole and get a token. "||ads^" is whole but has no dot, so host_key_of refuses it and the
    // rule is dropped.
    if (whole) {
      auto key = detail::host_key_of(first);
      if (!key) return std::nullopt;
      out.host = std::string(*key);
    } else {
      if (part.empty() || !std::all_of(part.begin(), part.end(), is_host_byte)) return std::nullopt;
      // The pattern begins where a label does, so its first run is closed on the left.
      out.token = detail::select_token(PublicParts{rule.parts}, true, rule.end_anchor);
    }
  } else {
    out.token = detail::select_token(PublicParts{rule.parts}, rule.start_anchor, rule.end_anchor);
  }
  return out;
}

// Returns how many network and hiding rules were added, repeated ones included; hiding exceptions
// are not counted. The tests on each line depend on their order.
std::uint64_t parse_filter_list(FilterEngine& engine, std::string_view text) {
  EngineData& d = engine.data();
  const std::size_t rules_before = d.rules.size() + d.simple_rule_count;
  const std::uint64_t hiding_before = d.hiding_rule_count;
  // Nothing stored for a line is longer than the line plus two bytes.
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  d.arena.reserve(d.arena.size() + text.size() + 2 * lines + 16);
  Interner strings(d);

  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_unicode_whitespace(line);

    if (line.empty()) continue;
    // "!" starts a comment and "[" a header such as "[Adblock]".
    if (line.front() == '!' || line.front() == '[') continue;
    // A single "#" starts a comment in hosts files, while "##" begins a hiding rule for every
    // site.
    if (line.front() == '#' && !line.starts_with("##")) continue;
    // Must come before the "##" test: "example.com#@##ad" excepts the id selector "#ad" and
    // contains "##" as well. The same holds for the extended forms below, such as "#?#".
    if (contains(line, "#@#")) {
      if (!contains(line, "#@#+js")) add_hiding_exception(d, strings, line);
      continue;
    }
    if (contains(line, "#?#") || contains(line, "#$#") || contains(line, "#%#") || contains(line, "#$?#") ||
        contains(line, "$$") || contains(line, "#@$#") || contains(line, "#@%#"))
      continue;
    if (contains(line, "##")) {
      add_hiding_rule(d, strings, line);
      continue;
    }
    if (contains(line, "#@") || contains(line, "#?")) continue;
    // A shortcut for the most frequent kind of line. Whatever it refuses still reaches
    // parse_network_rule.
    if (auto plain = plain_host_rule(line)) {
      add_simple(d, plain->first, kDefaultBlockTypes, 2, plain->second, false, false);
      continue;
    }
    // A line without any pattern sign may be a host: "ads.example.com" blocks that host instead of
    // matching as a piece of any address. Text that read_hosts_line refuses, such as
    // "-scroll-tracker.js", goes on as a pattern.
    if (line.find_first_of("/|^*") == std::string_view::npos) {
      if (auto host = read_hosts_line(line)) {
        add_host_rule(d, strings, *host);
        continue;
      }
    }
    if (auto rule = parse_network_rule(line)) add_rule(d, strings, *rule);
  }
  // Runs once for the whole list, after the last line, since it files every stored rule again. It
  // may also move the arena, so `strings` must not be used after it.
  d.rebuild_indexes();
  return (d.rules.size() + d.simple_rule_count - rules_before) + (d.hiding_rule_count - hiding_before);
}

// Tests the size first, so oversized text is never scanned for valid UTF-8. parse_filter_list does
// not make these checks itself.
std::expected<void, std::string> check_filter_list_text(std::string_view text) {
  if (text.size() > kMaxFilterListBytes)
    return std::unexpected(std::string("Could not read the list: it is larger than 64 MiB."));
  if (!base::is_valid_utf8(text)) return std::unexpected(std::string("Could not read the list: it is not UTF-8 text."));
  return {};
}

// ---- the compact tables

namespace detail {

// Builds an open-addressing table from each distinct key to its range in the sorted input. Keys 5,
// 5, 9 give 5 the range from 0 with count 2, and 9 the range from 2 with count 1. Equal keys must
// be adjacent, or one key would get several buckets.
void RangeTable::build(const std::vector<std::uint64_t>& sorted_keys) {
  slots_.clear();
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < sorted_keys.size(); ++i)
    if (i == 0 || sorted_keys[i] != sorted_keys[i - 1]) ++distinct;
  if (distinct == 0) {
    slots_.shrink_to_fit();
    mask_ = 0;
    return;
  }
  // The size stays a power of two because mask_ picks the slot. Six distinct keys fit 8 slots,
  // seven need 16. The free slots that remain are what ends a probe.
  std::size_t size = 8;
  while (size * 3 < distinct * 4) size *= 2;  // at most three quarters full
  std::vector<Bucket>(size).swap(slots_);
  mask_ = size - 1;
  std::size_t i = 0;
  while (i < sorted_keys.size()) {
    std::size_t j = i;
    while (j < sorted_keys.size() && sorted_keys[j] == sorted_keys[i]) ++j;
    // A bucket key of 0 marks a free slot, so a folded key must not be 0.
    std::uint32_t key = fold_key(sorted_keys[i]);
    std::size_t slot = key & mask_;
    while (slots_[slot].key != 0) slot = (slot + 1) & mask_;
    slots_[slot] = Bucket{key, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j - i)};
    i = j;
  }
}

// Writes to the first free slot from the hash's home position. It neither grows the table nor
// looks for equal rules: reserve() must have made room and insert() must have ruled out
// duplicates. The slot keeps the upper half of the hash above the 32-bit arena offset.
void HostSet::place(std::uint64_t hash, std::uint32_t offset) {
  std::size_t i = hash & mask_;
  while (slots_[i] != 0) i = (i + 1) & mask_;
  slots_[i] = (hash >> 32) << 32 | offset;
}

namespace {

std::string_view record(const std::string& arena, std::uint32_t offset) {
  // Without the cast, a host longer than 127 bytes would read as a negative length where char is
  // signed.
  auto len = static_cast<unsigned char>(arena[offset]);
  return {arena.data() + offset, std::size_t{len} + 2u};
}

// Hashes the host without the length and flag bytes, so rules for one host with different flags
// share a hash and are found together.
std::uint64_t record_hash(const std::string& arena, std::uint32_t offset) {
  return reverse_hash(record(arena, offset).substr(2));
}

}  // namespace

// Makes room for `extra` more records. `extra` may count duplicates that insert() later drops,
// which leaves the table roomier than needed.
void HostSet::reserve(const std::string& arena, std::size_t extra) {
  std::size_t want = count_ + extra;
  if (want == 0 || want * 5 <= slots_.size() * 4) return;  // stays at most 80% full
  // 12 records fit 16 slots, as 60 does not exceed 64; 13 need 32, as 65 does.
  std::size_t size = 16;
  while (size * 4 < want * 5) size *= 2;
  std::vector<std::uint64_t> old(size, 0);
  old.swap(slots_);
  mask_ = size - 1;
  // A slot holds only the upper half of the hash while place() needs the lower bits, so each hash
  // is computed again from the arena.
  for (std::uint64_t slot : old)
    if (slot != 0) {
      auto offset = static_cast<std::uint32_t>(slot);
      place(record_hash(arena, offset), offset);
    }
}

void HostSet::keys(const std::string& arena, std::vector<std::uint64_t>& out) const {
  for (std::uint64_t slot : slots_)
    if (slot != 0) out.push_back(record_hash(arena, static_cast<std::uint32_t>(slot)));
}

void HostSet::insert(const std::string& arena, std::uint32_t offset) {
  std::uint64_t hash = record_hash(arena, offset);
  std::string_view rec = record(arena, offset);
  // Two equal rules in one group decide nothing more than one.
  bool duplicate = any(arena, hash, [&](const char* other) {
    return std::string_view(other, static_cast<unsigned char>(other[0]) + 2u) == rec;
  });
  if (duplicate) return;
  place(hash, offset);
  ++count_;
}

namespace {

struct Filed {
  std::uint64_t key;
  std::uint32_t id;
};

// Sorts by key keeping the order of addition within a key, then fills the
// table and the id array together.
void file(RangeTable& table, std::vector<std::uint32_t>& ids, std::vector<Filed>& filed) {
  // Sorts by the folded key, not the full one: two keys that fold to the same 32 bits must land in
  // one range, since a lookup gets a single bucket.
  std::stable_sort(filed.begin(), filed.end(),
                   [](const Filed& a, const Filed& b) { return fold_key(a.key) < fold_key(b.key); });
  std::vector<std::uint64_t> keys;
  keys.reserve(filed.size());
  ids.clear();
  ids.reserve(filed.size());
  // ids[i] belongs to keys[i], which is why a bucket's begin and count can be used directly on the
  // id array.
  for (const Filed& f : filed) {
    keys.push_back(fold_key(f.key));
    ids.push_back(f.id);
  }
  table.build(keys);
}

// What rebuild_indexes gathers for one rule group, split by the way each rule is filed, until
// build_index turns it into tables. Each entry in `grams` has its first two bytes at the same
// place in `gram_starts`.
struct Pending {
  std::vector<Filed> hosts, tokens, grams;
  std::vector<std::uint32_t> gram_starts;
  std::vector<std::uint32_t> untokenised;
};

// `host_keys` collects the group's host keys.
void build_index(const std::string& arena, RuleIndex& index, Pending& p, std::vector<std::uint64_t>& host_keys) {
  // Must come before the inserts, because HostSet::insert does not grow the table.
  index.simple_hosts.reserve(arena, index.pending_simple.size());
  for (std::uint32_t offset : index.pending_simple) index.simple_hosts.insert(arena, offset);
  // Emptied so that the next rebuild does not insert these again. Host records stay in
  // simple_hosts from one rebuild to the next, unlike the other tables here, which are filled anew
  // from `rules`.
  std::vector<std::uint32_t>().swap(index.pending_simple);
  index.simple_hosts.keys(arena, host_keys);
  for (const Filed& f : p.hosts) host_keys.push_back(f.key);
  {
    std::vector<std::uint64_t> keys;
    for (const Filed& f : p.tokens) keys.push_back(f.key);
    index.token_filter = KeyFilter{};
    if (!keys.empty()) index.token_filter.build(keys);
  }
  file(index.hosts, index.host_ids, p.hosts);
  file(index.tokens, index.token_ids, p.tokens);
  file(index.grams, index.gram_ids, p.grams);
  index.gram_starts.clear();
  if (!p.gram_starts.empty()) {
    // A bitmap with one bit for each of the 65536 possible two-byte starts, in 1024 words. Start
    // 24930 sets bit 34 of word 389. It stays empty when the group has no such pieces.
    index.gram_starts.assign(65536 / 64, 0);
    for (std::uint32_t start : p.gram_starts) index.gram_starts[start >> 6] |= std::uint64_t{1} << (start & 63);
  }
  index.gram_starts.shrink_to_fit();
  index.gram_ids.shrink_to_fit();
  index.untokenised = std::move(p.untokenised);
  index.host_ids.shrink_to_fit();
  index.token_ids.shrink_to_fit();
  index.untokenised.shrink_to_fit();
}

// Sorts a separate array of indexes and leaves `entries` in place, because EntryExclusions refers
// to entries by position.
void build_domain_map(const EngineData& d, DomainMap& map) {
  std::vector<Filed> filed;
  filed.reserve(map.entries.size());
  for (std::uint32_t i = 0; i < map.entries.size(); ++i)
    filed.push_back({reverse_hash(d.text(map.entries[i].domain)), i});
  file(map.table, map.order, filed);
  map.order.shrink_to_fit();
}

}  // namespace

namespace {

// How often each run appears in the rules: a word that many rules hold is
// likely in many addresses too, and a poor key to file a rule under.
struct RunCounts {
  // The keys are views into the arena, so the counts are good only until rebuild_indexes shrinks
  // it at its end.
  std::unordered_map<std::string_view, std::uint32_t> runs;
  // Runs of three or more by their first and by their last three bytes.
  std::unordered_map<std::string_view, std::uint32_t> firsts, lasts;

  // "banner" counts once as a whole run, once under "ban" and once under "ner".
  void add(std::string_view run) {
    ++runs[run];
    if (run.size() < 3) return;
    ++firsts[run.substr(0, 3)];
    ++lasts[run.substr(run.size() - 3)];
  }
  // A run that was never counted is treated as seen once, so no cost comes out as zero.
  static std::uint64_t of(const std::unordered_map<std::string_view, std::uint32_t>& m, std::string_view key) {
    auto it = m.find(key);
    return it == m.end() ? 1 : it->second;
  }
};

// A common word's first or last three bytes.
bool common_edge(std::string_view piece, bool first) {
  static constexpr std::string_view kWords[] = {
      "https",  "http",   "www",    "com",    "net",       "org",       "html",     "php",    "static", "cdn",
      "media",  "assets", "images", "image",  "img",       "api",       "jpg",      "jpeg",   "png",    "gif",
      "webp",   "svg",    "min",    "css",    "json",      "content",   "uploads",  "index",  "files",  "scripts",
      "script", "dist",   "lib",    "public", "resources", "page",      "view",     "video",  "user",   "search",
      "data",   "event",  "track",  "click",  "stat",      "analytics", "tracking", "banner", "ads",
  };
  // `piece` must be three bytes long. The size test guards the subtraction, which would wrap for a
  // shorter word added to the table.
  for (std::string_view w : kWords)
    if (w.size() >= 3 && (first ? w.substr(0, 3) : w.substr(w.size() - 3)) == piece) return true;
  return false;
}

struct Filing {
  enum Kind : std::uint8_t { Token, Scan, None } kind = None;
  std::uint64_t key = 0;
  std::uint32_t start = 0;  // Scan: the piece's first two bytes
};

// The key that brings a rule up for the fewest addresses: a run closed on
// both sides is a whole token of every address the rule matches; a run of
// three or more closed on one side begins or ends one. Rare runs beat
// common ones, longer ones break ties. A rule with neither is filed by a
// three-byte piece looked for anywhere in the address, or not at all.
Filing choose_filing(const CompactParts& parts, bool start_closed, bool end_closed, const RunCounts& counts) {
  Filing best;
  std::uint64_t best_cost = UINT64_MAX;
  auto key_of = [](std::string_view run) { return token_hash(run.data(), run.size()); };
  auto consider = [&](std::uint64_t cost, std::uint64_t key, std::size_t length) {
    // Puts the length below the cost, so it decides only between equal costs. Cost 4 gives 313 for
    // a run of 6 and 309 for a run of 10, so the longer wins; cost 5 gives at least 320 and loses
    // to both.
    cost = cost * 64 + (63 - std::min<std::size_t>(length, 63));
    if (cost < best_cost) {
      best_cost = cost;
      best = Filing{Filing::Token, key, 0};
    }
  };
  for_each_run(parts, start_closed, end_closed,
               [&](std::string_view run, bool left, bool right, std::string_view previous, bool previous_left) {
                 // Two closed runs in a row are two tokens in a row of the address.
                 if (right && previous_left && !previous.empty()) {
                   // A pair turns up no more often than its rarer half, hence the minimum. The
                   // factors rank the kinds at equal counts: 2 for a pair, 4 for a whole token, 8
                   // for an edge, 16 for a two-byte token.
                   std::uint64_t cost =
                       2 * std::min(RunCounts::of(counts.runs, previous), RunCounts::of(counts.runs, run));
                   // The penalty puts common words behind nearly any other choice but keeps them
                   // usable, and a token of any cost still comes before a scan.
                   if (is_common_token(previous) && is_common_token(run)) cost += 1'000'000;
                   consider(cost, pair_key(key_of(previous), key_of(run)), previous.size() + run.size());
                 }
                 std::uint64_t cost;
                 std::uint64_t key;
                 if (left && right && run.size() >= 2) {
                   cost = RunCounts::of(counts.runs, run) * (run.size() == 2 ? 16 : 4);
                   if (is_common_token(run)) cost += 1'000'000;
                   key = key_of(run);
                 } else if ((left || right) && run.size() >= 3) {
                   // Here at most one side is closed, and the piece is taken from that side, the
                   // end where a token of the address is sure to begin or stop. The two tags keep
                   // a prefix and a suffix of the same bytes apart.
                   std::string_view piece = left ? run.substr(0, 3) : run.substr(run.size() - 3);
                   cost = RunCounts::of(left ? counts.firsts : counts.lasts, piece) * 8;
                   if (common_edge(piece, left)) cost += 1'000'000;
                   key = left ? edge_key(piece.data(), kPrefixTag) : edge_key(piece.data(), kSuffixTag);
                 } else {
                   // A run open on both sides may sit in the middle of a longer word, so it cannot
                   // serve as a token key.
                   return;
                 }
                 consider(cost, key, run.size());
               });
  // Scanning every address for a piece costs each request more than
  // trying a few rules under a common word.
  if (best.kind == Filing::None) {
    if (auto gram = select_gram(parts)) return Filing{Filing::Scan, gram->key, gram->start};
  }
  return best;
}

}  // namespace

// Files every rule again, not just the newest list's, because the best key for a rule depends on
// the run counts over all of them. The counting pass must therefore finish before the first call
// of choose_filing.
void EngineData::rebuild_indexes() {
  RunCounts counts;
  for (const Rule& r : rules) {
    // Rules with a host key are filed by host, so their runs would only distort the counts.
    if (r.flags & kHostKey) continue;
    CompactParts parts{*this, this->parts.data() + r.parts, r.part_count};
    for_each_run(parts, false, false,
                 [&](std::string_view run, bool, bool, std::string_view, bool) { counts.add(run); });
  }
  Pending important_p, block_p, exceptions_p, page_p;
  for (std::uint32_t id = 0; id < rules.size(); ++id) {
    const Rule& r = rules[id];
    CompactParts parts{*this, this->parts.data() + r.parts, r.part_count};
    // A rule goes to one group, but an exception that can match the page's own document goes to a
    // second as well.
    Pending* targets[2] = {nullptr, nullptr};
    if (r.flags & kException) {
      targets[0] = &exceptions_p;
      // Only these can match the page's own document request (kind
      // document, first party).
      if ((r.types == 0 || (r.types & kind::document)) && r.party != 1) targets[1] = &page_p;
    } else {
      targets[0] = (r.flags & kImportant) ? &important_p : &block_p;
    }
    for (Pending* t : targets) {
      if (t == nullptr) continue;
      if (r.flags & kHostKey) {
        // Has a value here: add_rule sets kHostKey only when the parser found a host, and that
        // host passed the same checks.
        auto key = host_key_of(parts.lit(0));
        t->hosts.push_back({reverse_hash(*key), id});
      } else {
        // An anchor closes its side: no more of the address's word can lie beyond it, so the run
        // there counts as a token's beginning or end.
        Filing f = choose_filing(parts, r.flags & (kStartAnchor | kHostAnchored), r.flags & kEndAnchor, counts);
        if (f.kind == Filing::Scan) {
          t->grams.push_back({f.key, id});
          t->gram_starts.push_back(f.start);
        } else if (f.kind == Filing::Token) {
          t->tokens.push_back({f.key, id});
        } else {
          t->untokenised.push_back(id);
        }
      }
    }
  }
  // Collects the host keys of all four groups, so that one filter can answer for them together.
  std::vector<std::uint64_t> keys;
  build_index(arena, important, important_p, keys);
  build_index(arena, block, block_p, keys);
  build_index(arena, exceptions, exceptions_p, keys);
  build_index(arena, page_exceptions, page_p, keys);
  host_keys = KeyFilter{};
  if (!keys.empty()) host_keys.build(keys);
  build_domain_map(*this, domain_selectors);
  build_domain_map(*this, domain_exceptions);
  // May move the buffer. Offsets stay right, but any view into the arena taken before this is
  // stale.
  arena.shrink_to_fit();
  this->parts.shrink_to_fit();
  domains.shrink_to_fit();
  rules.shrink_to_fit();
  generic.shrink_to_fit();
  generic_excluding.shrink_to_fit();
  generic_excludes.shrink_to_fit();
  domain_selectors.entries.shrink_to_fit();
  domain_selectors.exclusions.shrink_to_fit();
  domain_selectors.excluded.shrink_to_fit();
  domain_exceptions.entries.shrink_to_fit();
}

std::size_t EngineData::bytes() const {
  // Adds up capacities rather than sizes, since unused reserve takes memory too.
  return arena.capacity() + parts.capacity() * sizeof(Part) + domains.capacity() * sizeof(Str) +
         rules.capacity() * sizeof(Rule) + important.bytes() + block.bytes() + exceptions.bytes() + host_keys.bytes() +
         page_exceptions.bytes() + generic.capacity() * sizeof(Str) + generic_excluding.capacity() * sizeof(Generic) +
         generic_excludes.capacity() * sizeof(Str) + domain_selectors.bytes() + domain_exceptions.bytes() +
         generic_css.capacity();
}

}  // namespace detail

// ---- FilterEngine

FilterEngine::FilterEngine() : data_(std::make_unique<detail::EngineData>()) {}
// Defined here, where EngineData is a complete type, because the unique_ptr must be able to delete
// it.
FilterEngine::~FilterEngine() = default;
// A moved-from engine holds no data, and the accessors below dereference it unchecked, so it may
// only be assigned to or destroyed.
FilterEngine::FilterEngine(FilterEngine&&) noexcept = default;
FilterEngine& FilterEngine::operator=(FilterEngine&&) noexcept = default;

// Host records are counted as they were read, so one that HostSet dropped as a duplicate still
// counts.
std::size_t FilterEngine::rule_count() const { return data_->rules.size() + data_->simple_rule_count; }
std::uint64_t FilterEngine::hiding_rule_count() const { return data_->hiding_rule_count; }
std::size_t FilterEngine::memory_bytes() const { return sizeof(detail::EngineData) + data_->bytes(); }

std::vector<GenericSelector> FilterEngine::generic_selectors() const {
  const EngineData& d = *data_;
  // The two kinds are kept apart; merge them back into list order.
  std::vector<GenericSelector> out;
  std::size_t plain = 0;
  for (const detail::Generic& g : d.generic_excluding) {
    // Emits the plain selectors that stood before this one in the lists; the loop after the last
    // excluding selector emits the rest.
    for (; plain < g.plain_before; ++plain) out.push_back({std::string(d.text(d.generic[plain])), {}});
    GenericSelector s{std::string(d.text(g.selector)), {}};
    for (std::size_t i = 0; i < g.excl_count; ++i)
      s.exclude_domains.emplace_back(d.text(d.generic_excludes[g.excl_begin + i]));
    out.push_back(std::move(s));
  }
  for (; plain < d.generic.size(); ++plain) out.push_back({std::string(d.text(d.generic[plain])), {}});
  return out;
}

namespace {

// Looks up exactly this domain: parent domains are not tried, and it must be in lower case, as
// stored. Selectors come in the order they were added, and an unknown domain gives an empty
// result.
std::vector<std::string> selectors_of(const EngineData& d, const detail::DomainMap& map, std::string_view domain) {
  std::vector<std::string> out;
  const detail::Bucket* b = map.table.find(detail::reverse_hash(domain));
  if (b == nullptr) return out;
  for (std::uint32_t i = b->begin; i < b->begin + b->count; ++i) {
    const detail::DomainEntry& e = map.entries[map.order[i]];
    // Different domains can share a folded key and so a range, which makes the text comparison
    // necessary.
    if (d.text(e.domain) == domain) out.emplace_back(d.text(e.selector));
  }
  return out;
}

}  // namespace

// Exclusions recorded for an entry are not applied here, so a selector is returned even if it is
// switched off on some subdomains.
std::vector<std::string> FilterEngine::domain_selectors(std::string_view domain) const {
  return selectors_of(*data_, data_->domain_selectors, domain);
}

std::vector<std::string> FilterEngine::domain_exceptions(std::string_view domain) const {
  return selectors_of(*data_, data_->domain_exceptions, domain);
}

}  // namespace kelvarin::filters
