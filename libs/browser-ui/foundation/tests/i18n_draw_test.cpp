#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/textures.h"
#include "support/headless.h"

namespace kelvarin::ui {
namespace {

std::string_view fixture(std::string_view code) {
  if (code == "hi") return "Cancel\tरद्द करें\nSearch\tखोजें\nLong\tयह एक लंबा वाक्य है जो लपेटा जाएगा\n";
  if (code == "ta") return "Cancel\tரத்து செய்\n";
  if (code == "ur") return "Cancel\tمنسوخ کریں\nSearch with Kelvarin\tKelvarin سے تلاش کریں\n";
  return {};
}

class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    set_catalogue_source(fixture);
    switch_catalogue("en");
    sweep_shaped_text_cache();
  }
  void TearDown() override {
    switch_catalogue("en");
    sweep_shaped_text_cache();
    set_catalogue_source(nullptr);
  }
  testing::Headless ui;
};

TEST(ShapedKeys, ProductsAreTruncatedAndSaturated) {
  ShapedTextKey k = make_shaped_text_key("x", 12.55f, 1.25f, 40.0f);
  EXPECT_EQ(k.size_tenths, 125u);
  EXPECT_EQ(k.ppp_hundredths, 125u);
  EXPECT_EQ(k.wrap_tenths, 401u);
  EXPECT_EQ(make_shaped_text_key("x", 12, 1, std::nullopt).wrap_tenths, 0u);
  EXPECT_EQ(make_shaped_text_key("x", -3, 1, -5.0f).size_tenths, 0u);
  EXPECT_EQ(make_shaped_text_key("x", 1e12f, 1, {}).size_tenths, std::numeric_limits<std::uint32_t>::max());
}

TEST(ShapedKeys, FormatMarksTakeTheArgumentsInOrder) {
  EXPECT_EQ(format_text("{} of {}", {"3", "7"}), "3 of 7");
  EXPECT_EQ(format_text("{} {} {}", {"a"}), "a {} {}");  // too few arguments leave the marks
  EXPECT_EQ(format_text("no marks", {"x"}), "no marks");
  EXPECT_EQ(format_text("{", {"x"}), "{");
}

