// One pass over a text for a whole table of case-folded patterns.

#include "byte_search.h"

#include <cstring>

#include "kelvarin/base/text.h"

namespace kelvarin::shield {

namespace {

// Setting bit 5 lower-cases ASCII letters. It also merges some non-letters
// (a carriage return with '-', say), which only costs a full comparison.
std::uint16_t window_hash(const char* at) {
  // The copy into a word allows a window at any address, aligned or not.
  std::uint32_t word;
  std::memcpy(&word, at, 4);
  word |= 0x20202020u;
  return static_cast<std::uint16_t>((word * 0x9E3779B1u) >> 16);
}

// Only the text is folded here, so the pattern must already be lower case. Callers keep `at`
// within the text, or the unsigned subtraction would wrap.
bool matches_folded(std::string_view text, std::size_t at, std::string_view pattern) {
  if (text.size() - at < pattern.size()) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (base::ascii_lower(text[at + k]) != pattern[k]) return false;
  }
  return true;
}

}  // namespace

// The set keeps a reference to the vector, not a copy, so the patterns must outlive it. Only the
// first 64 take part, as each owns one bit of the result.
PatternSet::PatternSet(const std::vector<std::string>& patterns) : patterns_(patterns) {
  for (std::size_t i = 0; i < patterns.size() && i < 64; ++i) {
    if (patterns[i].size() >= 4) {
      const std::uint16_t hash = window_hash(patterns[i].data());
      candidates_.push_back({hash, static_cast<std::uint8_t>(i)});
      // The upper ten bits of the hash pick a word, the lower six a bit in it: hash 1000 sets bit
      // 40 of word 15.
      filter_[hash >> 6] |= std::uint64_t{1} << (hash & 63);
    } else {
      short_.push_back(static_cast<std::uint8_t>(i));
    }
  }
}

std::uint64_t PatternSet::find_all(std::string_view text) const {
  std::uint64_t found = 0;
  std::uint64_t wanted = 0;
  for (const Candidate& c : candidates_) wanted |= std::uint64_t{1} << c.index;
  if (text.size() >= 4) {
    const char* data = text.data();
    const std::size_t last = text.size() - 4;
    // Stops once every long pattern is found; without long patterns `wanted` is 0 and the loop
    // never runs.
    for (std::size_t i = 0; i <= last && (found & wanted) != wanted; ++i) {
      const std::uint16_t hash = window_hash(data + i);
      if (!(filter_[hash >> 6] & (std::uint64_t{1} << (hash & 63)))) continue;
      for (const Candidate& c : candidates_) {
        if (c.hash == hash && matches_folded(text, i, patterns_[c.index])) found |= std::uint64_t{1} << c.index;
      }
    }
  }
  for (std::uint8_t index : short_) {
    const std::string& pattern = patterns_[index];
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (matches_folded(text, i, pattern)) {
        found |= std::uint64_t{1} << index;
        break;
      }
    }
  }
  return found;
}

}  // namespace kelvarin::shield
