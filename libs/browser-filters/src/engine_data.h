#pragma once

// Compact storage of a FilterEngine: every text lives once in one byte
// arena, rules and parts are flat records pointing into it, and the look-up
// tables are open-addressed arrays of (key, range) over flat id arrays.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/filters/filter_list.h"

namespace kelvarin::filters::detail {

inline constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

inline bool is_token_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

struct TokenByteTable {
  bool yes[256];
  constexpr TokenByteTable() : yes{} {
    for (int c = 'a'; c <= 'z'; ++c) yes[c] = true;
    for (int c = '0'; c <= '9'; ++c) yes[c] = true;
  }
};
inline constexpr TokenByteTable kTokenBytes{};

// The key of a token in the rule tables (not the FNV-1a token value a
// parsed rule reports): read a word at a time, and never past its bytes.
inline std::uint64_t token_hash(const char* p, std::size_t len) {
  auto load4 = [](const char* q) {
    std::uint32_t v;
    std::memcpy(&v, q, 4);
    return std::uint64_t{v};
  };
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (len * 0xff51afd7ed558ccdULL);
  while (len >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    p += 8;
    len -= 8;
  }
  std::uint64_t w = 0;
  if (len >= 4) {
    w = load4(p) << 32 | load4(p + len - 4);
  } else if (len > 0) {
    w = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
        std::uint64_t{static_cast<unsigned char>(p[len >> 1])} << 8 | static_cast<unsigned char>(p[len - 1]);
  }
  h = (h ^ w) * 0xff51afd7ed558ccdULL;
  return h ^ (h >> 32);
}

struct SeparatorTable {
  bool sep[256];
  constexpr SeparatorTable() : sep{} {
    for (int c = 0; c < 256; ++c) {
      bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '.' || c == '%';
      sep[c] = !word;
    }
  }
};
inline constexpr SeparatorTable kSeparators{};
inline bool is_separator(unsigned char c) { return kSeparators.sep[c]; }

// Hash of a host or domain read from its last byte to its first, so that
// every parent domain of a host is hashed in one backward pass.
inline std::uint64_t reverse_hash(std::string_view s) {
  std::uint64_t h = kFnvBasis;
  for (std::size_t i = s.size(); i-- > 0;) h = (h ^ static_cast<unsigned char>(s[i])) * kFnvPrime;
  return h;
}

struct Str {
  std::uint32_t off = 0;
  std::uint32_t len = 0;
};

struct Part {
  std::uint32_t off = 0;  // literal bytes in the arena
  std::uint16_t len = 0;
  PartKind kind = PartKind::Literal;
};

enum RuleFlags : std::uint8_t {
  kStartAnchor = 1,
  kEndAnchor = 2,
  kImportant = 4,
  kException = 8,
  kHostAnchored = 16,  // "||": tried where the host or one of its labels begins
  kHostKey = 32,       // filed under its host; without it, by token or piece
};

struct Rule {
  std::uint32_t parts = 0;    // first index in `parts`
  std::uint32_t domains = 0;  // first index in `domains`: includes, then excludes
  std::uint16_t part_count = 0;
  std::uint16_t include_count = 0;
  std::uint16_t exclude_count = 0;
  ResourceType types = 0;
  std::uint8_t party = 2;
  std::uint8_t flags = 0;
};

// Open-addressed table from a 32-bit folding of a 64-bit key to a range of a
// flat array. A fold that collides only makes a few more rules be tried:
// every rule found is still matched against the address itself.
struct Bucket {
  std::uint32_t key = 0;  // 0: free slot
  std::uint32_t begin = 0;
  std::uint32_t count = 0;
};

inline std::uint32_t fold_key(std::uint64_t key) {
  auto k = static_cast<std::uint32_t>(key ^ (key >> 32));
  return k == 0 ? 1 : k;
}

class RangeTable {
 public:
  // `keys` sorted; equal keys form one range of the flat array in that order.
  void build(const std::vector<std::uint64_t>& sorted_keys);
  const Bucket* find(std::uint64_t full_key) const {
    if (slots_.empty()) return nullptr;
    const std::uint32_t key = fold_key(full_key);
    for (std::size_t i = key & mask_;; i = (i + 1) & mask_) {
      const Bucket& b = slots_[i];
      if (b.key == key) return &b;
      if (b.key == 0) return nullptr;
    }
  }
  bool empty() const { return slots_.empty(); }
  std::size_t bytes() const { return slots_.capacity() * sizeof(Bucket); }