TEST(ShapedKeys, SizeFactorByLanguage) {
  struct Case {
    const char* lang;
    float factor;
  } cases[] = {{"ta", 0.92f}, {"ml", 0.92f}, {"te", 1.0f},  {"kn", 1.0f},   {"or", 1.0f}, {"ur", 1.08f},
               {"ks", 1.08f}, {"sd", 1.08f}, {"hi", 1.05f}, {"kok", 1.05f}, {"", 1.05f},  {"mni", 1.05f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(shaped_size_factor(c.lang), c.factor) << c.lang;
}

TEST_F(Drawing, PixelSizeFollowsLanguageAndScale) {
  // Image height is ceil(line height) + 2 pixels, with the line height of
  // the layout at the scaled size; compare against the shaper directly.
  struct Case {
    const char* lang;
    float ppp;
    float pixel_size;
  } cases[] = {{"hi", 1.0f, 14.7f}, {"ta", 1.0f, 12.88f}, {"ur", 1.0f, 15.12f}, {"hi", 1.5f, 22.05f}};
  for (const auto& c : cases) {
    switch_catalogue(c.lang);
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(c.ppp, c.ppp);
    std::string t(translate("Cancel").view());
    ShapedTextImage img = shaped_text_image(t, 14);
    text::ShapedLayout layout = text::layout_shaped_text(t, c.pixel_size, {});
    EXPECT_NEAR(img.size.y * c.ppp, std::ceil(layout.height) + 2, 0.01) << c.lang << " " << c.ppp;
    EXPECT_NEAR(img.size.x * c.ppp, std::ceil(layout.width) + 4, 0.01) << c.lang << " " << c.ppp;
    const auto* tex = ui.textures().find(img.texture);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->name, "shaped-text");
    EXPECT_TRUE(tex->options.linear && tex->options.clamp);
    // White with the coverage as opacity, so the tint alone gives the colour.
    std::uint8_t most = 0;
    bool white = true;
    for (std::size_t i = 0; i < tex->rgba.size(); i += 4) {
      white = white && tex->rgba[i] == 255 && tex->rgba[i + 1] == 255 && tex->rgba[i + 2] == 255;
      most = std::max(most, tex->rgba[i + 3]);
    }
    EXPECT_TRUE(white) << c.lang;
    EXPECT_GT(most, 200) << c.lang;
    EXPECT_EQ(tex->rgba[3], 0) << "the padding corner is empty";
  }
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
}

TEST_F(Drawing, CacheReusesImagesAndSweepsIdleOnes) {
  switch_catalogue("hi");
  ShapedTextImage a = shaped_text_image("रद्द करें", 14);
  ShapedTextImage again = shaped_text_image("रद्द करें", 14);
  EXPECT_EQ(a.texture, again.texture);
  ShapedTextImage wrapped = shaped_text_image("रद्द करें", 14, 100.0f);
  EXPECT_NE(a.texture, wrapped.texture);
  EXPECT_EQ(shaped_cache_stats().entries, 2u);

  auto run_to = [&](std::uint64_t frame) {
    while (shaped_cache_stats().frame < frame) sweep_shaped_text_cache();
  };
  // An entry last used in frame 299 of a cycle survives the sweep at 600
  // (idle 301) and is dropped by the one at 900 (idle 601); its texture is
  // freed at the end of the frame after that.
  const std::uint64_t base = (shaped_cache_stats().frame / 300 + 1) * 300;
  run_to(base + 299);
  shaped_text_image("रद्द करें", 14);
  run_to(base + 601);
  EXPECT_NE(ui.textures().find(a.texture), nullptr);
  run_to(base + 900);
  EXPECT_EQ(shaped_cache_stats().entries, 0u);
  EXPECT_NE(ui.textures().find(a.texture), nullptr);
  run_to(base + 901);
  EXPECT_EQ(ui.textures().find(a.texture), nullptr);
  EXPECT_EQ(ui.textures().find(wrapped.texture), nullptr);
}

TEST_F(Drawing, OverflowAndLanguageChangeReleaseEverything) {
  switch_catalogue("hi");
  for (int i = 0; i < 1501; ++i) shaped_text_image("क " + std::to_string(i), 14);
  std::size_t live = ui.textures().live_count();
  sweep_shaped_text_cache();
  EXPECT_EQ(shaped_cache_stats().entries, 0u);
  EXPECT_EQ(ui.textures().live_count(), live);  // still drawable until the next frame ends
  sweep_shaped_text_cache();
  EXPECT_EQ(ui.textures().live_count(), live - 1501);

  shaped_text_image("रद्द करें", 14);
  switch_catalogue("ta");
  EXPECT_EQ(shaped_cache_stats().entries, 0u);
  EXPECT_EQ(shaped_cache_stats().pending_release, 1u);
  switch_catalogue("ta");  // no change: nothing happens
  EXPECT_EQ(shaped_cache_stats().pending_release, 1u);
}

// A window opened after another one has a texture store of its own whose
// handles start again from the first: images the old window left pending
// must not free the new window's textures, nor be drawn from its cache.
TEST(ShapedCache, ImagesOfAClosedWindowNeverTouchTheNextWindowsTextures) {
  set_catalogue_source(fixture);
  {
    testing::Headless first;
    switch_catalogue("hi");
    shaped_text_image("रद्द करें", 14);
    switch_catalogue("en");  // its image waits for the end of the frame
  }
  testing::Headless second;
  std::vector<std::uint8_t> pixel(4, 255);
  ImTextureID own = second.textures().create("own", 1, 1, pixel, PixelFormat::Rgba, {});
  sweep_shaped_text_cache();
  EXPECT_NE(second.textures().find(own), nullptr);
  switch_catalogue("hi");
  const std::size_t before = second.textures().created_count();
  shaped_text_image("रद्द करें", 14);
  EXPECT_EQ(second.textures().created_count(), before + 1);  // made anew in this store
  switch_catalogue("en");
  sweep_shaped_text_cache();
  set_catalogue_source(nullptr);
}

TEST_F(Drawing, RoadChoiceByLanguage) {
  ui.frame([] {});
  std::size_t before = ui.textures().created_count();
  // English: a Hindi text goes to the toolkit unshaped.
  ui.frame([] { paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(10, 10), {}, "हिन्दी", 14, IM_COL32_WHITE); });
  EXPECT_EQ(ui.textures().created_count(), before);
  // The language list shapes its native names whatever the language.
  ui.frame([] { shaped_text_image("हिन्दी", 14); });
  EXPECT_EQ(ui.textures().created_count(), before + 1);

  switch_catalogue("hi");
  std::pair<ImVec2, ImVec2> shaped, english;
  ui.frame([&] {
    shaped = paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(100, 50), {HAlign::Right, VAlign::Center},
                                   "Cancel", 14, IM_COL32_WHITE);
    english = paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(100, 50), {}, "Not in the catalogue", 14,
                                    IM_COL32_WHITE);
  });
  EXPECT_EQ(ui.textures().created_count(), before + 2);  // only the translated text was shaped
  EXPECT_FLOAT_EQ(shaped.second.x, 100);                 // right anchor
  EXPECT_FLOAT_EQ((shaped.first.y + shaped.second.y) / 2, 50);
  // Shaped images land on whole pixels, so they are sampled without blur.
  for (float ppp : {1.0f, 1.5f}) {
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(ppp, ppp);
    std::pair<ImVec2, ImVec2> placed;
    ui.frame([&] {
      placed = paint_translated_text(ImGui::GetWindowDrawList(), ImVec2(100.3f, 50.6f),
                                     {HAlign::Center, VAlign::Center}, "Cancel", 14, IM_COL32_WHITE);
    });
    EXPECT_FLOAT_EQ(placed.first.x * ppp, std::round(placed.first.x * ppp)) << ppp;
    EXPECT_FLOAT_EQ(placed.first.y * ppp, std::round(placed.first.y * ppp)) << ppp;
    EXPECT_NEAR((placed.first.x + placed.second.x) / 2, 100.3f, 0.5f / ppp) << ppp;
  }
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
  EXPECT_FLOAT_EQ(english.first.x, 100);

  // Widths: the shaped image with its padding, or the toolkit's measure.
  float w = translated_text_width("Cancel", 14);
  EXPECT_FLOAT_EQ(w, shaped_text_image("रद्द करें", 14).size.x);
  EXPECT_GT(translated_text_width("Not in the catalogue", 14), 50);
}

