/*
 * Builds the style sheet text that hides elements on a host, writes such text as a script literal,
 * and vets single selectors. For a sheet, the host and its parent domains are looked up first,
 * because the exceptions found there decide what may be written at all. Generic selectors follow,
 * then those with exclusions, then the host's own. Without exceptions the generic part is copied
 * from a text cached in the engine. Selectors are handled as views into the engine's arena, so the
 * engine must stay unchanged during a call.
 */
#include "kelvarin/filters/element_hiding.h"

#include <algorithm>
#include <unordered_set>

#include "engine_data.h"
#include "kelvarin/base/text.h"

namespace kelvarin::filters {

namespace {

using detail::EngineData;

constexpr std::string_view kGroupOpen = ":is(";
constexpr std::string_view kGroupClose = "){display:none!important}\n";

// Appends to the caller's string. Nothing closes the last group by itself, so every user has to
// call close() after the last add().
class GroupWriter {
 public:
  explicit GroupWriter(std::string& out) : out_(out) {}
  void add(std::string_view selector) {
    // A full group is closed only when another selector arrives: 800 selectors make one group, and
    // the 801st opens a second.
    if (in_group_ == kSelectorsPerGroup) close();
    out_.append(in_group_ == 0 ? kGroupOpen : std::string_view(","));
    out_.append(selector);
    ++in_group_;
  }
  void close() {
    // With no group open nothing is written, which keeps the sheet empty when no selector applies.
    if (in_group_ == 0) return;
    out_.append(kGroupClose);
    in_group_ = 0;
  }

