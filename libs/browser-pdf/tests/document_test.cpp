#include "kelvarin/pdf/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "pdf_fixtures.h"

namespace kelvarin::pdf {
namespace {

using namespace kelvarin::pdf::testing;

ParsedPdf open_ok(const std::string& bytes) {
  auto parsed = ParsedPdf::open(bytes_of(bytes));
  EXPECT_TRUE(parsed.has_value());
  return std::move(*parsed);
}

TEST(PageSize, FollowsTheBoxesRotationAndA4Fallback) {
  struct Case {
    const char* name;
    TestPage page;
    PageSize size;
  };
  const Case cases[] = {
      {"letter", {.media_box = "0 0 612 792"}, {612, 792}},
      {"crop inside media", {.media_box = "0 0 612 792", .crop_box = "10 20 310 420"}, {300, 400}},
      {"crop wholly outside media", {.media_box = "0 0 612 792", .crop_box = "1000 1000 1200 1200"}, kA4Points},
      {"half a point wide", {.media_box = "0 0 0.5 300"}, {1, 300}},
      {"rotation 90", {.media_box = "0 0 612 792", .rotate = 90}, {792, 612}},
      {"rotation -90 is 270", {.media_box = "0 0 612 792", .rotate = -90}, {792, 612}},
      {"degenerate at 270", {.media_box = "0 0 0 0", .rotate = 270}, {kA4Points.height, kA4Points.width}},
      {"boxes given corner-reversed", {.media_box = "612 792 0 0"}, {612, 792}},
  };
  TestPdf pdf;
  for (const Case& c : cases) pdf.pages.push_back(c.page);
  ParsedPdf parsed = open_ok(make_pdf(pdf));
  PdfDocument doc(parsed);
  ASSERT_EQ(parsed.page_count(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(page_size_points(doc, i), cases[i].size) << cases[i].name;
  }
  EXPECT_FALSE(page_size_points(doc, std::size(cases)).has_value());
  EXPECT_FALSE(render_page_rgba(doc, std::size(cases), 1.0f).has_value());
}

TEST(DisplaySpace, MapsTheBoxCornersByRotation) {
  auto apply = [](const Affine& m, double x, double y) {
    return std::pair{m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
  };
  PageGeometry g{{10, 20, 622, 812}, {10, 20, 622, 812}, 0};
  // Rotation 0: top-left is (0, 0), bottom-right is (W, H).
  EXPECT_EQ(apply(display_transform(g, 1), 10, 812), (std::pair{0.0, 0.0}));
  EXPECT_EQ(apply(display_transform(g, 1), 622, 20), (std::pair{612.0, 792.0}));
  // Rotation 90: the bottom-left corner of the box comes to (0, 0).
  g.rotation = 90;
  EXPECT_EQ(apply(display_transform(g, 1), 10, 20), (std::pair{0.0, 0.0}));
  EXPECT_EQ(apply(display_transform(g, 2), 622, 812), (std::pair{1584.0, 1224.0}));
  g.rotation = 180;
  EXPECT_EQ(apply(display_transform(g, 1), 622, 20), (std::pair{0.0, 0.0}));
  g.rotation = 270;
  EXPECT_EQ(apply(display_transform(g, 1), 622, 812), (std::pair{0.0, 0.0}));
}

// A page whose left half is black: the picture must show it on the left,
// at the pixel size of the rule, with every pixel opaque.
TEST(Render, PaintsInDisplaySpaceAtTheScaledSize) {
  TestPdf pdf;
  pdf.pages.push_back({.media_box = "0 0 612 792", .content = "0 0 306 792 re f\n"});
  pdf.pages.push_back({.media_box = "0 0 612 792", .rotate = 90, .content = "0 0 612 396 re f\n"});
  pdf.pages.push_back({.media_box = "0 0 0 0"});
  // Transparent content still leaves opaque pixels.
  pdf.pages.push_back({.media_box = "0 0 100 100", .content = "/GS1 gs 0 0 100 100 re f\n"});
  ParsedPdf parsed = open_ok(make_pdf(pdf));
  PdfDocument doc(parsed);

  auto letter = render_page_rgba(doc, 0, 2.0f);
  ASSERT_TRUE(letter);
  EXPECT_EQ(letter->width, 1224u);
  EXPECT_EQ(letter->height, 1584u);
  EXPECT_EQ(letter->pixels.size(), 1224u * 1584u * 4);
  auto px = [&](const RenderedPage& p, std::size_t x, std::size_t y) { return &p.pixels[(y * p.width + x) * 4]; };
  EXPECT_EQ(px(*letter, 100, 800)[0], 0);
  EXPECT_EQ(px(*letter, 1100, 800)[0], 255);

  // Rotated a quarter turn clockwise, the bottom half of the box is on the left.
  auto turned = render_page_rgba(doc, 1, 1.0f);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 792u);
  EXPECT_EQ(turned->height, 612u);
  EXPECT_EQ(px(*turned, 100, 300)[0], 0);
  EXPECT_EQ(px(*turned, 700, 300)[0], 255);

  auto degenerate = render_page_rgba(doc, 2, 1.5f);
  ASSERT_TRUE(degenerate);
  EXPECT_EQ(degenerate->width, 892u);
  EXPECT_EQ(degenerate->height, 1262u);

  for (std::size_t i = 0; i < parsed.page_count(); ++i) {
    auto page = render_page_rgba(doc, i, 0.5f);
    ASSERT_TRUE(page);
    for (std::size_t k = 3; k < page->pixels.size(); k += 4) ASSERT_EQ(page->pixels[k], 255) << "page " << i;
  }
}

// Every column its own colour on a page 4n+3 pixels wide: each pixel comes
// out as drawn (to a rounding), opaque, the last columns of a row too; a picture drawn into a
// given-back buffer (larger, from a black page) is the same to the byte.
TEST(Render, KeepsEveryPixelsColourAlsoInAGivenBackBuffer) {
  constexpr int kWidth = 11, kHeight = 3;
  std::string columns;
  char rect[96];
  for (int x = 0; x < kWidth; ++x) {
    std::snprintf(rect, sizeof rect, "%.6f %.6f %.6f rg %d 0 1 %d re f\n", (20.0 * x + 5) / 255, (250.0 - 20 * x) / 255,
                  (x % 2 ? 200.0 : 7.0) / 255, x, kHeight);
    columns += rect;
  }
  TestPdf pdf;
  pdf.pages.push_back(
      {.media_box = "0 0 " + std::to_string(kWidth) + " " + std::to_string(kHeight), .content = columns});
  pdf.pages.push_back({.media_box = "0 0 300 200", .content = "0 0 300 200 re f\n"});
  ParsedPdf parsed = open_ok(make_pdf(pdf));
  PdfDocument doc(parsed);

  auto fresh = render_page_rgba(doc, 0, 1.0f);
  ASSERT_TRUE(fresh);
  ASSERT_EQ(fresh->width, std::size_t{kWidth});
  ASSERT_EQ(fresh->height, std::size_t{kHeight});
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* p = &fresh->pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      // MuPDF's colour conversion may round a channel down by one.
      const int want[4] = {20 * x + 5, 250 - 20 * x, x % 2 ? 200 : 7, 255};
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(p[c], want[c], 1) << x << "," << y << " channel " << c;
    }
  }