TEST_F(Drawing, LabelAllocationForRightToLeftAndWrapping) {
  switch_catalogue("ur");
  Response vertical, horizontal;
  ShapedTextImage image;
  ui.frame(
      [&] {
        vertical = translated_label(RichText{"Cancel", 14, std::nullopt});
        horizontal = translated_label(RichText{"Cancel", 14, std::nullopt}, true);
        image = shaped_text_image("منسوخ کریں", 14, 300.0f);
      },
      {}, 300);
  ASSERT_LT(image.size.x, 300);
  EXPECT_FLOAT_EQ(vertical.width(), 300);
  EXPECT_FLOAT_EQ(horizontal.width(), image.size.x);
  // The image sits at the right end of the vertical allocation.
  bool at_right = false;
  for (const ImDrawVert& v : ui.last_draw_list()->VtxBuffer)
    if (std::abs(v.pos.x - vertical.max.x) < 0.01f && v.uv.x == 1.0f) at_right = true;
  EXPECT_TRUE(at_right);

  // An Urdu text that opens with the product name still reads from the
  // right: right-aligned, and the name at the right end of its line.
  Response named;
  ui.frame([&] { named = translated_label(RichText{"Search with Kelvarin", 14, std::nullopt}); }, {}, 300);
  EXPECT_FLOAT_EQ(named.width(), 300);
  const ShapedTextImage named_image = shaped_text_image("Kelvarin سے تلاش کریں", 14, 300.0f);
  const auto* tex = ui.textures().find(named_image.texture);
  ASSERT_NE(tex, nullptr);
  // The image is the right-to-left layout of the text, not the left-to-right one.
  text::ShapedLayout ltr = text::layout_shaped_text("Kelvarin سے تلاش کریں", 14 * 1.08f, 300.0f);
  text::ShapedLayout rtl = text::layout_shaped_text("Kelvarin سے تلاش کریں", 14 * 1.08f, 300.0f, true);
  std::vector<std::uint8_t> alpha;
  for (std::size_t i = 3; i < tex->rgba.size(); i += 4) alpha.push_back(tex->rgba[i]);
  EXPECT_EQ(alpha, text::rasterize_shaped_text(rtl, 14 * 1.08f).pixels);
  EXPECT_NE(alpha, text::rasterize_shaped_text(ltr, 14 * 1.08f).pixels);

  // The toolkit's own labels wrap in a column too, and stay on one line in a row.
  switch_catalogue("en");
  Response column, row;
  const char* sentence = "Websites cannot read or set cookies that belong to other sites.";
  ui.frame(
      [&] {
        column = translated_label_str(sentence);
        row = translated_label(RichText{sentence, 12.5f, std::nullopt}, true);
      },
      {}, 150);
  EXPECT_LE(column.width(), 150);
  EXPECT_GE(column.height(), 2 * row.height());
  EXPECT_GT(row.width(), 150);

  // A narrow ui wraps at 40 points: the long Hindi sentence takes several lines.
  switch_catalogue("hi");
  Response narrow;
  ui.frame([&] { narrow = translated_label(RichText{"Long", 14, std::nullopt}); }, {}, 20);
  ShapedTextImage wrapped40 = shaped_text_image("यह एक लंबा वाक्य है जो लपेटा जाएगा", 14, 40.0f);
  EXPECT_FLOAT_EQ(narrow.height(), wrapped40.size.y);
  EXPECT_GT(narrow.height(), 3 * 20);
}

