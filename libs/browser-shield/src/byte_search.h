#pragma once

// Substring tests over the kept head. Markers are tested one by one with
// glibc's memmem, which skips ahead by a shift table; the text rules test a
// whole table at once with `PatternSet`, one pass whatever the table's size.

#include <string.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::shield {

inline bool contains_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// Which of at most 64 lower-case ASCII patterns occur in a text with ASCII
// letters folded to lower case, without making a lower-cased copy. Each
// 4-byte window of the text, its letters folded by a cheap bit trick, is
// looked up in a 64 Ki-bit filter of the patterns' first four bytes; only a
// filter hit is compared in full.
class PatternSet {
 public:
  explicit PatternSet(const std::vector<std::string>& patterns);
  // Bit i is set when pattern i occurs.
  std::uint64_t find_all(std::string_view text) const;

 private:
  struct Candidate {
    std::uint16_t hash;
    std::uint8_t index;
  };
  const std::vector<std::string>& patterns_;
  std::vector<Candidate> candidates_;  // patterns of 4 bytes or more
  std::vector<std::uint8_t> short_;    // the others, searched on their own
  std::array<std::uint64_t, 1024> filter_{};
};

}  // namespace kelvarin::shield
