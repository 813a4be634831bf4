// Our renders against MuPDF's plain way of drawing a page (an RGB picture
// cleared to white, as its own command-line tool draws): whatever we do to
// draw faster (pictures with alpha, reused buffers, huge pages), the pixels
// must stay the ones MuPDF draws.
#include <gtest/gtest.h>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kelvarin/pdf/document.h"
#include "pdf_fixtures.h"

namespace kelvarin::pdf {
namespace {

using namespace kelvarin::pdf::testing;

struct RgbPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// No C++ object lives across the fz_try: MuPDF unwinds with longjmp.
RgbPicture mupdf_reference(const std::string& pdf, int page_index, float scale) {
  RgbPicture out;
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_stream* volatile stm = nullptr;
  pdf_document* volatile doc = nullptr;
  fz_page* volatile page = nullptr;
  fz_pixmap* volatile pix = nullptr;
  fz_try(ctx) {
    stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
    doc = pdf_open_document_with_stream(ctx, stm);
    page = fz_load_page(ctx, &doc->super, page_index);
    pix = fz_new_pixmap_from_page(ctx, page, fz_scale(scale, scale), fz_device_rgb(ctx), 0);
  }
  fz_catch(ctx) {}
  if (pix) {
    out.width = fz_pixmap_width(ctx, pix);
    out.height = fz_pixmap_height(ctx, pix);
    const unsigned char* s = fz_pixmap_samples(ctx, pix);
    const int stride = fz_pixmap_stride(ctx, pix);
    for (int y = 0; y < out.height; ++y) out.rgb.insert(out.rgb.end(), s + y * stride, s + y * stride + out.width * 3);
  }
  fz_drop_pixmap(ctx, pix);
  fz_drop_page(ctx, page);
  pdf_drop_document(ctx, doc);
  fz_drop_stream(ctx, stm);
  fz_drop_context(ctx);
  return out;
}

// A photograph-like picture with grain, so scaling it shows every rounding.
std::string grainy_rgb(int w, int h) {
  std::string rgb(static_cast<std::size_t>(w) * h * 3, '\0');
  unsigned seed = 7;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    rgb[i] = static_cast<char>((i / 3 % w) * 255 / w / 2 + ((seed >> 16) % 128));
  }
  return rgb;
}

// A page of one text object; text in two sizes, lines, a curve, filled
// shapes in colour and a picture drawn smaller and larger than its pixels;
// then pages with clips, transparency and pictures.
std::string mixed_document() {
  TestPdf pdf;
  // One text object from the top of the page to the bottom, as generated
  // documents write a page: drawn a few lines at a time, each part's rows
  // cleared just before it, descenders and a tall line reaching into the
  // rows of the next part.
  {
    std::string lines = "BT /F1 11 Tf 13 TL 20 385 Td\n";
    for (int line = 0; line < 27; ++line) {
      if (line == 9) lines += "/F1 30 Tf (Tall gyp line) Tj 0 -24 Td /F1 11 Tf\n";
      if (line == 18) {  // a size a word: more spans in one part than it holds at once
        for (int word = 0; word < 12; ++word)
          lines += "/F1 " + std::to_string(9 + word % 4) + " Tf (w" + std::to_string(word) + " ) Tj ";
        lines += "T*\n";
      }
      lines += "(jumpy quartz glyphs, dogs and pyx line " + std::to_string(line) + ") Tj T*\n";
    }
    pdf.pages.push_back({.media_box = "0 0 300 400", .content = lines + "ET\n"});
  }
  for (int p = 0; p < 2; ++p) {
    TestPage page{.media_box = "0 0 300 400"};
    page.images.push_back({.name = "Im1", .width = 64, .height = 48, .rgb = grainy_rgb(64, 48)});
    page.content = text_at(20, 370, "Kelvarin draws this page " + std::to_string(p + 1), 14) +
                   text_at(20, 350, "small grey words beside the picture", 6) +
                   "0.8 0.1 0.2 rg 20 200 120 90 re f\n0.1 0.5 0.9 RG 3 w 20 180 m 280 330 l S\n"
                   "0 0.6 0.3 rg 160 40 m 200 190 260 20 290 160 c h f\n"
                   "q 100 0 0 75 160 220 cm /Im1 Do Q\nq 30 0 0 22 30 40 cm /Im1 Do Q\n";
    pdf.pages.push_back(std::move(page));
  }
  // Text and fills seen through a curved clip and through the glyphs of
  // clipping text (render mode 7), on a page without pictures, which is
  // drawn straight into the RGBA picture: a clip's pixels are a copy of the
  // page's, and must stay opaque without the alpha mend.
  pdf.pages.push_back({.media_box = "0 0 300 400",
                       .content = "q 20 200 m 140 420 300 320 280 120 c 200 20 60 40 20 200 c h W n\n" +
                                  text_at(20, 250, "Seen through a curved window", 16) +
                                  "0.9 0.5 0.1 rg 150 150 120 200 re f\nQ\n"
                                  "q BT 7 Tr /F1 40 Tf 20 40 Td (CLIPPED) Tj ET 0.1 0.3 0.8 rg 0 0 300 120 re f Q\n"});
  // Transparency over text and a picture: a half-covering multiply fill and
  // a stroke at a third of its opacity, blended over the opaque page.
  // The same over a picture too: pages of pictures are drawn as RGB and
  // spread, the others with alpha and mended.
  const std::size_t veiled = pdf.pages.size();  // the first of the two
  for (bool picture : {false, true}) {
    TestPage page{.media_box = "0 0 300 400",
                  .content = text_at(20, 300, "Words under a veil", 24) +
                             (picture ? "q 180 0 0 120 20 100 cm /Im1 Do Q\n" : "") +
                             "0.2 0.9 0.4 rg 10 10 200 200 re f\n/GS1 gs 0.9 0.2 0.6 rg 60 60 220 300 re f\n"
                             "/GS2 gs 0 0 1 RG 12 w 10 390 m 290 10 l S\n"};
    if (picture) page.images.push_back({.name = "Im1", .width = 64, .height = 48, .rgb = grainy_rgb(64, 48)});
    pdf.pages.push_back(std::move(page));
  }
  // Pictures drawn over what the given-back buffer still holds: one over
  // most of the page, one running off its edge, one seen through a curved
  // clip and one too small to cover a pixel whole. An opaque picture's
  // inside is left uncleared for it to overwrite; the clipped one's must
  // not be.
  {
    TestPage page{.media_box = "0 0 300 400",
                  .content = "q 280 0 0 200 10 10 cm /Im1 Do Q\nq 200 0 0 150 200 -50 cm /Im1 Do Q\n" +
                             text_at(20, 200, "Words over a picture", 18) +
                             "q 20 300 m 100 420 200 380 280 300 c h W n 260 0 0 100 20 280 cm /Im1 Do Q\n"
                             "q 3 0 0 3 5 395 cm /Im1 Do Q\n"};
    page.images.push_back({.name = "Im1", .width = 64, .height = 48, .rgb = grainy_rgb(64, 48)});
    pdf.pages.push_back(std::move(page));
  }
  // The two threads finish the rows above and below the middle of the rows
  // drawn on: a picture, words and a stroke across the middle, and a fill
  // whose edge lies on it.
  {
    TestPage page{.media_box = "0 0 300 400",
                  .content = "q 250 0 0 180 25 110 cm /Im1 Do Q\n" + text_at(20, 195, "Words across the middle", 22) +
                             "0 0 0 RG 0.7 w 10 100 m 290 300 l S\n0.3 0.3 0.9 rg 200 200 80 60 re f\n"};
    page.images.push_back({.name = "Im1", .width = 64, .height = 48, .rgb = grainy_rgb(64, 48)});
    pdf.pages.push_back(std::move(page));
  }
  std::string bytes = make_pdf(pdf);
  // The writer knows no graphics states: they go into the two transparent pages'
  // resources (pages are written in order, each with these resources), and
  // MuPDF rebuilds the shifted cross-references for both sides. Counted from
  // the start: pages added after them once took the states from them.
  const std::string plain = "/Resources << /Font << /F1 3 0 R >>";
  std::vector<std::size_t> resources;
  for (auto at = bytes.find(plain); at != std::string::npos; at = bytes.find(plain, at + 1)) resources.push_back(at);
  EXPECT_EQ(resources.size(), pdf.pages.size());
  for (std::size_t page : {veiled + 1, veiled}) {  // the later first, so the earlier offset holds
    if (page < resources.size())
      bytes.insert(resources[page] + plain.size(),
                   " /ExtGState << /GS1 << /ca 0.5 /BM /Multiply >> /GS2 << /CA 0.33 >> >>");
  }
  return bytes;
}

struct Difference {
  std::size_t pixels = 0;
  int largest = 0;
};

// Over the area both share: MuPDF rounds the page's pixel size where we
// truncate it, so the reference may have one more column or row.
Difference compare(const RenderedPage& ours, const RgbPicture& reference) {
  Difference d;
  const std::size_t w = std::min<std::size_t>(ours.width, reference.width);
  const std::size_t h = std::min<std::size_t>(ours.height, reference.height);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* a = &ours.pixels[(y * ours.width + x) * 4];
      const std::uint8_t* b = &reference.rgb[(y * reference.width + x) * 3];
      int worst = 0;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
      if (worst > 0) ++d.pixels;
      d.largest = std::max(d.largest, worst);
    }
  }
  return d;
}

