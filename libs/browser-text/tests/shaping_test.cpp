#include "kelvarin/text/shaping.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace kelvarin::text {
namespace {

std::size_t covered_pixels(const CoverageImage& image) {
  return static_cast<std::size_t>(
      std::count_if(image.pixels.begin(), image.pixels.end(), [](auto p) { return p > 0; }));
}

TEST(ScriptClasses, CodePointsMapToTheirBlocks) {
  struct Case {
    char32_t c;
    ScriptClass cls;
  } cases[] = {
      {U'A', ScriptClass::Base},          {0x05FF, ScriptClass::Base},    {0x0600, ScriptClass::Arabic},
      {0x06FF, ScriptClass::Arabic},      {0x0700, ScriptClass::Base},    {0x0750, ScriptClass::Arabic},
      {0xFB50, ScriptClass::Arabic},      {0xFEFF, ScriptClass::Arabic},  {0x0900, ScriptClass::Devanagari},
      {0xA8E0, ScriptClass::Devanagari},  {0x0980, ScriptClass::Bengali}, {0x0A00, ScriptClass::Gurmukhi},
      {0x0A80, ScriptClass::Gujarati},    {0x0B00, ScriptClass::Oriya},   {0x0B80, ScriptClass::Tamil},
      {0x0C00, ScriptClass::Telugu},      {0x0C80, ScriptClass::Kannada}, {0x0D7F, ScriptClass::Malayalam},
      {0x0D80, ScriptClass::Base},        {0x1C50, ScriptClass::OlChiki}, {0xAAE0, ScriptClass::MeeteiMayek},
      {0xABFF, ScriptClass::MeeteiMayek}, {0x200D, ScriptClass::Base},
  };
  for (const auto& c : cases) EXPECT_EQ(script_class_of(c.c), c.cls) << std::hex << static_cast<unsigned>(c.c);
}

TEST(FaceList, AllThirteenFacesParseInClassOrder) {
  ASSERT_EQ(load_embedded_faces(), 13u);
  for (std::size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(static_cast<std::size_t>(face_metrics(i).script), i);
    EXPECT_EQ(face_metrics(i).units_per_em, 1000.0f);
  }
  EXPECT_EQ(face_metrics(0).ascender, 1069);
  EXPECT_EQ(face_metrics(0).descender, -293);
}

TEST(FaceList, CharactersPickTheirScriptFaceOrFallBack) {
  EXPECT_EQ(face_for_char(U'a'), 0u);
  EXPECT_EQ(face_for_char(U'क'), 1u);
  EXPECT_EQ(face_for_char(U'த'), 3u);
  EXPECT_EQ(face_for_char(U'س'), 10u);
  EXPECT_EQ(face_for_char(0x1C5A), 11u);
  EXPECT_EQ(face_for_char(0x0D80), 0u);
  // A code point of the Bengali block that the Bengali face lacks falls back to face 0.
  EXPECT_EQ(script_class_of(0x0984), ScriptClass::Bengali);
  EXPECT_EQ(face_for_char(0x0984), 0u);
  EXPECT_EQ(shape_run("\u0984", 20, false).glyphs.at(0).face, 0u);
}

// Noto Sans has no minus sign: "Zoom −" in Hindi and Urdu drew a box for
// it. A character neither its script's face nor the Latin one has comes
// from a face that has it.
TEST(FaceList, ACharacterNoChosenFaceHasComesFromOneThatHasIt) {
  const std::size_t minus = face_for_char(U'\u2212');
  EXPECT_NE(minus, 0u);
  EXPECT_EQ(face_for_char(U'+'), 0u);  // the Latin face first, when it has it
  for (const char* text : {"\u091C\u093C\u0942\u092E \u2212", "\u0632\u0648\u0645 \u2212"}) {
    const GlyphRun run = shape_run(text, 20, std::string_view(text).starts_with("\u0632"));
    ASSERT_FALSE(run.glyphs.empty()) << text;
    for (const ShapedGlyph& g : run.glyphs) EXPECT_NE(g.glyph, 0u) << text << " face " << g.face;
    EXPECT_TRUE(std::ranges::any_of(run.glyphs, [&](const ShapedGlyph& g) { return g.face == minus; })) << text;
  }
}

TEST(Detection, ComplexAndRightToLeft) {
  EXPECT_FALSE(needs_complex_shaping("Cancel, café ü"));
  EXPECT_TRUE(needs_complex_shaping("Save सहेजें"));
  EXPECT_TRUE(needs_complex_shaping("ᱥᱟᱱᱛᱟᱲᱤ"));
  struct Case {
    const char* text;
    bool rtl;
  } cases[] = {
      {"", false},    {"12345", false}, {"12 سلام", true}, {"hello سلام", false},
      {"اردو", true}, {"हिन्दी", false}, {"(!) ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_right_to_left(c.text), c.rtl) << c.text;
}

TEST(Shaping, DevanagariConjunctsAndArabicJoining) {
  // क + virama + ष forms one conjunct glyph.
  GlyphRun ksha = shape_run("क्ष", 20, false);
  EXPECT_EQ(ksha.glyphs.size(), 1u);
  EXPECT_GT(ksha.width, 0);
  // A joined Arabic letter takes a different glyph than the isolated one.
  GlyphRun isolated = shape_run("س", 20, true);
  GlyphRun joined = shape_run("سس", 20, true);
  ASSERT_EQ(isolated.glyphs.size(), 1u);
  ASSERT_EQ(joined.glyphs.size(), 2u);
  EXPECT_NE(joined.glyphs[0].glyph, isolated.glyphs[0].glyph);
  EXPECT_NE(joined.glyphs[1].glyph, isolated.glyphs[0].glyph);
  // Pen positions grow left to right and the width is the sum of advances.
  EXPECT_LT(joined.glyphs[0].x, joined.glyphs[1].x);
  EXPECT_NEAR(shape_run("ab", 20, false).width, shape_run("a", 20, false).width + shape_run("b", 20, false).width,
              0.01);
}

TEST(Shaping, ZeroWidthJoinerSplitsTheSegment) {
  GlyphRun run = shape_run("क\u200Dष", 20, false);
  ASSERT_GE(run.glyphs.size(), 3u);
  EXPECT_EQ(run.glyphs.front().face, 1u);
  EXPECT_EQ(run.glyphs[1].face, 0u);
  EXPECT_EQ(run.glyphs.back().face, 1u);
}

TEST(Layout, EmptyTextGivesOneEmptyLine) {
  for (std::optional<float> wrap : {std::optional<float>{}, std::optional<float>{50.0f}}) {
    ShapedLayout l = layout_shaped_text("", 14.7f, wrap);
    ASSERT_EQ(l.lines.size(), 1u);
    EXPECT_EQ(l.width, 0);
    EXPECT_EQ(l.height, l.line_height);
    CoverageImage img = rasterize_shaped_text(l, 14.7f);
    EXPECT_EQ(img.width, 4u);
    EXPECT_EQ(img.height, static_cast<std::uint32_t>(l.line_height) + 2);
    EXPECT_EQ(covered_pixels(img), 0u);
  }
}

TEST(Layout, MetricsOverTheFacesInUse) {
  ShapedLayout latin = layout_shaped_text("Cancel", 14.7f, {});
  EXPECT_NEAR(latin.ascent, 1069 * 14.7 / 1000, 1e-3);
  ShapedLayout hindi = layout_shaped_text("रद्द करें", 14.7f, {});
  FaceMetrics deva = face_metrics(1);
  float descent = std::max(293.0f, -deva.descender) * 14.7f / 1000;
  EXPECT_NEAR(hindi.ascent, std::max(1069.0f, deva.ascender) * 14.7f / 1000, 1e-3);
  EXPECT_EQ(hindi.line_height, std::ceil(hindi.ascent + descent) + 2);
  // With the reference metrics (896 / -408) this is 15.7143 + 5.9976 -> 24.
  if (deva.ascender == 896 && deva.descender == -408) { EXPECT_EQ(hindi.line_height, 24); }

  ShapedLayout fixed = hindi;
  fixed.lines.resize(1);
  fixed.width = 100.3f;
  fixed.height = fixed.line_height;
  CoverageImage img = rasterize_shaped_text(fixed, 14.7f);
  EXPECT_EQ(img.width, 105u);
  EXPECT_EQ(img.height, static_cast<std::uint32_t>(fixed.line_height) + 2);
}

TEST(Layout, WrappingAndParagraphs) {
  const float size = 16;
  float space = shape_run(" ", size, false).width;
  struct Case {
    const char* text;
    std::optional<float> wrap;
    std::size_t lines;
  } cases[] = {
      {"a\n\nb", {}, 3},          {"a\n\nb", 1000.0f, 2},          {"\na", 1000.0f, 2},
      {"one two three", 1.0f, 3}, {"  lead  trail  ", 1000.0f, 1}, {"a b", {}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(layout_shaped_text(c.text, size, c.wrap).lines.size(), c.lines) << c.text;

  ShapedLayout leading = layout_shaped_text("\na", size, 1000.0f);
  EXPECT_TRUE(leading.lines[0].glyphs.empty());
  EXPECT_EQ(leading.lines[1].glyphs.size(), 1u);

  float a = shape_run("a", size, false).width, b = shape_run("b", size, false).width;
  ShapedLayout gap = layout_shaped_text("a   b", size, 1000.0f);
  ASSERT_EQ(gap.lines.size(), 1u);
  EXPECT_NEAR(gap.lines[0].width, a + space + b, 1e-3);
  ShapedLayout raw = layout_shaped_text("a   b", size, {});
  EXPECT_NEAR(raw.lines[0].width, a + 3 * space + b, 1e-3);

  // A word wider than the limit stands alone and is never broken.
  ShapedLayout narrow = layout_shaped_text("Extraordinarily long", size, 10.0f);
  ASSERT_EQ(narrow.lines.size(), 2u);
  EXPECT_GT(narrow.lines[0].width, 10.0f);
  EXPECT_EQ(narrow.height, 2 * narrow.line_height);
  // Two words that fit exactly stay together; the limit is strictly exceeded to break.
  float ab = a + space + b;
  EXPECT_EQ(layout_shaped_text("a b", size, ab).lines.size(), 1u);
  EXPECT_EQ(layout_shaped_text("a b", size, ab - 0.01f).lines.size(), 2u);
}

TEST(Layout, RightToLeftReversesWordsAndRightAligns) {
  const float size = 18;
  ShapedLayout l = layout_shaped_text("سلام abc", size, 1000.0f);
  ASSERT_TRUE(l.right_to_left);
  ASSERT_EQ(l.lines.size(), 1u);
  const auto& glyphs = l.lines[0].glyphs;
  // The English word comes first (leftmost) and keeps its own order.
  ASSERT_GE(glyphs.size(), 4u);
  EXPECT_EQ(glyphs[0].face, 0u);
  EXPECT_LT(glyphs[0].x, glyphs[1].x);
  EXPECT_LT(glyphs[1].x, glyphs[2].x);
  EXPECT_EQ(glyphs.back().face, 10u);

  // A caller may set the direction: a text opening with a Latin name then
  // still reads from the right, the Arabic word left of the name.
  ShapedLayout named = layout_shaped_text("Kelvarin سلام", size, 1000.0f);
  ASSERT_FALSE(named.right_to_left);
  EXPECT_EQ(named.lines[0].glyphs.front().face, 0u);
  ShapedLayout forced = layout_shaped_text("Kelvarin سلام", size, 1000.0f, true);
  ASSERT_TRUE(forced.right_to_left);
  EXPECT_EQ(forced.lines[0].glyphs.front().face, 10u);
  EXPECT_EQ(forced.lines[0].glyphs.back().face, 0u);
  EXPECT_NEAR(forced.lines[0].width, named.lines[0].width, 1e-3);
  EXPECT_TRUE(contains_script("Kelvarin سلام", ScriptClass::Arabic));
  EXPECT_FALSE(contains_script("Kelvarin हिन्दी", ScriptClass::Arabic));

  ShapedLayout two = layout_shaped_text("سلام\nدنیا دنیا", size, {});
  CoverageImage img = rasterize_shaped_text(two, size);
  // The shorter first line ends at the same right edge: its leftmost columns stay empty.
  float shorter = two.lines[0].width;
  std::uint32_t empty_cols = static_cast<std::uint32_t>(two.width - shorter);
  std::size_t first_line_rows = static_cast<std::size_t>(two.line_height);
  std::size_t in_left_part = 0, in_right_part = 0;
  for (std::size_t y = 0; y < first_line_rows; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      (x < empty_cols ? in_left_part : in_right_part) += img.pixels[y * img.width + x] > 0;
  EXPECT_EQ(in_left_part, 0u);
  EXPECT_GT(in_right_part, 0u);
}

// "Kelvarin " and an Urdu word on one right-to-left line: the name reads
// first (rightmost) and the blank lies between it and the word, not after
// the name at the line's right end.
TEST(Shaping, BlanksAtTheEndsOfALatinRunReadWithTheParagraph) {
  const float size = 14;
  const GlyphRun blank = shape_run(" ", size, true);
  ASSERT_EQ(blank.glyphs.size(), 1u);
  const float space = blank.width;
  const float word = shape_run("\u06C1\u0648\u0645", size, true).width;
  ASSERT_GT(space, 0.0f);
  const GlyphRun run = shape_run("Kelvarin \u06C1\u0648\u0645", size, true);
  float latin_left = 1e9f;
  for (const ShapedGlyph& g : run.glyphs)
    if (g.face == 0u && g.glyph != blank.glyphs[0].glyph) latin_left = std::min(latin_left, g.x);
  EXPECT_NEAR(latin_left, word + space, 0.5f);
  EXPECT_NEAR(run.width, word + space + shape_run("Kelvarin", size, false).width, 0.5f);
}

TEST(Raster, ShapedScriptsDrawInkAndOverlapsKeepTheMaximum) {
  const char* labels[] = {"रद्द करें",  "বাতিল", "ரத்து", "రద్దు",  "રદ કરો", "ರದ್ದು",
                          "റദ്ദാക്കുക", "ਰੱਦ ਕਰੋ", "ବାତିଲ", "منسوخ", "ᱵᱟᱹᱰ",   "ꯀꯥꯟꯁꯦꯜ"};
  for (const char* label : labels) {
    ShapedLayout l = layout_shaped_text(label, 20, {});
    for (const auto& g : l.lines[0].glyphs) EXPECT_NE(g.glyph, 0) << label << " has a missing glyph";
    EXPECT_GT(covered_pixels(rasterize_shaped_text(l, 20)), 20u) << label;
  }

  ShapedLayout once = layout_shaped_text("o", 30, {});
  ShapedLayout twice = once;
  twice.lines[0].glyphs.push_back(twice.lines[0].glyphs[0]);
  EXPECT_EQ(rasterize_shaped_text(once, 30).pixels, rasterize_shaped_text(twice, 30).pixels);
}

}  // namespace
}  // namespace kelvarin::text