  auto black = render_page_rgba(doc, 1, 1.0f);
  ASSERT_TRUE(black);
  ASSERT_EQ(black->pixels[0], 0);
  give_back_pixels(doc, std::move(black->pixels));
  auto reused = render_page_rgba(doc, 0, 1.0f);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->pixels, fresh->pixels);
}

// A render never passes the side limit or the pixel cap: the scale is
// lowered and the whole page still shows, undistorted.
TEST(Render, LowersTheScaleToStayWithinLimits) {
  TestPdf pdf;
  pdf.pages.push_back({.media_box = "0 0 100000 10"});
  pdf.pages.push_back({.media_box = "0 0 612 792", .content = "0 0 306 792 re f\n"});
  ParsedPdf parsed = open_ok(make_pdf(pdf));
  PdfDocument doc(parsed);

  auto wide = render_page_rgba(doc, 0, 1.0f);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, 65535u);
  EXPECT_EQ(wide->height, 6u);  // 10 points at the lowered scale, not 10 pixels cropped

  RenderLimits gpu{.max_side = 4096, .max_pixels = 1'000'000};
  auto zoomed = render_page_rgba(doc, 1, 20.0f, gpu);
  ASSERT_TRUE(zoomed);
  EXPECT_LE(zoomed->width, 4096u);
  EXPECT_LE(zoomed->height, 4096u);
  EXPECT_LE(zoomed->width * zoomed->height, 1'000'000u);
  EXPECT_NEAR(static_cast<double>(zoomed->width) / zoomed->height, 612.0 / 792.0, 0.01);
  // The left half is still the black half.
  EXPECT_EQ(zoomed->pixels[(zoomed->height / 2 * zoomed->width + zoomed->width / 4) * 4], 0);
  EXPECT_EQ(zoomed->pixels[(zoomed->height / 2 * zoomed->width + zoomed->width * 3 / 4) * 4], 255);
}

