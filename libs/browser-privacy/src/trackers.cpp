#include "kelvarin/privacy/trackers.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>

namespace kelvarin::privacy {

// Provided by the generated source built from data/tracker_domains.txt.
extern const char kBuiltinTrackerList[];
extern const std::size_t kBuiltinTrackerListSize;

namespace {

constexpr std::array<TrackerTableRow, 12> kTable{{
    {"doubleclick.net", 1},
    {"googlesyndication.com", 1},
    {"google-analytics.com", 2},
    {"googletagmanager.com", 2},
    {"connect.facebook.net", 0},
    {"staticxx.facebook.com", 0},
    {"hotjar.com", 2},
    {"segment.io", 3},
    {"mixpanel.com", 2},
    {"scorecardresearch.com", 0},
    {"adnxs.com", 1},
    {"clarity.ms", 2},
}};

// The social network's link shortener is in the list but must never match:
// blocking it breaks every shared link.
constexpr std::string_view kNeverMatched = "t.co";

// Longest host the matcher lower-cases on the stack; longer names cannot be
// list entries anyway (those are far shorter).
constexpr std::size_t kMaxLookup = 255;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_label(std::string_view host, std::string_view domain) {
  if (host.size() < domain.size()) return false;
  std::string_view tail = host.substr(host.size() - domain.size());
  for (std::size_t i = 0; i < domain.size(); ++i)
    if (lower(tail[i]) != domain[i]) return false;
  return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::span<const TrackerTableRow> tracker_table() { return kTable; }

std::string_view builtin_tracker_list() { return {kBuiltinTrackerList, kBuiltinTrackerListSize}; }

TrackerSet::TrackerSet(std::string_view text) {
  if (sodium_init() < 0) {
    // Without a working random source the key stays fixed; lookups still work.
  } else {
    randombytes_buf(key_, sizeof key_);
  }
  std::vector<std::string_view> names;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_ws(line);
    if (line.empty() || line.front() == '#' || line == kNeverMatched) continue;
    names.push_back(line);
  }
  const std::size_t bits = std::bit_ceil(std::max<std::size_t>(names.size() * 16, 1024));  // one in 16 set
  quick_bits_.assign(bits / 64, 0);
  quick_mask_ = bits - 1;
  for (std::string_view name : names) {
    const std::size_t bit = quick_hash(name) & quick_mask_;
    quick_bits_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  std::size_t capacity = std::bit_ceil(names.size() * 2 + 2);
  slots_.assign(capacity, std::string_view{});
  mask_ = capacity - 1;
  for (std::string_view name : names) {
    std::size_t i = hash(name) & mask_;
    while (!slots_[i].empty() && slots_[i] != name) i = (i + 1) & mask_;
    if (slots_[i].empty()) {
      slots_[i] = name;
      ++size_;
      if (name.size() > longest_) longest_ = name.size();
    }
  }
}

std::uint64_t TrackerSet::hash(std::string_view name) const {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(name.data()), name.size(), key_);
  std::uint64_t h;
  std::memcpy(&h, out, sizeof h);
  return h;
}

std::size_t TrackerSet::quick_hash(std::string_view name) {
  const std::size_t h = std::hash<std::string_view>{}(name);
  return h ^ (h >> 29);
}

std::string_view TrackerSet::find(std::string_view name) const {
  if (name.empty() || name.size() > longest_ || slots_.empty()) return {};
  const std::size_t bit = quick_hash(name) & quick_mask_;
  if ((quick_bits_[bit >> 6] >> (bit & 63) & 1) == 0) return {};
  std::size_t i = hash(name) & mask_;
  while (!slots_[i].empty()) {
    if (slots_[i] == name) return slots_[i];
    i = (i + 1) & mask_;
  }
  return {};
}

const TrackerSet& builtin_tracker_set() {
  static const TrackerSet set(builtin_tracker_list());  // one-time guarded build
  return set;
}

TrackerMatch tracker_match(std::string_view host) {
  // "tracker.com." names the same host as "tracker.com"; without this a
  // trailing dot would walk past every rule.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  for (const TrackerTableRow& row : kTable)
    if (ends_with_label(host, row.domain)) return {row.domain, row.category};

  if (host.size() > kMaxLookup) {
    // Only a tail short enough to be an entry can match.
    std::size_t cut = host.find('.', host.size() - kMaxLookup);
    if (cut == std::string_view::npos) return {};
    host.remove_prefix(cut + 1);
  }
  char buf[kMaxLookup];
  for (std::size_t i = 0; i < host.size(); ++i) buf[i] = lower(host[i]);
  std::string_view name(buf, host.size());

  const TrackerSet& set = builtin_tracker_set();
  for (;;) {
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {};
    // Hand back the list's own text, not the stack copy.
    if (std::string_view entry = set.find(name); !entry.empty()) return {entry, kAdvertisingCategory};
    name.remove_prefix(dot + 1);
  }
}

}  // namespace kelvarin::privacy
