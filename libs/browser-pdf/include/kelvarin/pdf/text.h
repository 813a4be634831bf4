#pragma once
// Page text for find: the characters a page draws, each with a box in page
// display space, and the highlight rectangles of a query's matches.
// Runs on the PDF worker thread that owns the document.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/pdf/document.h"

namespace kelvarin::pdf {

struct PageRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const PageRect&, const PageRect&) = default;
};

struct PageGlyph {
  char32_t code = 0;
  PageRect box{};
};

// One glyph of a run as the interpreter hands it over, in display space:
// origin, em vector (one em "up" the glyph), the end of its advance, and the
// text its Unicode lookup gave (possibly empty or several characters).
struct RunGlyph {
  double origin_x = 0, origin_y = 0;
  double em_x = 0, em_y = 0;
  double advance_x = 0, advance_y = 0;
  std::u32string text{};
};

// The drawing target of a text collection: records glyphs, nothing else.
class TextCollector {
 public:
  void record_glyph_run(std::span<const RunGlyph> run);
  const std::vector<PageGlyph>& recorded() const { return recorded_; }

 private:
  std::vector<PageGlyph> recorded_;
};

using TextCaches = PageCaches;

// The glyphs in drawing order with spaces put in at word gaps and line
// changes. Never fails; unreadable content gives fewer glyphs.
std::vector<PageGlyph> extract_page_glyphs(const ParsedPdf& document, TextCaches& caches, std::size_t page_index);
std::vector<PageGlyph> with_word_spaces(std::span<const PageGlyph> recorded);

// Appends `c`, or the letters NFKC splits it into: the ligatures U+FB00 to
// U+FB06 that Chromium's own PDFs draw for "ff", "fi", "fl", "ffi", "ffl"
// and the like, so find sees the letters a reader sees. The glyph list and
// the query both go through it.
void expand_compatibility(char32_t c, std::u32string& out);
// The first character of the lowercase mapping.
char32_t lower_first(char32_t c);
// Trimmed of white space, ligatures expanded, each character lowered.
std::u32string prepare_query(std::string_view text);
std::vector<char32_t> lowered_codes(std::span<const PageGlyph> glyphs);

std::vector<PageRect> find_text_boxes(std::span<const PageGlyph> glyphs, std::u32string_view query);
// The same with the glyph codes already lowered (the worker keeps them).
std::vector<PageRect> find_text_boxes(std::span<const PageGlyph> glyphs, std::span<const char32_t> lowered,
                                      std::u32string_view query);

}  // namespace kelvarin::pdf