 private:
  std::vector<Bucket> slots_;
  std::size_t mask_ = 0;
};

// A one-hash bit filter in front of a table: most keys an address brings
// are in no table, and the filter answers for them from the cache.
class KeyFilter {
 public:
  void build(const std::vector<std::uint64_t>& keys) {
    std::size_t bits = 512;
    while (bits < keys.size() * 8) bits *= 2;
    std::vector<std::uint64_t>(bits / 64, 0).swap(words_);
    mask_ = bits - 1;
    for (std::uint64_t k : keys) set(k);
  }
  bool maybe(std::uint64_t key) const {
    if (words_.empty()) return true;
    std::size_t bit = (key >> 23) & mask_;
    return (words_[bit >> 6] >> (bit & 63)) & 1;
  }
  std::size_t bytes() const { return words_.capacity() * sizeof(std::uint64_t); }

 private:
  void set(std::uint64_t key) {
    std::size_t bit = (key >> 23) & mask_;
    words_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  std::vector<std::uint64_t> words_;
  std::size_t mask_ = 0;
};

// Rules of the plain shape "||host" or "||host^" with no options beyond
// kinds and party: most of every list. Each is one record in the arena
// (length byte, flags byte, host bytes) and one 8-byte slot here.
enum SimpleFlags : std::uint8_t {
  kTypesMask = 7,   // index into kSimpleTypes
  kPartyShift = 3,  // two bits: 0, 1 or 2
  kSeparatorAfter = 32,
};
// The kinds a plain host rule may have; others take the general form.
inline constexpr ResourceType kSimpleTypes[] = {0, 2047, 4095, 4096, 2048, 6144};
inline constexpr std::uint8_t kNotSimple = 7;

class HostSet {
 public:
  // Adds the record at `offset` unless an identical one is already there.
  void insert(const std::string& arena, std::uint32_t offset);
  // Re-files every record into a table sized for `extra` more.
  void reserve(const std::string& arena, std::size_t extra);
  // Appends the hash of every record filed.
  void keys(const std::string& arena, std::vector<std::uint64_t>& out) const;
  template <class F>
  bool any(const std::string& arena, std::uint64_t hash, F&& f) const {
    if (slots_.empty()) return false;
    const std::uint64_t fp = hash >> 32;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      std::uint64_t slot = slots_[i];
      if (slot == 0) return false;
      if ((slot >> 32) == fp && f(arena.data() + static_cast<std::uint32_t>(slot))) return true;
    }
  }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::size_t bytes() const { return slots_.capacity() * sizeof(std::uint64_t); }