TEST_F(Drawing, LabelsInAColumnWrapWhereTheCallerSaid) {
  // A card's text column inside a wide window: the label keeps to the
  // column, in the toolkit's font and as a shaped image alike.
  for (const char* language : {"en", "hi"}) {
    switch_catalogue(language);
    Response in_column, free;
    ui.frame(
        [&] {
          ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 160);
          in_column = translated_label_str("Websites cannot read or set cookies that belong to other sites.");
          ImGui::PopTextWrapPos();
          free = translated_label_str("Websites cannot read or set cookies that belong to other sites.");
        },
        {}, 900);
    EXPECT_LE(in_column.width(), 160.5f) << language;
    EXPECT_GE(in_column.height(), 2 * free.height() - 1) << language;
  }
  switch_catalogue("en");
}

TEST_F(Drawing, HintsOfTextFields) {
  EXPECT_EQ(translated_hint("Search"), "Search");
  switch_catalogue("hi");
  EXPECT_EQ(translated_hint("Search"), "");
  EXPECT_EQ(translated_hint("Not translated"), "Not translated");
  std::size_t before = ui.textures().created_count();
  int painted_full = 0, painted_empty = 0;
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    int n0 = dl->VtxBuffer.Size;
    paint_shaped_hint(dl, ImVec2(0, 0), ImVec2(200, 30), false, "Search", 14);
    painted_full = dl->VtxBuffer.Size - n0;
    n0 = dl->VtxBuffer.Size;
    paint_shaped_hint(dl, ImVec2(0, 0), ImVec2(200, 30), true, "Search", 14);
    painted_empty = dl->VtxBuffer.Size - n0;
  });
  EXPECT_EQ(painted_full, 0);
  EXPECT_GT(painted_empty, 0);
  std::size_t hint_coloured = 0;
  for (const ImDrawVert& v : ui.last_draw_list()->VtxBuffer) hint_coloured += v.col == IM_COL32(140, 136, 170, 255);
  EXPECT_EQ(hint_coloured, static_cast<std::size_t>(painted_empty));
  EXPECT_EQ(ui.textures().created_count(), before + 1);
}

}  // namespace
}  // namespace kelvarin::ui