// Every page on one thread, then with the second thread that clears and
// finishes rows (the way large pages are drawn), each into buffers the
// other way left behind.
TEST(RenderReference, PixelsAreMuPdfsOwnAtEveryScaleAndInReusedBuffers) {
  const std::string bytes = mixed_document();
  auto parsed = ParsedPdf::open(bytes_of(bytes));
  ASSERT_TRUE(parsed);
  PdfDocument doc(*parsed);
  const struct {
    const char* name;
    RenderLimits limits;
  } ways[] = {{"one thread", {.two_threads_from_pixels = UINT64_MAX}}, {"two threads", {.two_threads_from_pixels = 0}}};
  for (float dpi : {72.0f, 150.0f, 300.0f}) {
    for (const auto& way : ways) {
      for (int index : {0, 1, 2, 3, 4, 5, 6, 7, 0}) {  // all but the first draw into a given-back buffer
        const float scale = dpi / 72.0f;
        RgbPicture reference = mupdf_reference(bytes, index, scale);
        auto ours = render_page_rgba(doc, static_cast<std::size_t>(index), scale, way.limits);
        ASSERT_TRUE(ours);
        ASSERT_NEAR(static_cast<double>(ours->width), reference.width, 1) << dpi;
        ASSERT_NEAR(static_cast<double>(ours->height), reference.height, 1) << dpi;
        Difference d = compare(*ours, reference);
        std::printf("%s, dpi %g page %d: %zu of %zu pixels differ, by at most %d\n", way.name, dpi, index, d.pixels,
                    ours->width * ours->height, d.largest);
        EXPECT_EQ(d.pixels, 0u) << way.name << ", " << dpi << " dpi, page " << index << ": by at most " << d.largest;
        for (std::size_t k = 3; k < ours->pixels.size(); k += 4) ASSERT_EQ(ours->pixels[k], 255);
        give_back_pixels(doc, std::move(ours->pixels));
      }
    }
  }
}

}  // namespace
}  // namespace kelvarin::pdf