 private:
  void place(std::uint64_t hash, std::uint32_t offset);
  std::vector<std::uint64_t> slots_;  // fingerprint << 32 | record offset; 0 free
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// One group of rules filed for look-up: by host key, by token, or neither.
struct RuleIndex {
  HostSet simple_hosts;
  std::vector<std::uint32_t> pending_simple;  // records added since the last build
  RangeTable hosts;
  RangeTable tokens;  // by whole token, token pair or token edge (see choose_filing)
  KeyFilter token_filter;
  // Rules with no token run at all, filed by a rare three-byte piece of one
  // of their literals looked for anywhere in the address (few or none).
  RangeTable grams;
  std::vector<std::uint64_t> gram_starts;  // bit set of the first two bytes of each filed piece
  std::vector<std::uint32_t> host_ids;
  std::vector<std::uint32_t> token_ids;
  std::vector<std::uint32_t> gram_ids;
  std::vector<std::uint32_t> untokenised;  // the rest, tried on every address
  std::size_t size() const {
    return simple_hosts.size() + host_ids.size() + token_ids.size() + gram_ids.size() + untokenised.size();
  }
  std::size_t bytes() const {
    return simple_hosts.bytes() + hosts.bytes() + tokens.bytes() + token_filter.bytes() + grams.bytes() +
           gram_starts.capacity() * sizeof(std::uint64_t) +
           (host_ids.capacity() + token_ids.capacity() + gram_ids.capacity() + untokenised.capacity()) *
               sizeof(std::uint32_t);
  }
};

struct DomainEntry {
  Str domain;
  Str selector;
};

// The "~" subdomains of an entry's domain on which its selector stays off
// ("a.com,~mail.a.com##.x" on mail.a.com).
struct EntryExclusions {
  std::uint32_t entry = 0;  // index in `entries`
  std::uint32_t begin = 0;  // in `excluded`
  std::uint32_t count = 0;
};

// Domain -> selectors, in list order per domain.
struct DomainMap {
  std::vector<DomainEntry> entries;         // in the order added
  RangeTable table;                         // reverse_hash(domain) -> range of `order`
  std::vector<std::uint32_t> order;         // entry indices grouped by domain hash
  std::vector<EntryExclusions> exclusions;  // by entry index, ascending
  std::vector<Str> excluded;
  std::size_t bytes() const {
    return entries.capacity() * sizeof(DomainEntry) + table.bytes() + order.capacity() * sizeof(std::uint32_t) +
           exclusions.capacity() * sizeof(EntryExclusions) + excluded.capacity() * sizeof(Str);
  }
};

// A generic selector that carries "~domain" exclusions.
struct Generic {
  Str selector;
  std::uint32_t excl_begin = 0;  // in `generic_excludes`
  std::uint32_t excl_count = 0;
  std::uint32_t plain_before = 0;  // exclusion-free generic selectors listed before it
};

struct EngineData {
  EngineData() : arena(1, '\0') {}  // offset 0 never names a record
  std::string arena;
  std::uint64_t simple_rule_count = 0;
  std::vector<Part> parts;
  std::vector<Str> domains;
  std::vector<Rule> rules;

  RuleIndex important;        // blocking rules with "important", asked first
  RuleIndex block;            // the other blocking rules
  RuleIndex exceptions;       // every exception rule
  RuleIndex page_exceptions;  // exceptions that can apply to the page itself
  // Every host key of the four groups: most hosts and parent domains of an
  // address are in none, and this answers for them once for all groups.
  KeyFilter host_keys;

  std::vector<Str> generic;                // without exclusions, in list order
  std::vector<Generic> generic_excluding;  // with exclusions, in list order
  std::vector<Str> generic_excludes;
  DomainMap domain_selectors;
  DomainMap domain_exceptions;
  std::uint64_t hiding_rule_count = 0;

  // Built once on the first element-hiding call; guarded by the once-flag.
  std::once_flag generic_css_once;
  std::string generic_css;

  std::string_view text(Str s) const { return {arena.data() + s.off, s.len}; }
  std::string_view literal(const Part& p) const { return {arena.data() + p.off, p.len}; }

