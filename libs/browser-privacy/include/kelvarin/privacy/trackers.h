#pragma once

// Recognition of known tracker hosts: a short table of well-known tracker
// domains with categories, then the built-in list of advertising and
// tracking domains (matched with every parent domain of the host).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelvarin::privacy {

inline constexpr std::uint8_t kNoTrackerCategory = 5;
inline constexpr std::uint8_t kAdvertisingCategory = 1;

struct TrackerMatch {
  // The table row's domain or the list entry that matched; points into
  // constant data, empty when nothing matched.
  std::string_view matched_domain;
  std::uint8_t category = kNoTrackerCategory;
};

struct TrackerTableRow {
  std::string_view domain;
  std::uint8_t category;
};

// The twelve rows in the order they are scanned.
std::span<const TrackerTableRow> tracker_table();

// The built-in list as shipped: one domain per line, LF-terminated.
std::string_view builtin_tracker_list();

// The set built from the built-in list. Built once on first use (callers
// racing the build wait for it), read-only afterwards; lookups allocate
// nothing and are safe from any thread.
class TrackerSet {
 public:
  // Keeps views into `list_text`, which must outlive the set.
  explicit TrackerSet(std::string_view list_text);
  bool contains(std::string_view name) const { return !find(name).empty(); }
  // The stored entry equal to `name` (exact bytes), or an empty view.
  std::string_view find(std::string_view name) const;
  std::size_t size() const { return size_; }

 private:
  std::uint64_t hash(std::string_view name) const;
  // One bit per entry under a cheap hash: most names a page asks about
  // are in no list, and the bits say so before the keyed hash is made.
  static std::size_t quick_hash(std::string_view name);
  std::vector<std::uint64_t> quick_bits_;
  std::size_t quick_mask_ = 0;
  std::vector<std::string_view> slots_;  // empty view: free slot
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::size_t longest_ = 0;
  unsigned char key_[16] = {};  // per-process random hash key
};

const TrackerSet& builtin_tracker_set();

// `host` is a parsed address's host (already lower case); an empty text is
// allowed. Allocates nothing.
TrackerMatch tracker_match(std::string_view host);

}  // namespace kelvarin::privacy
