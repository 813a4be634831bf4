#include "kelvarin/pdf/text.h"

#include <gtest/gtest.h>

#include "pdf_fixtures.h"

namespace kelvarin::pdf {
namespace {

using namespace kelvarin::pdf::testing;

// Glyphs 10 points apart on lines 20 points apart; '\n' starts a new line.
std::vector<PageGlyph> laid_out(std::u32string_view text) {
  std::vector<PageGlyph> glyphs;
  float x = 0, y = 0;
  for (char32_t c : text) {
    if (c == U'\n') {
      x = 0, y += 20;
      continue;
    }
    glyphs.push_back({c, {x, y, x + 10, y + 12}});
    x += 10;
  }
  return with_word_spaces(glyphs);
}

std::vector<PageGlyph> page_glyphs(const ParsedPdf& parsed, std::size_t page) {
  TextCaches caches(parsed);
  return extract_page_glyphs(parsed, caches, page);
}

std::size_t matches(const std::vector<PageGlyph>& glyphs, std::string_view query) {
  return find_text_boxes(glyphs, prepare_query(query)).size();
}

TEST(Find, MatchesWithoutOverlapAndIgnoresCase) {
  struct Case {
    std::u32string text;
    std::string query;
    std::size_t rects;
  };
  const Case cases[] = {
      {U"aaa", "aa", 1},  // matches never overlap
      {U"aaaa", "aa", 2},
      {U"ab", "abc", 0},  // longer than the page
      {U"abc", "", 0},
      {U"abc", "   ", 0},
      {U"HELLO Hello hello", "hello", 3},
      {U"ABC", "  abc\t", 1},  // trimmed before the search
      {U"\u0130stanbul", "istanbul", 1},
      {U"end\nstart", "end start", 2},  // one rectangle per line
      {U"end\nstart", "endstart", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_text_boxes(laid_out(c.text), prepare_query(c.query)).size(), c.rects) << c.query;
  }
  EXPECT_EQ(prepare_query("\u0130"), U"i");
  auto rects = find_text_boxes(laid_out(U"ab cd"), prepare_query("b c"));
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0], (PageRect{10, 0, 40, 12}));
}

TEST(WordSpaces, MarkGapsAndLineChangesButNotExistingSpaces) {
  std::vector<PageGlyph> recorded = {
      {U'a', {0, 0, 10, 12}},  {U'b', {10, 0, 20, 12}},  // touching: one word
      {U'c', {24, 0, 34, 12}},                           // 4 > 0.25 x 12: a gap
      {U' ', {34, 0, 38, 12}}, {U'd', {50, 0, 60, 12}},  // the PDF's own space
      {U'e', {0, 20, 10, 32}},                           // next line
  };
  std::u32string text;
  for (const PageGlyph& g : with_word_spaces(recorded)) text.push_back(g.code);
  EXPECT_EQ(text, U"ab c d e");
  auto with = with_word_spaces(recorded);
  EXPECT_EQ(with[2].box, (PageRect{20, 0, 20, 12}));  // zero width at the last glyph's right edge
}

TEST(GlyphRun, SplitsLigaturesAndSkipsGlyphsWithoutText) {
  TextCollector collector;
  // An upright 10-point glyph in y-down space: "up" is (0, -10).
  RunGlyph fi{0, 100, 0, -10, 10, 100, U"fi"};
  RunGlyph blank{10, 100, 0, -10, 20, 100, U""};
  std::vector<RunGlyph> run = {fi, blank};
  collector.record_glyph_run(run);
  ASSERT_EQ(collector.recorded().size(), 2u);
  EXPECT_EQ(collector.recorded()[0].code, U'f');
  EXPECT_EQ(collector.recorded()[0].box, (PageRect{0, 91, 5, 102}));
  EXPECT_EQ(collector.recorded()[1].box, (PageRect{5, 91, 10, 102}));
}

// A ligature drawn as one character (U+FB03 "ffi") is three letters, each a
// third of the glyph's box; a full-width letter stays one character.
TEST(GlyphRun, ExpandsCompatibilityLigaturesIntoTheirLetters) {
  TextCollector collector;
  RunGlyph ffi{0, 100, 0, -10, 12, 100, U"\uFB03"};
  RunGlyph wide{12, 100, 0, -10, 22, 100, U"\uFF21"};
  std::vector<RunGlyph> run = {ffi, wide};
  collector.record_glyph_run(run);
  ASSERT_EQ(collector.recorded().size(), 4u);
  std::u32string codes;
  for (const PageGlyph& g : collector.recorded()) codes.push_back(g.code);
  EXPECT_EQ(codes, U"ffi\uFF21");
  EXPECT_EQ(collector.recorded()[0].box, (PageRect{0, 91, 4, 102}));
  EXPECT_EQ(collector.recorded()[2].box, (PageRect{8, 91, 12, 102}));
  // A query typed with the ligature finds the letters too.
  EXPECT_EQ(prepare_query(" O\uFB03ce "), U"office");
}