 private:
  std::string& out_;
  std::size_t in_group_ = 0;
};

// The byte before the tail must be a dot. For "mail.a.com" and "a.com" that is index 10 - 5 - 1 =
// 4, a dot; for "ba.com" it is index 0, a "b", so that host is not covered.
bool is_domain_or_parent(std::string_view host, std::string_view domain) {
  if (host.size() == domain.size()) return host == domain;
  return host.size() > domain.size() && host[host.size() - domain.size() - 1] == '.' && host.ends_with(domain);
}

const std::string& generic_css(const EngineData& d) {
  EngineData& m = const_cast<EngineData&>(d);  // the once-only cache of an installed engine
  // Threads that arrive during the first build wait for it and then share the text. Selectors
  // added to the engine afterwards would not show up in it.
  std::call_once(m.generic_css_once, [&m] {
    std::string css;
    GroupWriter w(css);
    for (detail::Str sel : m.generic) w.add(m.text(sel));
    w.close();
    m.generic_css = std::move(css);
  });
  return d.generic_css;
}

// Calls `f` with "a.b.com", "b.com" and "com" for "a.b.com". A dot at the end yields an empty
// piece, which the caller has to skip.
template <class F>
void for_each_suffix(std::string_view host, F&& f) {
  f(host);
  for (std::size_t i = 0; i < host.size(); ++i)
    if (host[i] == '.') f(host.substr(i + 1));
}

// Whether the entry's own "~" subdomains cover `host`.
bool excluded_here(const EngineData& d, const detail::DomainMap& map, std::uint32_t entry, std::string_view host) {
  // The binary search relies on the exclusions being sorted by entry index; entries without any
  // have no record here.
  auto it = std::lower_bound(map.exclusions.begin(), map.exclusions.end(), entry,
                             [](const detail::EntryExclusions& e, std::uint32_t i) { return e.entry < i; });
  if (it == map.exclusions.end() || it->entry != entry) return false;
  for (std::uint32_t k = it->begin; k < it->begin + it->count; ++k)
    if (is_domain_or_parent(host, d.text(map.excluded[k]))) return true;
  return false;
}

template <class F>
void for_each_entry(const EngineData& d, const detail::DomainMap& map, std::string_view domain, std::string_view host,
                    F&& f) {
  const detail::Bucket* b = map.table.find(detail::reverse_hash(domain));
  if (b == nullptr) return;
  for (std::uint32_t i = b->begin; i < b->begin + b->count; ++i) {
    const detail::DomainEntry& e = map.entries[map.order[i]];
    // The table key is a 32-bit fold of a hash, so the range may hold other domains as well, and
    // only the text decides.
    if (d.text(e.domain) != domain) continue;
    // The full host is tested, not the suffix that led here: an entry of a.com is found through
    // "a.com" but may be switched off on mail.a.com.
    if (!map.exclusions.empty() && excluded_here(d, map, map.order[i], host)) continue;
    f(d.text(e.selector));
  }
}

}  // namespace

std::string element_hiding_css(const FilterEngine& engine, std::string_view host) {
  const EngineData& d = engine.data();
  // "example.com." is the same host as "example.com".
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  const std::string& generic = generic_css(d);

  // Exceptions are gathered from all suffixes before anything is written. One filed under a.com
  // thus also cancels an equal selector filed under mail.a.com.
  std::unordered_set<std::string_view> excepted;
  std::vector<std::string_view> specific;
  for_each_suffix(host, [&](std::string_view suffix) {
    if (suffix.empty()) return;
    for_each_entry(d, d.domain_selectors, suffix, host, [&](std::string_view s) { specific.push_back(s); });
    for_each_entry(d, d.domain_exceptions, suffix, host, [&](std::string_view s) { excepted.insert(s); });
  });

  std::string out;
  if (excepted.empty()) {
    out = generic;
  } else {
    // The cached text cannot have single selectors taken out, so the generic part is written anew.
    GroupWriter w(out);
    for (detail::Str sel : d.generic)
      if (!excepted.contains(d.text(sel))) w.add(d.text(sel));
    w.close();
  }

  GroupWriter w(out);
  for (const detail::Generic& g : d.generic_excluding) {
    bool excluded = false;
    for (std::uint32_t i = 0; i < g.excl_count && !excluded; ++i)
      excluded = is_domain_or_parent(host, d.text(d.generic_excludes[g.excl_begin + i]));
    std::string_view sel = d.text(g.selector);
    if (!excluded && !excepted.contains(sel)) w.add(sel);
  }
  for (std::string_view sel : specific)
    if (!excepted.contains(sel)) w.add(sel);
  w.close();
  return out;
}

std::string style_text_json(std::string_view css) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(css.size() + css.size() / 8 + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < css.size()) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for ASCII without this
    // cast.
    unsigned char c = static_cast<unsigned char>(css[pos]);
    if (c < 0x80) {
      ++pos;
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7f) {
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      continue;
    }
    char32_t cp = base::next_code_point(css, pos);
    if (cp == 0x2028)
      out.append("\\u2028");
    else if (cp == 0x2029)
      out.append("\\u2029");
    else
      base::append_utf8(out, cp);
  }
  out.push_back('"');
  return out;
}

bool is_safe_selector(std::string_view selector) {
  // Refused anywhere, escaped or quoted: a page's parser may see them otherwise.
  if (selector.find_first_of(std::string_view("{}\0", 3)) != std::string_view::npos ||
      selector.find("/*") != std::string_view::npos)
    return false;
  // Holds the closing bracket still owed for each open one, innermost last. In "([)]" the ")"
  // meets an owed "]" and is refused, as is a 65th nested bracket.
  char stack[64];
  std::size_t depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < selector.size(); ++i) {
    char c = selector[i];
    // Escapes are handled before quotes, so an escaped quote neither opens nor ends a string.
    if (c == '\\') {
      // An escape takes the next byte; a dangling one would take ours.
      if (i + 1 == selector.size()) return false;
      ++i;
      continue;
    }
    // Brackets inside a string are plain text and must not touch the stack. A raw line break would
    // end the string early for a CSS parser, so it is refused.
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else if (c == '\n' || c == '\r' || c == '\f')
        return false;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      if (depth == sizeof stack) return false;
      stack[depth++] = c == '(' ? ')' : ']';
    } else if (c == ')' || c == ']') {
      if (depth == 0 || stack[depth - 1] != c) return false;
      --depth;
    }
  }
  return quote == 0 && depth == 0;
}

}  // namespace kelvarin::filters
