/*
 * Checks how a shortcut gets its icon: the address gives a site key, the key gives a custom and an
 * automatic file name, and pictures are decoded, fitted to 96 x 96 RGBA and stored under those
 * names. Pictures come either from a file the user picks or from a site, where the page's links
 * are ranked and tried before /favicon.ico. The site tests run against a loopback server and
 * compare its request log with the exact order expected, so a change in ranking, redirects or
 * limits shows up even when the final picture is right. Stored icons live in a temporary folder
 * made afresh for each test, and an empty folder option stands for a private window.
 */
#include "kelvarin/core/shortcut_icons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kelvarin/base/hash.h"
#include "icon_images.h"
#include "kelvarin/testing/http_server.h"
#include "support/core_test_support.h"
#include "support/icon_fixtures.h"

namespace kelvarin::core {
namespace {

namespace fs = std::filesystem;
using kelvarin::testing::HttpTestServer;
using kelvarin::testing::TestRequest;
using kelvarin::testing::TestResponse;
using testing::Rgba;
using testing::solid;

// Red, green and blue differ within each colour, so a decoder that swaps two channels fails the
// exact comparisons.
constexpr Rgba kRed{220, 30, 40, 255};
constexpr Rgba kBlue{20, 60, 200, 255};

// Does no bounds check, so callers must know the size first. Rows follow each other without
// padding, four bytes a pixel: in a 96-wide picture (5, 90) starts at byte (90 * 96 + 5) * 4 =
// 34580. Widening y to size_t keeps the product from wrapping at 32 bits.
Rgba pixel(const RgbaPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = &p.pixels[(std::size_t{y} * p.width + x) * 4];
  return Rgba{px[0], px[1], px[2], px[3]};
}

// Alpha is compared like the colours, so a clear pixel does not pass for an opaque one at the
// small tolerances used here.
bool near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

::testing::AssertionResult is_solid_icon(const std::optional<RgbaPicture>& p, Rgba colour, int tolerance = 0) {
  if (!p) return ::testing::AssertionFailure() << "no picture";
  // Must come before the loop, since pixel() reads without checking: 96 x 96 needs 36864 bytes,
  // and a shorter buffer would be read past its end.
  if (p->width != 96 || p->height != 96 || p->pixels.size() != 96u * 96 * 4) {
    return ::testing::AssertionFailure() << "size " << p->width << "x" << p->height;
  }
  for (std::uint32_t y = 0; y < 96; ++y) {
    for (std::uint32_t x = 0; x < 96; ++x) {
      const Rgba got = pixel(*p, x, y);
      if (!near(got, colour, tolerance)) {
        // Stops at the first wrong pixel. The casts to int make the channels print as numbers
        // instead of characters.
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(got.r) << " " << int(got.g)
                                             << " " << int(got.b) << " " << int(got.a);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- names and paths ------------------------------------------------------

TEST(ShortcutIconPaths, OnePairOfFilesPerSite) {
  // The folder option passes straight through: no profile folder gives no icon folder, and the
  // later calls accept that empty option too.
  const std::optional<fs::path> folder = shortcut_icons_folder(fs::path("/data/Default"));
  ASSERT_EQ(folder, fs::path("/data/Default/shortcut-icons"));
  EXPECT_EQ(shortcut_icons_folder(std::nullopt), std::nullopt);

  // Dereferences the path, so it works only because folder is set above.
  auto name = [&](std::string_view address, bool custom) {
    return shortcut_icon_path(folder, address, custom)->filename().string();
  };
  // Path, query, letter case of the host and the scheme's default port do not count, so both
  // addresses share one file.
  EXPECT_EQ(name("https://news.test/a?x=1", false), name("https://NEWS.test:443/other", false));
  // Scheme and a non-default port do count: the http site and port 8443 get files of their own.
  EXPECT_NE(name("https://news.test/", false), name("http://news.test/", false));
  EXPECT_NE(name("https://news.test/", false), name("https://news.test:8443/", false));
  // The hashed key is scheme and host without the trailing slash. Custom and automatic icons share
  // the hash and differ only in the prefix, so one site can hold both at once.
  EXPECT_EQ(name("https://news.test/", true), "custom." + base::fnv1a64_hex("https://news.test") + ".png");
  EXPECT_EQ(name("https://news.test/", false), "auto." + base::fnv1a64_hex("https://news.test") + ".png");
  // Without a site key the whole address (lower-cased) is the key.
  EXPECT_EQ(name("abc", true), "custom.e71fa2190541574b.png");
  EXPECT_EQ(name("ABC", true), "custom.e71fa2190541574b.png");
  EXPECT_EQ(name("", false), "auto.cbf29ce484222325.png");
  EXPECT_EQ(shortcut_icon_path(std::nullopt, "https://news.test/", true), std::nullopt);
  EXPECT_FALSE(has_custom_icon(std::nullopt, "https://news.test/"));
}

// The name must match a whole attribute, so data-rel is not rel and hreflang is not href. Letter
// case of names is ignored, while values keep theirs. Unquoted values end at a blank or at the
// closing bracket, and entities come back undecoded. An unclosed quote or an empty unquoted value
// counts as no attribute, and the wide blank U+3000 is skipped like a space.
TEST(TagAttribute, Values) {
  const struct {
    const char* tag;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {R"(<link rel="icon" href="/a.png">)", "href", "/a.png"},
      {R"(<LINK REL='Shortcut Icon' HREF='/b.ico')", "rel", "Shortcut Icon"},
      {"<link rel = \t icon href=x>", "rel", "icon"},
      {"<link href=/c.png sizes=32x32", "href", "/c.png"},
      {"<link href=/c.png>rest", "href", "/c.png"},
      {"<link data-rel=\"x\" rel=\"icon\"", "rel", "icon"},
      {"<link data-rel=\"x\"", "rel", std::nullopt},
      {"<link hreflang=\"en\" href=\"/d.png\"", "href", "/d.png"},
      {"<link hreflang=\"en\"", "href", std::nullopt},
      {"<link href=\"/unclosed", "href", std::nullopt},
      {"<link href=", "href", std::nullopt},
      {"<link href= ", "href", std::nullopt},
      {"<link href=&quot;x&amp;", "href", "&quot;x&amp;"},
      {"<link href=\u3000\"/wide\"", "href", "/wide"},
      {"<link rel=icon", "sizes", std::nullopt},
      {"rel=icon", "rel", "icon"},
  };
  // The text passed in may lack its closing bracket or even the tag name, as several rows do, so
  // the parser may not rely on either.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(tag_attribute(c.tag, c.name), c.value);
  }
}

// ---- fitting ----------------------------------------------------------------

TEST(FitIcon, ScalesCentresAndKeepsColours) {
  // 100 x 30 becomes 96 x 29 at (0, 33), with transparent bands.
  const RgbaPicture wide = fit_icon(solid(100, 30, kRed));
  ASSERT_EQ(wide.width, 96u);
  for (std::uint32_t y = 0; y < 96; ++y) {
    // The scale is 96 / 100, so 30 rows become 28.8, rounded to 29. The space above is (96 - 29) /
    // 2 = 33.5, cut to 33, and 33 + 29 = 62 is the first clear row below.
    const bool inside = y >= 33 && y < 62;
    SCOPED_TRACE(y);
    // Tolerance 0 also demands zero colour in the clear bands. Columns 0 and 95 show that the
    // picture fills the full width.
    EXPECT_TRUE(near(pixel(wide, 0, y), inside ? kRed : Rgba{0, 0, 0, 0}, 0));
    EXPECT_TRUE(near(pixel(wide, 95, y), inside ? kRed : Rgba{0, 0, 0, 0}, 0));
  }

  EXPECT_TRUE(is_solid_icon(fit_icon(solid(1, 1, kBlue)), kBlue)) << "one pixel becomes a block of its colour";
  // Growing sixfold and shrinking from 300 must both leave a flat colour exact, which holds only
  // if the filter weights add up to one, also where the window meets the border.
  EXPECT_TRUE(is_solid_icon(fit_icon(solid(16, 16, kRed)), kRed));
  EXPECT_TRUE(is_solid_icon(fit_icon(solid(300, 300, kBlue)), kBlue));

  // Half-transparent pixels come back at most one step lower.
  const RgbaPicture faint = fit_icon(solid(96, 96, Rgba{200, 100, 50, 128}));
  const Rgba got = pixel(faint, 40, 40);
  EXPECT_TRUE(got.r >= 199 && got.g >= 99 && got.b >= 49 && got.a >= 127) << int(got.r) << " " << int(got.a);

  // The same size is copied unchanged.
  RgbaPicture exact = solid(96, 96, kRed);
  // Changes the green of pixel 5000, which is column 8 of row 52. A single odd pixel would be
  // smeared by resampling, so equality proves a plain copy.
  exact.pixels[4 * 5000 + 1] = 77;
  EXPECT_EQ(fit_icon(exact), exact);
}

TEST(FitIcon, PicturesWithoutUsablePixelsGiveAnEmptyCanvas) {
  RgbaPicture short_rows = solid(4, 4, kRed);
  // 63 bytes where 4 x 4 pixels need 64, so the length has to be compared with the declared size
  // before pixels are read.
  short_rows.pixels.resize(4 * 4 * 4 - 1);
  const struct {
    const char* name;
    RgbaPicture picture;
  } cases[] = {
      {"no size at all", RgbaPicture{}},
      {"no width", RgbaPicture{0, 10, {}}},
      {"no height, stray pixels", RgbaPicture{10, 0, std::vector<std::uint8_t>(40, 255)}},
      {"fewer pixels than the size says", short_rows},
      {"a size with no pixels behind it", RgbaPicture{5000, 5000, {}}},
  };
  // The result is still a full 96 x 96 canvas, all zero, so callers need no separate case for bad
  // input. The 5000 x 5000 row would need 100,000,000 bytes and has none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(is_solid_icon(fit_icon(c.picture), Rgba{0, 0, 0, 0}));
  }
}

TEST(FitIcon, LanczosHalvingAveragesPairsAndKeepsEdgesSharp) {
  // Columns alternating 0 and 200: every output pixel weighs a symmetric
  // window, so halving gives exactly the mean.
  RgbaPicture stripes = solid(192, 192, Rgba{0, 0, 0, 255});
  for (std::uint32_t y = 0; y < 192; ++y) {
    // Touches only the red byte of the odd columns; alpha stays 255, so transparency cannot affect
    // the mean.
    for (std::uint32_t x = 1; x < 192; x += 2) stripes.pixels[(y * 192 + x) * 4] = 200;
  }
  const RgbaPicture halved = fit_icon(stripes);
  // These columns stay at least three away from the sides, where a window cut off by the border
  // would no longer be symmetric and the mean would not be exactly 100.
  for (std::uint32_t x : {3u, 17u, 50u, 92u}) EXPECT_EQ(pixel(halved, x, 48).r, 100) << x;

  // A hard edge between two halves: the filter overshoots (clamped) but
  // stays sharp, unlike a box or bilinear blur spreading over many pixels.
  RgbaPicture edge = solid(192, 192, Rgba{0, 0, 0, 255});
  for (std::uint32_t y = 0; y < 192; ++y) {
    // The step at source column 96 falls between output columns 47 and 48 after halving.
    for (std::uint32_t x = 96; x < 192; ++x) edge.pixels[(y * 192 + x) * 4] = 255;
  }
  const RgbaPicture fitted = fit_icon(edge);
  // Only a few columns around the step may hold in-between values: column 45 must already be dark
  // and column 50 already bright. Overshoot past 0 or 255 has to be clamped, since wrapping in a
  // byte would turn dark into bright.
  EXPECT_LE(pixel(fitted, 45, 10).r, 2);
  EXPECT_GE(pixel(fitted, 50, 10).r, 253);
  EXPECT_GT(pixel(fitted, 48, 10).r, pixel(fitted, 47, 10).r);
}

// A 16 x 16 PNG of about 100 KB whose data inflates to 100 MiB.
const std::string& png_bomb() {
  // Built on first use and kept until the program ends, so the tests that need it share one copy
  // and the returned reference stays valid.
  static const std::string bytes = testing::png_with_raw_zeros(16, 16, false, 100ull << 20);
  return bytes;
}

// ---- custom icons -----------------------------------------------------------

class CustomIconTest : public ::testing::Test {
 protected:
  // Puts source pictures directly in the temporary directory, apart from folder_, so a picked file
  // is never mistaken for a stored icon.
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_.path() / name;
    testing::write_text(p, bytes);
    return p;
  }
  // Must be declared before folder_, whose initializer calls dir_.path(); members are built in the
  // order they are declared.
  testing::TempDir dir_;
  // Only a path: the fixture does not create it, so the first save has to make both missing
  // levels.
  const std::optional<fs::path> folder_ = dir_.path() / "profile" / "shortcut-icons";
};

TEST_F(CustomIconTest, EveryFormatByItsExtension) {
  const RgbaPicture red = solid(32, 32, kRed);
  RgbaPicture masked_source = solid(32, 32, kBlue);
  const struct {
    const char* file;
    std::string bytes;
    // JPEG is lossy, so its rows allow six steps per channel; the others must come back exact.
    int tolerance;
  } cases[] = {
      {"a.png", testing::png_bytes(red), 0},
      {"b.JPG", testing::jpeg_bytes(red), 6},
      {"c.jpeg", testing::jpeg_bytes(red), 6},
      {"d.gif", testing::gif_bytes(32, 32, kRed), 0},
      {"e.WebP", testing::webp_bytes(red), 0},
      {"f.bmp", testing::bmp_bytes(red), 0},
      {"g.ico", testing::ico_bytes({{32, 32, 32, testing::png_bytes(red)}}), 0},
      {"h.ico", testing::ico_bytes({{32, 32, 24, testing::dib_bytes(red, 24, {})}}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each row gets a site of its own, so has_custom_icon cannot be satisfied by an icon an
    // earlier row stored.
    const std::string address = std::string("https://") + c.file + ".test/";
    auto saved = save_custom_icon(folder_, address, write(c.file, c.bytes));
    ASSERT_TRUE(saved) << saved.error();
    // The sources are 32 x 32, so this also shows that saving returns the fitted picture and not
    // the decoded one.
    EXPECT_TRUE(is_solid_icon(*saved, kRed, c.tolerance));
    EXPECT_TRUE(has_custom_icon(folder_, address));
    // Loaded back from its file, without any network.
    EXPECT_EQ(fetch_shortcut_icon(folder_, address, false), *saved);
  }
}

TEST_F(CustomIconTest, RefusedFiles) {
  const std::string png = testing::png_bytes(solid(20, 20, kRed));
  std::string at_limit = png;
  // The limit itself is allowed, and bytes after the end of the PNG do not spoil decoding, so this
  // file must be accepted.
  at_limit.resize(kMaxCustomIconFileBytes, '\0');  // trailing bytes after the PNG's end
  std::string over_limit = at_limit + '\0';
  // An ICO starts with a 6-byte header and 16 bytes for each entry. The one cut at 40 bytes
  // therefore keeps its directory but at most 18 bytes of its picture, so the failure comes from
  // the entry's data.
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: the file does not exist
    const char* file;
    // None means the file must be accepted.
    std::optional<std::string> error;
  } cases[] = {
      {"exactly 8 MiB", at_limit, "big.png", std::nullopt},
      {"one byte more", over_limit, "bigger.png", "That image is too large (8 MB at most)."},
      {"missing file", std::nullopt, "gone.png", "Could not read that file."},
      {"a JPEG named .png", testing::jpeg_bytes(solid(20, 20, kRed)), "photo.png",
       "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
      {"no known extension", png, "icon.txt", "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
      {"no extension", png, "icon", "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
      {"damaged content", png.substr(0, png.size() / 2), "cut.png",
       "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
      {"an ICO with its entry cut off", testing::ico_bytes({{32, 32, 32, png}}).substr(0, 40), "cut.ico",
       "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
      {"a tiny GIF declaring 65535 x 65535", testing::gif_bytes(1, 1, kRed, 65535, 65535), "huge.gif",
       "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
      {"a tiny PNG declaring 100000 x 100000", testing::png_header_only(100000, 100000), "huge.png",
       "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
      {"a 16 x 16 PNG whose data inflates to 100 MiB", png_bomb(), "bomb.png",
       "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
      {"that PNG inside an ICO", testing::ico_bytes({{16, 16, 32, png_bomb()}}), "bomb.ico",
       "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
      {"an ICO bitmap declaring 60000 x 60000",
       testing::ico_bytes({{0, 0, 32,
                            [] {
                              // A 1 x 1 bitmap whose header is then altered, so it declares a huge
                              // size with almost no data behind it.
                              std::string dib = testing::dib_bytes(solid(1, 1, kRed), 32, {});
                              // Width is the little-endian number at byte 4 and height the one at
                              // byte 8. 60 EA gives 0xEA60 = 60000, and C0 D4 01 gives 0x1D4C0 =
                              // 120000, twice the picture's height because an ICO bitmap counts
                              // its colour rows and its mask rows together.
                              dib[4] = '\x60', dib[5] = '\xEA', dib[8] = '\xC0', dib[9] = '\xD4', dib[10] = '\x01';
                              return dib;
                            }()}}),
       "huge.ico", "That file is not a supported image (PNG, JPEG, GIF, WebP, ICO or BMP)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without bytes names a path that was not written, which makes the missing file.
    const fs::path file = c.bytes ? write(c.file, *c.bytes) : dir_.path() / c.file;
    // File names differ from row to row, so each refused picture is checked against a site that
    // has no icon yet.
    const std::string address = std::string("https://") + c.file + ".test/";
    auto saved = save_custom_icon(folder_, address, file);
    if (c.error) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), *c.error);
      EXPECT_FALSE(has_custom_icon(folder_, address)) << "nothing is written for a refused picture";
    } else {
      ASSERT_TRUE(saved) << saved.error();
    }
  }
  // The picture itself is good, so the missing folder is the only reason to refuse.
  EXPECT_EQ(save_custom_icon(std::nullopt, "https://a.test/", write("p.png", png)).error(),
            "Icons cannot be saved in a private window.");
}

TEST_F(CustomIconTest, FolderAndWriteFailures) {
  const fs::path picture = write("p.png", testing::png_bytes(solid(20, 20, kRed)));
  // A regular file in the middle of the path makes creating the folder below it fail.
  write("blocker", "a file where the folder should be");
  auto no_folder = save_custom_icon(dir_.path() / "blocker" / "shortcut-icons", "https://a.test/", picture);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Could not create the icon folder.");

  // Creates folder_ on the way, so the folder step succeeds and the failure comes only from
  // writing, since a file cannot take the place of a directory.
  fs::create_directories(*shortcut_icon_path(folder_, "https://a.test/", true));  // a folder in the file's place
  auto not_saved = save_custom_icon(folder_, "https://a.test/", picture);
  ASSERT_FALSE(not_saved);
  EXPECT_EQ(not_saved.error(), "Could not save the icon.");
}

TEST_F(CustomIconTest, IcoEntriesAndTransparency) {
  // The largest entry is used, whatever its place in the file.
  const std::string two = testing::ico_bytes({
      {16, 16, 32, testing::dib_bytes(solid(16, 16, kBlue), 32, {})},
      {48, 48, 32, testing::png_bytes(solid(48, 48, kRed))},
      {32, 32, 32, testing::dib_bytes(solid(32, 32, kBlue), 32, {})},
  });
  // Only the 48 x 48 entry is red, and it sits in the middle, so taking the first or the last
  // entry would give blue.
  EXPECT_TRUE(is_solid_icon(*save_custom_icon(folder_, "https://two.test/", write("two.ico", two)), kRed));
  // Among entries of the largest size, the deepest colour wins.
  const std::string depths = testing::ico_bytes({
      {32, 32, 8, testing::dib_bytes(solid(32, 32, kBlue), 24, {})},
      {32, 32, 32, testing::png_bytes(solid(32, 32, kRed))},
      {32, 32, 24, testing::dib_bytes(solid(32, 32, kBlue), 24, {})},
  });
  // All three are 32 x 32 and only the 32-bit one is red, again in the middle, so size and
  // position cannot decide.
  EXPECT_TRUE(is_solid_icon(*save_custom_icon(folder_, "https://depth.test/", write("depth.ico", depths)), kRed));

  // 24-bit bitmaps take their transparency from the mask; 32-bit ones from
  // their alpha (the mask is then ignored). The masked part is the top
  // left quarter, which also shows that rows are not upside down.
  std::vector<std::pair<int, int>> quarter;
  // Collects the 64 positions of the top left 8 x 8 pixels.
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) quarter.emplace_back(x, y);
  }
  const auto masked = save_custom_icon(
      folder_, "https://mask.test/",
      write("mask.ico", testing::ico_bytes({{16, 16, 24, testing::dib_bytes(solid(16, 16, kRed), 24, quarter)}})));
  ASSERT_TRUE(masked);
  // 16 pixels grow sixfold, so the clear quarter covers output rows and columns 0 to 47. (5, 5)
  // comes from source pixel (0, 0), (5, 90) from (0, 15) and (90, 5) from (15, 0). With rows
  // upside down the clear part would show at (5, 90) instead.
  EXPECT_EQ(pixel(*masked, 5, 5).a, 0);
  EXPECT_TRUE(near(pixel(*masked, 5, 90), kRed, 0));
  EXPECT_TRUE(near(pixel(*masked, 90, 5), kRed, 0));

  RgbaPicture top_clear = solid(16, 16, kRed);
  // 16 * 4 = 64 pixels; byte 3 of each is its alpha. After fitting, the four clear rows cover
  // output rows 0 to 23.
  for (std::uint32_t i = 0; i < 16 * 4; ++i) top_clear.pixels[i * 4 + 3] = 0;  // the top four rows
  const auto alpha = save_custom_icon(
      folder_, "https://alpha.test/",
      write("alpha.ico", testing::ico_bytes({{16, 16, 32, testing::dib_bytes(top_clear, 32, quarter)}})));
  ASSERT_TRUE(alpha);
  // Comes from source pixel (8, 0), outside the masked quarter, so only the alpha can have cleared
  // it.
  EXPECT_EQ(pixel(*alpha, 50, 5).a, 0);
  EXPECT_EQ(pixel(*alpha, 5, 90).a, 255);
  // Comes from source pixel (0, 6), inside the masked quarter but below the four clear rows, so
  // applying the mask would make it transparent.
  EXPECT_EQ(pixel(*alpha, 5, 40).a, 255) << "the mask does not count";
}

TEST(IconDecoding, PngDataMayInflateOnlyToWhatItsHeaderDeclares) {
  // 16 x 16 RGBA rows are 1 + 64 bytes; the seven Adam7 passes need 1054.
  const struct {
    const char* name;
    bool interlaced;
    // Length after inflating, filter bytes included. Plain rows need 16 * 65 = 1040. The Adam7
    // passes need 18 + 18 + 34 + 68 + 132 + 264 + 520 = 1054: the same 1024 pixel bytes, but 30
    // shorter rows with a filter byte each.
    std::uint64_t raw_bytes;
    bool decodes;
  } cases[] = {
      {"exact", false, 16 * 65, true},         {"one byte more", false, 16 * 65 + 1, false},
      {"interlaced, exact", true, 1054, true}, {"interlaced, one byte more", true, 1055, false},
      {"100 MiB", false, 100ull << 20, false},
  };
  // The exact rows decode under these same limits, so only the surplus raw bytes can cause the
  // refusals.
  const detail::ImageLimits limits{4096, 4096 * 4096};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 100 MiB row takes the shared picture instead of building it again; the shift binds
    // tighter than the comparison, so the whole size is compared.
    const std::string png =
        c.raw_bytes == 100ull << 20 ? png_bomb() : testing::png_with_raw_zeros(16, 16, c.interlaced, c.raw_bytes);
    auto picture = detail::decode_image(png, detail::ImageFormat::Png, limits);
    ASSERT_EQ(picture.has_value(), c.decodes);
    if (picture) {
      // decode_image keeps the picture's own size; fitting to 96 x 96 is a separate step. Zero raw
      // bytes mean filter type 0 and clear black pixels, hence the all-zero result.
      EXPECT_EQ(picture->width, 16u);
      EXPECT_EQ(picture->pixels, std::vector<std::uint8_t>(16 * 16 * 4, 0));
    }
  }
}

TEST(IconDecoding, EveryCutOfAFileFailsCleanly) {
  // Two entries of different kinds, a masked bitmap and a PNG, so the cuts fall in the directory
  // as well as in both sorts of data.
  const std::string ico = testing::ico_bytes({
      {16, 16, 24, testing::dib_bytes(solid(16, 16, kRed), 24, {{0, 0}})},
      {20, 20, 32, testing::png_bytes(solid(20, 20, kBlue))},
  });
  const struct {
    std::string bytes;
    detail::ImageFormat format;
  } files[] = {
      {ico, detail::ImageFormat::Ico},
      {testing::gif_bytes(16, 16, kRed), detail::ImageFormat::Gif},
      {testing::webp_bytes(solid(16, 16, kRed)), detail::ImageFormat::WebP},
      {testing::bmp_bytes(solid(16, 16, kRed)), detail::ImageFormat::Bmp},
  };
  const detail::ImageLimits limits{4096, 4096 * 4096};
  for (const auto& f : files) {
    SCOPED_TRACE(static_cast<int>(f.format));
    // The whole file must decode first, otherwise the cuts below would prove nothing.
    ASSERT_TRUE(detail::decode_image(f.bytes, f.format, limits));
    // Starts at 0, so empty input is covered, and ends one byte short of the whole file.
    for (std::size_t n = 0; n < f.bytes.size(); ++n) {
      auto cut = detail::decode_image(std::string_view(f.bytes).substr(0, n), f.format, limits);
      // A cut may still decode, for instance when the picture used lies before it. What must then
      // hold is that the pixel buffer matches the returned size.
      if (cut) { EXPECT_EQ(cut->pixels.size(), std::size_t{cut->width} * cut->height * 4); }
    }
  }
}

TEST_F(CustomIconTest, StoredIconsTakePrecedenceAndReset) {
  const std::string address = "https://shop.test/cart";
  // Saved under one page of the site and looked up under another, which works because both give
  // the same site key.
  ASSERT_TRUE(
      save_custom_icon(folder_, "https://shop.test/other", write("red.png", testing::png_bytes(solid(40, 40, kRed)))));
  EXPECT_TRUE(has_custom_icon(folder_, address)) << "all shortcuts of a site share the icon";
  // A damaged automatic file is passed over; the custom one wins anyway.
  testing::write_text(*shortcut_icon_path(folder_, address, false), "not a picture");
  EXPECT_TRUE(is_solid_icon(fetch_shortcut_icon(folder_, address, false), kRed));
  // Removes both files of the site, the custom and the automatic one, as the two checks below
  // show.
  remove_shortcut_icons(folder_, address);
  EXPECT_FALSE(fs::exists(*shortcut_icon_path(folder_, address, true)));
  EXPECT_FALSE(fs::exists(*shortcut_icon_path(folder_, address, false)));
  // With automatic icons off and both files gone there is nothing to load, so the result is empty
  // and no request goes out.
  EXPECT_EQ(fetch_shortcut_icon(folder_, address, false), std::nullopt);
  remove_shortcut_icons(folder_, address);  // nothing left: no error
  remove_shortcut_icons(std::nullopt, address);
}

// ---- fetching from a site ---------------------------------------------------

// A site on loopback serving fixed paths; everything else is 404.
class IconSite {
 public:
  // The handler captures this, so an IconSite must stay where it was built. Routes match the
  // request target exactly, query included, and several tests rely on the 404 for whatever is not
  // listed.
  explicit IconSite(std::map<std::string, TestResponse> routes)
      : routes_(std::move(routes)), server_([this](const TestRequest& r) {
          auto it = routes_.find(r.target);
          return it == routes_.end() ? TestResponse{.status = 404, .body = "missing"} : it->second;
        }) {}
  std::string url(std::string_view path = "/") const { return server_.base_url() + std::string(path); }
  // Targets in the order the server received them. Each redirect step is a request of its own and
  // appears too.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }
  std::vector<TestRequest> requests() const { return server_.requests(); }

 private:
  // Must stay above server_, whose handler reads it: it is then built before the server starts and
  // destroyed only after the server is gone.
  std::map<std::string, TestResponse> routes_;
  HttpTestServer server_;
};

TestResponse html(std::string body) {
  return TestResponse{.headers = {{"Content-Type", "text/html"}}, .body = std::move(body)};
}
// One made-up type for all formats, so no test can pass because the header happened to name the
// right one.
TestResponse image(std::string body) {
  return TestResponse{.headers = {{"Content-Type", "image/x-any"}}, .body = std::move(body)};
}

TEST(FetchSiteIcon, BestListedIconFirst) {
  IconSite site({
      {"/", html(R"page(<!doctype html><html><head>
            <link rel="stylesheet" href="/style.css">
            <link rel="icon" type="image/svg+xml" href="/logo.SVG?v=3">
            <link data-rel="icon" href="/not-a-rel.png">
            <link rel="icon" sizes="32x32" href="/icon-32.png">
            <LINK REL="apple-touch-icon" SIZES="180x180" HREF="apple.png">
            <link rel="shortcut icon" href="javascript:alert(1)">
            </head><body>Shop</body></html>)page")},
      {"/apple.png", image("broken bytes")},
      {"/icon-32.png", image(testing::png_bytes(solid(32, 32, kBlue)))},
      {"/favicon.ico", image(testing::ico_bytes({{16, 16, 32, testing::png_bytes(solid(16, 16, kRed))}}))},
  });
  // The apple-touch icon ranks first but is broken, so the 32 x 32 one must be used. Its address,
  // apple.png, is relative and resolves to /apple.png.
  auto icon = fetch_site_icon(site.url("/"));
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_TRUE(is_solid_icon(*icon, kBlue));
  // The SVG, the link with only data-rel, the javascript address and the stylesheet are never
  // requested. /favicon.ico is absent because the search stops at the first usable picture.
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/", "/apple.png", "/icon-32.png"}));
  for (const TestRequest& r : site.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("user-agent"), "Mozilla/5.0 Kelvarin-Browser");
  }
}

TEST(FetchSiteIcon, RefusedAnswersMoveOnToTheNext) {
  const std::string png16 = testing::png_bytes(solid(16, 16, kRed));
  // Falling sizes fix the order of the four bad answers. The 404 carries a valid picture, so its
  // status alone must rule it out, and the favicon goes through a redirect that has to be
  // followed.
  IconSite site({
      {"/", html(R"(
            <link rel=icon sizes=512 href=/to-file>
            <link rel=icon sizes=511 href=/to-ftp>
            <link rel=icon sizes=510 href=/error-status>
            <link rel=icon sizes=508 href=/huge.gif>)")},
      {"/to-file", TestResponse{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}}},
      {"/to-ftp", TestResponse{.status = 302, .headers = {{"Location", "ftp://127.0.0.1/icon.png"}}}},
      {"/error-status", TestResponse{.status = 404, .body = png16}},
      {"/huge.gif", image(testing::gif_bytes(1, 1, kBlue, 65535, 65535))},
      {"/favicon.ico", TestResponse{.status = 301, .headers = {{"Location", "/real-favicon"}}}},
      {"/real-favicon", image(png16)},
  });
  auto icon = fetch_site_icon(site.url("/"));
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_TRUE(is_solid_icon(*icon, kRed)) << "16 x 16 is enough, after an http redirect";
  // Nothing comes between /to-file and /to-ftp or after them: redirects to file and ftp addresses
  // end that candidate, and the next one is tried.
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/", "/to-file", "/to-ftp", "/error-status", "/huge.gif",
                                                    "/favicon.ico", "/real-favicon"}));

  // A small picture whose data inflates far past its size is passed over.
  IconSite bomb({{"/", html("<link rel=icon href=/bomb.png>")},
                 {"/bomb.png", image(png_bomb())},
                 {"/favicon.ico", image(png16)}});
  auto after_bomb = fetch_site_icon(bomb.url("/"));
  ASSERT_TRUE(after_bomb) << after_bomb.error();
  EXPECT_TRUE(is_solid_icon(*after_bomb, kRed));
  EXPECT_EQ(bomb.paths(), (std::vector<std::string>{"/", "/bomb.png", "/favicon.ico"}));

  // Under 16 pixels either way is too small.
  IconSite small({{"/", html("<link rel=icon href=/narrow.png><link rel=icon href=/low.png>")},
                  {"/narrow.png", image(testing::png_bytes(solid(15, 16, kBlue)))},
                  {"/low.png", image(testing::png_bytes(solid(64, 15, kBlue)))}});
  // 15 x 16 fails by its width and 64 x 15 by its height, so both sides are checked. The favicon
  // is a 404 here, which leaves no icon at all.
  EXPECT_FALSE(fetch_site_icon(small.url("/")));
  EXPECT_EQ(small.paths(), (std::vector<std::string>{"/", "/narrow.png", "/low.png", "/favicon.ico"}));
}

TEST(FetchSiteIcon, DeclaredSizesOrderTheCandidates) {
  // Every listed icon is broken, so the requests show the order tried:
  // apple-touch icons first (1000 more), then by size, page order on ties.
  IconSite site({{"/", html(R"(
        <link rel=icon sizes=any href=/any.png>
        <link rel=icon sizes="4294967296x4294967296" href=/overflow.png>
        <link rel=icon sizes="1024x1024" href=/big.png>
        <link rel="icon" href=/plain.png>
        <link rel=icon sizes=" +64 X64" href=/sixty-four.png>
        <link rel=icon sizes=600 href=/six-hundred.png>
        <link rel=apple-touch-icon-precomposed href=/touch.png>)")}});
  // touch.png scores 1000 + 32 = 1032, big.png and six-hundred.png are capped at 512,
  // sixty-four.png has 64 and the other three 32. Five addresses are tried at most, so
  // overflow.png, plain.png and the favicon are cut off.
  EXPECT_FALSE(fetch_site_icon(site.url("/")));
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/", "/touch.png", "/big.png", "/six-hundred.png",
                                                    "/sixty-four.png", "/any.png"}))
      << "1024 and 600 count as 512; any and a number beyond 32 bits as 32, like a missing size";

  // The 32s keep their page order behind the larger sizes.
  IconSite ties({{"/", html(R"(
        <link rel=icon sizes=any href=/any.png>
        <link rel=icon sizes=4294967296 href=/overflow.png>
        <link rel=icon href=/plain.png>
        <link rel=icon sizes=31 href=/smaller.png>)")}});
  // Four listed icons leave the fifth place to the favicon, so the whole order is visible, with 31
  // just behind the three that count as 32.
  EXPECT_FALSE(fetch_site_icon(ties.url("/")));
  EXPECT_EQ(ties.paths(),
            (std::vector<std::string>{"/", "/any.png", "/overflow.png", "/plain.png", "/smaller.png", "/favicon.ico"}));
}

TEST(FetchSiteIcon, LinksResolveAgainstTheAddressAskedFor) {
  // The page is reached through a redirect; its relative links still
  // count from the shortcut's own address, and blanks around them go.
  IconSite site({
      {"/start", TestResponse{.status = 302, .headers = {{"Location", "/deep/page"}}}},
      {"/deep/page", html("<link rel=icon href='  icon.png\n'>")},
      {"/icon.png", image(testing::png_bytes(solid(20, 20, kRed)))},
      {"/deep/icon.png", image(testing::png_bytes(solid(20, 20, kBlue)))},
  });
  // Both possible addresses serve a good picture in different colours: resolving against
  // /deep/page would give blue, against /start red.
  auto icon = fetch_site_icon(site.url("/start"));
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_TRUE(is_solid_icon(*icon, kRed));
  EXPECT_EQ(site.paths(), (std::vector<std::string>{"/start", "/deep/page", "/icon.png"}));
}

TEST(FetchSiteIcon, AtMostFiveIconAddressesAreTried) {
  std::string page;
  // Seven links of equal rank keep their page order, so the five tried are the first five.
  for (int i = 0; i < 7; ++i) page += "<link rel=icon href=/bad" + std::to_string(i) + ".png>";
  // The favicon is a good picture, so failure proves that it counts towards the limit of five and
  // is not added on top.
  IconSite site({{"/", html(page)}, {"/favicon.ico", image(testing::png_bytes(solid(32, 32, kRed)))}});
  auto icon = fetch_site_icon(site.url("/"));
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error(), "No icon found for this site.");
  EXPECT_EQ(site.paths(),
            (std::vector<std::string>{"/", "/bad0.png", "/bad1.png", "/bad2.png", "/bad3.png", "/bad4.png"}));
}

TEST(FetchSiteIcon, OversizedPagesAndDuplicateNeighbours) {
  const std::string link = "<link rel=icon href=/i.png>";
  // The link is 27 bytes long, so the page has 409,627. The link stands at the very start, so
  // merely cutting the page off at the limit would still find it; the whole page has to be
  // dropped.
  IconSite big({{"/", html(link + std::string(409'600, ' '))},
                {"/favicon.ico", image(testing::webp_bytes(solid(24, 24, kBlue)))}});
  // A WebP served as /favicon.ico is accepted, so the format comes from the content and not from
  // the name. value() throws if no icon was found, which fails the test.
  EXPECT_TRUE(is_solid_icon(fetch_site_icon(big.url("/")).value(), kBlue));
  EXPECT_EQ(big.paths(), (std::vector<std::string>{"/", "/favicon.ico"})) << "a page over 409,600 bytes lists nothing";

  IconSite dup({{"/", html("<link rel=icon href=/a.png><link rel=icon href='/a.png'><link rel=icon href=/b.png>"
                           "<link rel=icon href=/a.png>")}});
  EXPECT_FALSE(fetch_site_icon(dup.url("/")));
  // Only neighbours with the same address are merged: the quoted and unquoted /a.png become one,
  // but the /a.png after /b.png is tried again and uses up a place.
  EXPECT_EQ(dup.paths(), (std::vector<std::string>{"/", "/a.png", "/b.png", "/a.png", "/favicon.ico"}));
}

TEST(FetchSiteIcon, AddressErrors) {
  EXPECT_EQ(fetch_site_icon("no address").error(), "Not an address.");
  EXPECT_EQ(fetch_site_icon("ftp://files.test/").error(), "Only web addresses have icons.");
  EXPECT_EQ(fetch_site_icon("kelvarin://home").error(), "Only web addresses have icons.");
  // Nothing should be listening on this port, so the page and the favicon both fail to load. That
  // is reported as no icon and not as a network error.
  const std::uint16_t closed = kelvarin::testing::free_loopback_port();
  EXPECT_EQ(fetch_site_icon("http://127.0.0.1:" + std::to_string(closed) + "/").error(),
            "No icon found for this site.");
}

TEST(FetchShortcutIcon, StoresFetchedIconsOnlyWithAFolder) {
  IconSite site({{"/", html("<link rel=icon href=/i.gif>")}, {"/i.gif", image(testing::gif_bytes(20, 20, kRed))}});
  testing::TempDir dir;
  const std::optional<fs::path> folder = dir.path() / "Default" / "shortcut-icons";

  // Automatic icons off and nothing stored: no request at all.
  EXPECT_EQ(fetch_shortcut_icon(folder, site.url("/"), false), std::nullopt);
  EXPECT_TRUE(site.paths().empty());

  // Fetches through the server and stores the result as the site's automatic file, creating the
  // folder on the way.
  EXPECT_TRUE(is_solid_icon(fetch_shortcut_icon(folder, site.url("/"), true), kRed));
  ASSERT_TRUE(fs::exists(*shortcut_icon_path(folder, site.url("/"), false)));
  // The count so far. The next call must leave it unchanged, which proves that it read the stored
  // file.
  const std::size_t requests = site.paths().size();
  EXPECT_TRUE(is_solid_icon(fetch_shortcut_icon(folder, site.url("/other/page"), false), kRed))
      << "stored automatic icons load also with automatic icons off";
  EXPECT_EQ(site.paths().size(), requests);

  // A private window fetches afresh and stores nothing.
  EXPECT_TRUE(is_solid_icon(fetch_shortcut_icon(std::nullopt, site.url("/"), true), kRed));
  // With no folder there is no stored icon to find, so the count has to rise even though the same
  // site was fetched before.
  EXPECT_GT(site.paths().size(), requests);
}

}  // namespace
}  // namespace kelvarin::core