  // Re-files every rule and selector; run at the end of each list.
  void rebuild_indexes();
  std::size_t bytes() const;
};

// ---- pattern matching, shared by the public FilterRule form and the compact form

// Accessor concept: kind(i), lit(i) -> string_view, count().
template <class Parts>
std::size_t match_segment_at(const Parts& p, std::size_t b, std::size_t e, std::string_view addr, std::size_t s) {
  const std::size_t n = addr.size();
  std::size_t pos = s;
  for (std::size_t i = b; i < e; ++i) {
    if (p.kind(i) == PartKind::Literal) {
      std::string_view lit = p.lit(i);
      if (n - pos < lit.size() || std::memcmp(addr.data() + pos, lit.data(), lit.size()) != 0)
        return std::string_view::npos;
      pos += lit.size();
    } else {  // Separator
      if (pos == n) continue;
      if (!is_separator(static_cast<unsigned char>(addr[pos]))) return std::string_view::npos;
      ++pos;
    }
  }
  return pos;
}

// Fixed length of a segment when every separator takes one byte.
template <class Parts>
std::size_t segment_length(const Parts& p, std::size_t b, std::size_t e) {
  std::size_t len = 0;
  for (std::size_t i = b; i < e; ++i) len += p.kind(i) == PartKind::Literal ? p.lit(i).size() : 1;
  return len;
}

// The pattern split at its wildcards is a row of fixed pieces. Taking each
// piece at its leftmost place after the previous one is always safe (a
// piece's end only moves right with its start), so the search never goes
// back: O(address x pattern) instead of exponential backtracking.
template <class Parts>
bool match_pattern(const Parts& p, std::string_view addr, std::size_t start, bool anchored, bool end_anchor) {
  const std::size_t n = addr.size();
  const std::size_t count = p.count();
  if (start > n) return false;
  std::size_t pos = start;
  std::size_t i = 0;
  while (i < count) {
    if (p.kind(i) == PartKind::Wildcard) {
      if (i + 1 == count) return true;  // a trailing wildcard ignores the end anchor
      anchored = false;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < count && p.kind(j) != PartKind::Wildcard) ++j;
    const bool last = j == count;
    if (anchored) {
      std::size_t e = match_segment_at(p, i, j, addr, pos);
      if (e == std::string_view::npos) return false;
      pos = e;
    } else if (last && end_anchor) {
      // The last piece must end at the end of the address.
      std::size_t len = segment_length(p, i, j);
      for (std::size_t s = std::max(pos, n >= len ? n - len : 0); s <= n; ++s)
        if (match_segment_at(p, i, j, addr, s) == n) return true;
      return false;
    } else {
      std::size_t from = pos;
      std::size_t found = std::string_view::npos;
      if (p.kind(i) == PartKind::Literal) {
        std::string_view lit = p.lit(i);
        while (from + lit.size() <= n) {
          std::size_t s = addr.find(lit, from);
          if (s == std::string_view::npos) break;
          std::size_t e = match_segment_at(p, i, j, addr, s);
          if (e != std::string_view::npos) {
            found = e;
            break;
          }
          from = s + 1;
        }
      } else {
        for (std::size_t s = from; s <= n; ++s) {
          std::size_t e = match_segment_at(p, i, j, addr, s);
          if (e != std::string_view::npos) {
            found = e;
            break;
          }
        }
      }
      if (found == std::string_view::npos) return false;
      pos = found;
    }
    anchored = true;
    i = j;
  }
  return !end_anchor || pos == n;
}

struct CompactParts {
  const EngineData& d;
  const Part* first;
  std::size_t n;
  std::size_t count() const { return n; }
  PartKind kind(std::size_t i) const { return first[i].kind; }
  std::string_view lit(std::size_t i) const { return d.literal(first[i]); }
};

// Every maximal run of token bytes in the literals, with whether it is
// closed on the left and on the right: not at its part's edge, or at an
// anchored end of the pattern, or next to a separator. `previous` is the
// run before it in the same literal, or empty.
template <class Parts, class F>
void for_each_run(const Parts& p, bool start_closed, bool end_closed, F&& f) {
  const std::size_t count = p.count();
  for (std::size_t k = 0; k < count; ++k) {
    if (p.kind(k) != PartKind::Literal) continue;
    std::string_view lit = p.lit(k);
    std::string_view previous;
    bool previous_left = false;
    std::size_t a = 0;
    while (a < lit.size()) {
      if (!is_token_byte(static_cast<unsigned char>(lit[a]))) {
        ++a;
        continue;
      }
      std::size_t b = a;
      while (b < lit.size() && is_token_byte(static_cast<unsigned char>(lit[b]))) ++b;
      bool left = a > 0 || (k == 0 ? start_closed : p.kind(k - 1) == PartKind::Separator);
      bool right = b < lit.size() || (k + 1 == count ? end_closed : p.kind(k + 1) == PartKind::Separator);
      f(lit.substr(a, b - a), left, right, previous, previous_left);
      previous = lit.substr(a, b - a);
      previous_left = left;
      a = b;
    }
  }
}

// The token rule of the list syntax: the longest run of [a-z0-9] of at
// least 3 bytes inside a literal that is closed on both sides; of equally
// long ones the first. Its value is the run's FNV-1a hash.
template <class Parts>
std::optional<std::uint64_t> select_token(const Parts& p, bool start_anchor, bool end_anchor) {
  std::string_view best;
  for_each_run(p, start_anchor, end_anchor, [&](std::string_view run, bool left, bool right, std::string_view, bool) {
    if (left && right && run.size() >= 3 && run.size() > best.size()) best = run;
  });
  if (best.empty()) return std::nullopt;
  std::uint64_t h = kFnvBasis;
  for (char c : best) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return h;
}

inline std::uint32_t gram_start(const char* p) {
  return static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8;
}

inline std::uint64_t gram_key(const char* p) {
  std::uint32_t packed =
      static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8 | static_cast<unsigned char>(p[2]) << 16;
  return (packed | 1u << 24) * 0x9e3779b97f4a7c15ULL;
}

// The three bytes of a rule's literals least likely to be in an address.
struct Gram {
  std::uint64_t key;
  std::uint32_t start;
};

template <class Parts>
std::optional<Gram> select_gram(const Parts& p) {
  // Bytes from most to least common in addresses, and pieces that nearly
  // every address holds.
  static constexpr std::string_view kCommon = "/.:htpsw-_=?&eaoinrcmldgu0123456789bfykvjxqz";
  static constexpr std::string_view kCommonPieces[] = {
      ".js", "js?", ".co", "com", "om/", "htt", "ttp", "tps", "ps:", "s:/", "://", "www", "ww.", ".ne", "net",
      "et/", ".or", "org", "rg/", "min", "css", "jpg", "png", "gif", "img", "api", "/js", "/im", "/st", "/as",
  };
  auto rarity = [](char c) {
    std::size_t at = kCommon.find(c);
    return at == std::string_view::npos ? kCommon.size() : at;
  };
  auto common_piece = [](std::string_view piece) {
    for (std::string_view w : kCommonPieces)
      if (w == piece) return true;
    return false;
  };
  std::size_t best = 0;
  std::optional<Gram> out;
  for (std::size_t k = 0; k < p.count(); ++k) {
    if (p.kind(k) != PartKind::Literal) continue;
    std::string_view lit = p.lit(k);
    for (std::size_t i = 0; i + 3 <= lit.size(); ++i) {
      // The first two bytes gate the look-up, so their rarity counts most.
      std::size_t score = 3 * rarity(lit[i]) + 3 * rarity(lit[i + 1]) + rarity(lit[i + 2]) + 1;
      if (common_piece(lit.substr(i, 3))) score = 1;
      if (score > best) {
        best = score;
        out = Gram{gram_key(lit.data() + i), gram_start(lit.data() + i)};
      }
    }
  }
  return out;
}

// Words in nearly every address. A rule filed under one of them would be
// tried on almost every request, so another of its runs files it when it
// has one; any closed run of a rule is a whole token of every address it
// matches, so the answers stay the same whichever is chosen.
inline bool is_common_token(std::string_view run) {
  static constexpr std::string_view kCommon[] = {
      "https",
      "http",
      "www",
      "com",
      "net",
      "org",
      "html",
      "htm",
      "php",
      "static",
      "cdn",
      "media",
      "assets",
      "images",
      "image",
      "img",
      "api",
      "jpg",
      "jpeg",
      "png",
      "gif",
      "webp",
      "svg",
      "min",
      "css",
      "json",
      "content",
      "uploads",
      "index",
      "files",
      "scripts",
      "script",
      "dist",
      "lib",
      "libs",
      "public",
      "resources",
      // and two-byte ones
      "page",
      "js",
      "id",
      "v1",
      "v2",
      "v3",
      "en",
      "us",
      "uk",
      "co",
      "de",
      "fr",
      "io",
      "jp",
      "it",
      "tv",
      "me",
      "to",
  };
  for (std::string_view w : kCommon)
    if (w == run) return true;
  return false;
}

// Keys of the token table besides a whole token's FNV-1a hash: the first
// or last three bytes of a token, for rules whose run is closed on one
// side only (a "/banner" that may go on as "/banners"). A key that meets
// another by chance only makes a few more rules be tried.
enum EdgeTag : unsigned { kPrefixTag = 1, kSuffixTag = 2 };
// Two tokens that follow each other, as "x" and "gif" in "/x.gif?".
inline std::uint64_t pair_key(std::uint64_t first, std::uint64_t second) {
  return (first * 0x9e3779b97f4a7c15ULL) ^ ((second << 29) | (second >> 35)) ^ 0x5bd1e9955bd1e995ULL;
}
inline std::uint64_t edge_key(const char* p, unsigned tag) {
  std::uint32_t packed =
      static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8 | static_cast<unsigned char>(p[2]) << 16;
  return (packed | tag << 24) * 0xd6e8feb86659fd93ULL;
}

// Host key of a host-anchored rule: its first literal up to "/", ":" or "?".
std::optional<std::string_view> host_key_of(std::string_view first_literal);

}  // namespace kelvarin::filters::detail
