// The "Pages" text and the order printers are listed in.

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "kelvarin/print/print_settings.h"

namespace kelvarin::print {
namespace {

// Turns the text of the "Pages" box into page indices and puts printers in display order. The
// parser splits the text at commas, trims each piece, and reads it as a single page, a closed
// range or an open-ended range. Numbers are 1-based in the text and 0-based in the result, and the
// first bad piece ends the whole parse with a message for the user. Nothing here keeps state
// between calls.
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// from_chars takes no plus sign, so one is stripped first: "+3" is 3, "++3" is refused. The end
// check refuses trailing characters such as "3x", and a number too large for 64 bits is refused
// too.
std::optional<std::uint64_t> page_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string not_a_number(std::string_view piece) { return fmt::format("\"{}\" is not a page number.", piece); }
std::string out_of_range(std::size_t count) { return fmt::format("Pages must be between 1 and {}.", count); }

}  // namespace

// Order and repeats are kept: with 6 pages, "5-, 2, 2" gives 4, 5, 1, 1. Blank text selects every
// page.
std::expected<std::vector<std::size_t>, std::string> parse_page_ranges(std::string_view text, std::size_t page_count) {
  std::vector<std::size_t> pages;
  text = trim(text);
  if (text.empty()) {
    for (std::size_t i = 0; i < page_count; ++i) pages.push_back(i);
    return pages;
  }
  while (true) {
    auto comma = text.find(',');
    std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      std::uint64_t start = 0, end = 0;
      // Splits at the first dash, so "-3" fails on its empty start and "1-2-3" on its end "2-3".
      if (auto dash = piece.find('-'); dash != std::string_view::npos) {
        auto first = page_number(trim(piece.substr(0, dash)));
        if (!first) return std::unexpected(not_a_number(piece));
        start = *first;
        std::string_view end_text = trim(piece.substr(dash + 1));
        if (end_text.empty()) {
          end = page_count;
          if (start == 0 || start > page_count) return std::unexpected(out_of_range(page_count));
        } else {
          auto last = page_number(end_text);
          if (!last) return std::unexpected(not_a_number(piece));
          end = *last;
          if (start == 0 || start > end || end > page_count) return std::unexpected(out_of_range(page_count));
        }
      } else {
        auto only = page_number(piece);
        if (!only) return std::unexpected(not_a_number(piece));
        if (*only == 0 || *only > page_count) return std::unexpected(out_of_range(page_count));
        start = end = *only;
      }
      // `end` is at most page_count by now, which bounds the number of entries one piece can add.
      for (std::uint64_t n = start; n <= end; ++n) pages.push_back(static_cast<std::size_t>(n - 1));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Reached with no pages when the text holds only commas and blanks, since empty pieces are
  // skipped.
  if (pages.empty()) return std::unexpected(std::string("Enter the pages to print."));
  return pages;
}

void sort_printers(std::vector<PrinterInfo>& printers) {
  auto lower = [](const std::string& s) {
    std::string out = s;
    // Queue names in CUPS are ASCII, so ASCII folding is the whole of it.
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  std::stable_sort(printers.begin(), printers.end(), [&](const PrinterInfo& a, const PrinterInfo& b) {
    if (a.is_default != b.is_default) return a.is_default;
    return lower(a.name) < lower(b.name);
  });
}

}  // namespace kelvarin::print