TEST(Open, ReportsEachFailureKind) {
  std::string plain = one_page_text("secret");
  std::string protected_256 = qpdf_encrypted(plain, "pw", 256);
  std::string protected_128 = qpdf_encrypted(plain, "pw", 128, "--allow-weak-crypto");
  std::string open_128 = qpdf_encrypted(plain, "", 128, "--allow-weak-crypto");
  ASSERT_FALSE(protected_256.empty()) << "qpdf is needed";
  ASSERT_FALSE(protected_128.empty());

  // Without its file identifier an RC4/AES-128 file has no key at all.
  std::string no_id = open_128;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(no_id, id, std::regex("/ID ?\\[[^\\]]*\\]")));
  no_id.replace(static_cast<std::size_t>(id.position()), static_cast<std::size_t>(id.length()),
                std::string(static_cast<std::size_t>(id.length()), ' '));
  std::string unknown_handler = protected_128;
  ASSERT_TRUE(patch_same_length(unknown_handler, "/Standard", "/Nonexist"));
  std::string unknown_revision = protected_128;
  ASSERT_TRUE(patch_same_length(unknown_revision, "/R 3", "/R 9"));
  std::string bad_key_length = protected_128;
  ASSERT_TRUE(patch_same_length(bad_key_length, "/Length 128", "/Length 999"));

  struct Case {
    const char* name;
    std::string bytes;
    PdfOpenError error;
  };
  const Case cases[] = {
      {"plain text", "Hello, this is not a PDF.", PdfOpenError::Invalid},
      {"empty", "", PdfOpenError::Invalid},
      {"user password, AES-256", protected_256, PdfOpenError::PasswordProtected},
      {"user password, 128 bits", protected_128, PdfOpenError::PasswordProtected},
      {"identifier removed", no_id, PdfOpenError::MissingIdEntry},
      {"unknown security handler", unknown_handler, PdfOpenError::UnsupportedAlgorithm},
      {"unknown revision", unknown_revision, PdfOpenError::UnsupportedAlgorithm},
      {"impossible key length", bad_key_length, PdfOpenError::InvalidEncryption},
  };
  for (const Case& c : cases) {
    auto parsed = ParsedPdf::open(bytes_of(c.bytes));
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name << ": " << debug_form(parsed.error());
  }
  EXPECT_EQ(debug_form(PdfOpenError::PasswordProtected), "Decryption(PasswordProtected)");
  EXPECT_EQ(debug_form(PdfOpenError::MissingIdEntry), "Decryption(MissingIDEntry)");

  // An empty user password opens (only the owner password is set).
  auto opened = ParsedPdf::open(bytes_of(open_128));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->page_count(), 1u);
}

}  // namespace
}  // namespace kelvarin::pdf
