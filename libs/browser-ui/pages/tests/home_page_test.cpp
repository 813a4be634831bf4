// The home page: background values, the tint, the layout arithmetic, tile
// glyphs, the picture cache and what clicks push, on a real profile.
#include "kelvarin/ui/pages/home_page.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvarin/ui/pages/home_picture.h"
#include "kelvarin/ui/pages/wallpapers.h"
#include "support/page_fixture.h"

namespace kelvarin::ui {
namespace {

// Checks the home page from its parts up to the whole: parsing of background values, layout
// numbers, tile glyphs and the built-in pictures come first, then the drawn page with its clicks.
// The early tests call plain functions and need no profile. The page tests change the settings or
// files of a real profile, draw, and look at the controls, the pushed commands and the textures
// created. The background texture is kept in the UI state between frames, so the order of draws
// and setting changes matters there.
TEST(HomeBackground, ColourValues) {
  struct Case {
    std::string_view value;
    std::optional<ImU32> colour;
  };
  // The digits are read as one hexadecimal number of at most 32 bits, and its lowest 24 bits are
  // the colour, with full opacity. "aBc" is therefore 0x000ABC, or 0, 10, 188, and not a short
  // form with doubled digits. A leading plus is accepted; a minus, a space or a ninth digit that
  // overflows gives no colour.
  for (const Case c :
       {Case{"color:1f1147", IM_COL32(31, 17, 71, 255)}, Case{"color:FF1F1147", IM_COL32(31, 17, 71, 255)},
        Case{"color:+00ff00", IM_COL32(0, 255, 0, 255)}, Case{"color:aBc", IM_COL32(0, 10, 188, 255)},
        Case{"color:", std::nullopt}, Case{"color:+", std::nullopt}, Case{"color:-", std::nullopt},
        Case{"color:zz", std::nullopt}, Case{"color:100000000", std::nullopt}, Case{"color:-1f1147", std::nullopt},
        Case{"colour:1f1147", std::nullopt}, Case{"none", std::nullopt}, Case{"color: 1f1147", std::nullopt}}) {
    EXPECT_EQ(home_background_colour(c.value), c.colour) << c.value;
  }
}

TEST(HomeBackground, TintAlphasFollowTheClampedDim) {
  EXPECT_EQ(home_tint_alphas(0), std::make_pair(0, 0));
  // Dim is held between 0 and 1 and scales the pair 110 and 105, so 2.5 gives the same as 1. At
  // 0.5 the second value is 52.5 and comes out as 52.
  EXPECT_EQ(home_tint_alphas(1), std::make_pair(110, 105));
  EXPECT_EQ(home_tint_alphas(2.5f), std::make_pair(110, 105));
  EXPECT_EQ(home_tint_alphas(-1), std::make_pair(0, 0));
  EXPECT_EQ(home_tint_alphas(0.5f), std::make_pair(55, 52));
}

TEST(HomeLayout, SearchBoxTilesAndCardsOnNarrowAndWidePages) {
  // On a narrow page the widths follow the page, and on a wide one they stop at a limit: 650 for
  // the search box and 250 for a card.
  EXPECT_EQ(home_search_width(300), 280);
  EXPECT_EQ(home_search_width(1000), 650);
  EXPECT_EQ(home_card_width(300), (300 - 70) / 3.0f);
  EXPECT_EQ(home_card_width(1400), 250);
  // No shortcuts: the "Add shortcut" tile sits on the centre line.
  EXPECT_EQ(home_tile_row(1200, 600, 0).first_x, 600);
  // Eight shortcuts show six; the seven centres are symmetric around Cx.
  const TileRow eight = home_tile_row(1200, 600, 8);
  EXPECT_EQ(eight.pitch, 104);
  // Seven tiles span six steps of 104, or 624. Centred on 600, the first centre is at 288 and the
  // last at 912, each 312 away from the middle.
  EXPECT_FLOAT_EQ(eight.first_x + 6 * eight.pitch, 600 + (600 - eight.first_x));
  // Two shortcuts and the add tile share the narrow page, so the step shrinks to 228 / 3 = 76.
  EXPECT_FLOAT_EQ(home_tile_row(300, 150, 2).pitch, (300 - 72) / 3.0f);
}

TEST(HomeLayout, CoverShowsTheCentreOfAPictureWiderThanTheArea) {
  const CoverUv uv = cover_uv(1000, 500, 2000, 500);  // s = 1: half the width shows
  // At scale 1 the area shows 1000 of the picture's 2000 pixels, so a quarter is cut off on either
  // side. The heights are equal and nothing is cut there.
  EXPECT_FLOAT_EQ(uv.min.x, 0.25f);
  EXPECT_FLOAT_EQ(uv.max.x, 0.75f);
  EXPECT_FLOAT_EQ(uv.min.y, 0.0f);
  EXPECT_FLOAT_EQ(uv.max.y, 1.0f);
}

TEST(HomeTiles, GlyphsByExactName) {
  struct Case {
    std::string_view name, glyph;
    ImU32 colour;
  };
  // Known names match in exact case: "gmail" gets only its first letter in the accent colour. A
  // name that is empty or starts outside ASCII falls back to "K".
  for (const Case c : {Case{"Gmail", "M", IM_COL32(228, 72, 62, 255)}, Case{"gmail", "g", kAccent},
                       Case{"YouTube", "\xE2\x96\xB6", IM_COL32(244, 24, 30, 255)},
                       Case{"\xC3\x89t\xC3\xA9", "K", kAccent}, Case{"", "K", kAccent}, Case{"news", "n", kAccent}}) {
    const TileGlyph g = shortcut_glyph(c.name);
    EXPECT_EQ(g.glyph, c.glyph) << c.name;
    EXPECT_EQ(g.colour, c.colour) << c.name;
  }
  // The accented letter takes two bytes but is one character, so 28 characters are that letter and
  // 27 more, 29 bytes in all. Cutting by bytes would lose the last "a".
  std::string title = "\xC3\xA9";
  title.append(39, 'a');
  std::string cut = "\xC3\xA9";
  cut.append(27, 'a');
  EXPECT_EQ(first_characters(title, 28), cut);
}

TEST(Wallpapers, EighteenPicturesAtTheTableSizesAreLandscapesNotFlatFills) {
  ASSERT_EQ(wallpapers().size(), 18u);
  EXPECT_EQ(wallpapers()[0].id, "alpine-lake");
  for (const Wallpaper& w : wallpapers()) {
    // These views only look at the table's bytes as characters; nothing is copied.
    const std::string_view picture(reinterpret_cast<const char*>(w.picture.data()), w.picture.size());
    const std::string_view thumb(reinterpret_cast<const char*>(w.thumbnail.data()), w.thumbnail.size());
    const auto info = read_jpeg_info(picture);
    ASSERT_TRUE(info) << w.id;
    EXPECT_EQ(info->width, w.width) << w.id;
    EXPECT_EQ(info->height, w.height) << w.id;
    // The full pictures are progressive JPEGs, while the thumbnails below must not be.
    EXPECT_TRUE(info->progressive) << w.id;
    const auto tinfo = read_jpeg_info(thumb);
    ASSERT_TRUE(tinfo) << w.id;
    EXPECT_EQ(tinfo->width, 360u) << w.id;
    EXPECT_EQ(tinfo->height, w.thumbnail_height) << w.id;
    EXPECT_FALSE(tinfo->progressive) << w.id;
    // A scene, not a fill: brightness spreads widely, and the upper and
    // lower halves (sky; land or water) differ on average.
    auto pixels = decode_picture(thumb, PictureFormat::Jpeg);
    ASSERT_TRUE(pixels) << w.id;
    double sum = 0, squares = 0, upper = 0, lower = 0;
    // Four bytes make up one pixel.
    const std::size_t n = pixels->rgba.size() / 4;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = &pixels->rgba[i * 4];
      const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      sum += luma;
      squares += luma * luma;
      (i < n / 2 ? upper : lower) += luma;
    }
    const double mean = sum / n;
    // The spread is the root of the mean square minus the squared mean. A single flat colour would
    // give 0.
    EXPECT_GT(std::sqrt(squares / n - mean * mean), 15) << w.id;
    // Each half holds n / 2 pixels, so this is the gap between their averages: halves averaging
    // 150 and 120 would give 30.
    EXPECT_GT(std::abs(upper - lower) / (n / 2), 5) << w.id;
  }
}

// Both helpers draw the page over the same 1200 by 900 area, so what draw lays out is also what
// click finds.
class HomePage : public ::testing::Test {
 protected:
  testing::PageFixture page;
  std::vector<ui::UiCommand> draw(std::vector<InputEvent> events = {}) {
    return page.frame([&](ui::PageContext& p) { ui::draw_home_page(p, ImVec2(0, 0), ImVec2(1200, 900), 7); },
                      std::move(events));
  }
  bool click(std::string_view name, std::vector<ui::UiCommand>& out, std::size_t nth = 0) {
    return page.click([&](ui::PageContext& p) { ui::draw_home_page(p, ImVec2(0, 0), ImVec2(1200, 900), 7); }, name, nth,
                      out);
  }
};

TEST_F(HomePage, DecodesEachPictureOncePerSwitchAndReleasesTheOldTextureLater) {
  page.profile().settings.home_background = "pine-fog";
  draw();
  draw();
  // The second draw has to reuse the texture of the first.
  EXPECT_EQ(page.gui().textures().created_count(), 1u);
  ASSERT_TRUE(page.ui().home_background_texture);
  const ImTextureID pine = *page.ui().home_background_texture;
  EXPECT_EQ(page.ui().home_background_size.x, 1920);
  page.profile().settings.home_background = "alpine-lake";
  draw();
  EXPECT_EQ(page.gui().textures().created_count(), 2u);
  // The old texture is put in a queue at the switch, and the UI state already holds the new one.
  ASSERT_EQ(page.ui().textures_to_release.size(), 1u);
  EXPECT_EQ(page.ui().textures_to_release[0], pine);
  page.profile().settings.home_background = "color:1f1147";
  draw();
  // A plain colour needs no picture, so the kept texture is dropped from the state.
  EXPECT_FALSE(page.ui().home_background_texture);
}

TEST_F(HomePage, OwnPictureIsUsedOnlyAsAJpegWithinTheStoredBounds) {
  namespace fs = std::filesystem;
  const fs::path folder = *page.profile().folder;
  auto write_jpeg = [&](std::uint32_t w, std::uint32_t h) {
    RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 200)};
    auto jpeg = encode_baseline_jpeg(img, 88);
    ASSERT_TRUE(jpeg);
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before it is decoded. Each call replaces the previous picture.
    std::ofstream(folder / kHomePictureFile, std::ios::binary) << *jpeg;
  };
  write_jpeg(64, 32);
  EXPECT_TRUE(decode_home_background("custom", folder));
  // A width of 2561 is too large even though the picture is only 10 high.
  write_jpeg(2561, 10);
  EXPECT_FALSE(decode_home_background("custom", folder));
  // A PNG under the JPEG's name is not decoded.
  RgbaImage img{4, 4, std::vector<std::uint8_t>(64, 9)};
  std::ofstream(folder / kHomePictureFile, std::ios::binary | std::ios::trunc) << "\x89PNG\r\n\x1A\n garbage";
  EXPECT_FALSE(decode_home_background("custom", folder));
  // Without a profile folder there is nowhere to read an own picture from.
  EXPECT_FALSE(decode_home_background("custom", std::nullopt));
}