// A page our own engine printed: Chromium maps "ff", "fi", "fl" and "ffl" to
// U+FB00 to U+FB04, and every word holding one is still found, boxed
// where it is drawn.
TEST(PageText, FindsWordsChromiumDrewWithLigatures) {
  const std::string bytes =
      read_all(std::filesystem::path(KELVARIN_SOURCE_DIR) / "libs/browser-pdf/tests/data/chromium_ligatures.pdf");
  ASSERT_FALSE(bytes.empty());
  auto parsed = ParsedPdf::open(bytes_of(bytes));
  ASSERT_TRUE(parsed);
  auto glyphs = page_glyphs(*parsed, 0);
  for (std::string_view word : {"official", "file", "flow", "offline", "staff", "office", "the official file"}) {
    EXPECT_EQ(matches(glyphs, word), 1u) << word;
  }
  // The letters of "official" sit in one box on one line, left to right.
  auto boxes = find_text_boxes(glyphs, prepare_query("official"));
  auto of = find_text_boxes(glyphs, prepare_query("of"));
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_GE(of.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].left, of[0].left);
  EXPECT_GT(boxes[0].right - boxes[0].left, 2.5f * (of[0].right - of[0].left));
}

// Each render mode on a page of its own, the word once per page.
TEST(PageText, RecordsRenderModesOncePerRun) {
  TestPdf pdf;
  for (int mode = 0; mode <= 7; ++mode) pdf.pages.push_back({.content = text_at(72, 700, "needle", 12, mode)});
  auto parsed = ParsedPdf::open(bytes_of(make_pdf(pdf)));
  ASSERT_TRUE(parsed);
  // Fill-and-stroke (2, 6) paints the run twice; it is still one word.
  const std::size_t expected[8] = {1, 1, 1, 1, 1, 1, 1, 0};
  for (int mode = 0; mode <= 7; ++mode) {
    EXPECT_EQ(matches(page_glyphs(*parsed, static_cast<std::size_t>(mode)), "needle"), expected[mode])
        << "mode " << mode;
  }
}

TEST(PageText, PutsSpacesBetweenShownWordsAndReadsVisibleAnnotations) {
  TestPdf pdf;
  pdf.pages.push_back(
      {.content = text_at(72, 700, "alpha") + text_at(120, 700, "beta") + text_at(72, 680, "gamma delta"),
       .annots = {{.appearance = "BT /F1 12 Tf 2 10 Td (formvalue) Tj ET"},
                  {.rect = "72 500 272 530", .flags = 2, .appearance = "BT /F1 12 Tf 2 10 Td (hiddenvalue) Tj ET"}}});
  auto parsed = ParsedPdf::open(bytes_of(make_pdf(pdf)));
  ASSERT_TRUE(parsed);
  auto glyphs = page_glyphs(*parsed, 0);
  EXPECT_EQ(matches(glyphs, "alpha beta"), 1u);
  EXPECT_EQ(matches(glyphs, "gamma delta"), 1u);
  EXPECT_EQ(matches(glyphs, "gamma  delta"), 0u);  // the PDF's own space gets no second one
  EXPECT_EQ(matches(glyphs, "formvalue"), 1u);
  EXPECT_EQ(matches(glyphs, "hiddenvalue"), 0u);
}

// On a turned page the boxes sit where the rendered picture shows the word.
TEST(PageText, BoxesLineUpWithTheRenderOnATurnedPage) {
  TestPdf pdf;
  pdf.pages.push_back({.media_box = "0 0 612 792", .rotate = 90, .content = text_at(72, 700, "MMMM", 24)});
  auto parsed = ParsedPdf::open(bytes_of(make_pdf(pdf)));
  ASSERT_TRUE(parsed);
  auto rects = find_text_boxes(page_glyphs(*parsed, 0), prepare_query("mmmm"));
  ASSERT_EQ(rects.size(), 1u);
  PdfDocument doc(*parsed);
  auto image = render_page_rgba(doc, 0, 1.0f);
  ASSERT_TRUE(image);
  // Every dark pixel lies inside the rectangle.
  std::size_t dark = 0, outside = 0;
  for (std::size_t y = 0; y < image->height; ++y) {
    for (std::size_t x = 0; x < image->width; ++x) {
      if (image->pixels[(y * image->width + x) * 4] > 128) continue;
      ++dark;
      if (x + 1 < rects[0].left || x > rects[0].right + 1 || y + 1 < rects[0].top || y > rects[0].bottom + 1) ++outside;
    }
  }
  EXPECT_GT(dark, 100u);
  EXPECT_EQ(outside, 0u);
  // Turned clockwise, the line runs down the page.
  EXPECT_GT(rects[0].bottom - rects[0].top, rects[0].right - rects[0].left);
}

}  // namespace
}  // namespace kelvarin::pdf