TEST_F(HomePage, TilesSearchAndRecentPushTheirNavigation) {
  ASSERT_TRUE(core::record_visit(page.profile().database, "https://news.example/", "News of the day"));
  page.profile().settings.auto_shortcut_icons = false;
  std::vector<ui::UiCommand> out;
  ASSERT_TRUE(click("Wikipedia", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<ui::command::Navigate>(out[0]).text, "https://www.wikipedia.org");
  page.ui().home_search_text = "otters";
  ASSERT_TRUE(click("Search", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<ui::command::Navigate>(out[0]).text, "otters");
  // The search text stays in the box after it has been sent.
  EXPECT_EQ(page.ui().home_search_text, "otters");
  ASSERT_TRUE(click("News of the day", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<ui::command::Navigate>(out[0]).text, "https://news.example/");
  ASSERT_TRUE(click("Add shortcut", out));
  // Adding a shortcut opens the editor through the UI state and asks nothing of the application.
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(page.ui().shortcut_editor.open);
}

TEST_F(HomePage, EightShortcutsShowSixTilesAndAddShortcut) {
  page.profile().settings.auto_shortcut_icons = false;
  auto& list = page.profile().settings.shortcuts;
  list.clear();
  const std::vector<std::string> names = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7"};
  for (const std::string& n : names) list.emplace_back(n, "https://" + n + ".example");
  draw();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(page.control(names[static_cast<std::size_t>(i)])) << i;
  // Six is the limit for shortcut tiles; the add tile comes on top of it and stays visible.
  EXPECT_FALSE(page.control("S6"));
  EXPECT_TRUE(page.control("Add shortcut"));
  page.profile().settings.home_show_shortcuts = false;
  draw();
  // Turning the shortcuts off takes the add tile away too.
  EXPECT_FALSE(page.control("Add shortcut"));
}

}  // namespace
}  // namespace kelvarin::ui
