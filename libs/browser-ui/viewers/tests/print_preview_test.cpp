// The print preview: the placement of the page on the paper as tables of
// cases, and the link to a scripted preview worker (its two channels held
// by the test) that renders the page the user looks at, once.

#include "kelvarin/ui/viewers/print_preview.h"

#include <gtest/gtest.h>

#include "kelvarin/ui/viewers/dialog_hosts.h"
#include "kelvarin/ui/foundation/textures.h"
#include "support/headless.h"

namespace kelvarin::ui {
namespace {

constexpr std::pair<float, float> kA4{595, 842};

// A printer with A4 whose unprintable edges are 4.2 mm each.
print::PrinterCaps a4_printer() {
  print::PrinterCaps caps;
  caps.papers = {{"A4", 210, 297, 1, "iso_a4_210x297mm", {4.2f, 4.2f, 4.2f, 4.2f}}};
  caps.default_paper_code = 1;
  return caps;
}

PreviewGeometry place(const print::PrintSettings& s, std::pair<float, float> page) {
  const print::PrinterCaps caps = a4_printer();
  return preview_geometry({&s, &caps, page});
}

TEST(PreviewGeometry, A4OnA4FitsInsideTheDefaultMargins) {
  print::PrintSettings s;
  PreviewGeometry g = place(s, kA4);
  EXPECT_FLOAT_EQ(g.paper_width, 210);
  EXPECT_FLOAT_EQ(g.paper_height, 297);
  EXPECT_NEAR(g.printable.width, 201.6f, 1e-3);
  EXPECT_NEAR(g.printable.height, 288.6f, 1e-3);
  EXPECT_FALSE(g.turned);
  const float k = 201.6f / (595 * 0.35277778f);
  EXPECT_NEAR(g.content.width, 201.6f, 1e-3);
  EXPECT_NEAR(g.content.height, 842 * 0.35277778f * k, 1e-3);
  EXPECT_NEAR(g.content.left, 4.2f, 1e-3);
  EXPECT_NEAR(g.content.top + g.content.height / 2, 4.2f + 288.6f / 2, 1e-3);  // centred
  EXPECT_EQ(paper_label(g.paper_width, g.paper_height), "210 \xC3\x97 297 mm");
}

TEST(PreviewGeometry, PlacementCases) {
  struct Case {
    std::uint8_t scale, orientation, margins;
    float custom[4];
    std::pair<float, float> page;
    bool turned;
    float paper_w, printable_w, printable_h, content_w;
  };
  const std::pair<float, float> landscape{842, 595};
  for (const Case& c : {
           // A landscape page fitted on portrait paper turns and fills the width.
           Case{0, 0, 0, {}, landscape, true, 210, 201.6f, 288.6f, 201.6f},
           // At actual size it is not turned and overhangs the paper.
           Case{1, 0, 0, {}, landscape, false, 210, 201.6f, 288.6f, 842 * 0.35277778f},
           // Landscape paper takes the longer side across; the height limits.
           Case{0, 1, 0, {}, landscape, false, 297, 288.6f, 201.6f, 842 * 0.35277778f * 201.6f / (595 * 0.35277778f)},
           // Automatic orientation lays the paper upright; a page a hair
           // taller than the paper shrinks to fit, never grows.
           Case{0, 2, 1, {}, kA4, false, 210, 210, 297, 595 * 0.35277778f * 297 / (842 * 0.35277778f)},
           // Margins too large keep a printable area of 10 mm.
           Case{0, 0, 2, {150, 150, 150, 150}, kA4, false, 210, 10, 10, 10 * 595.0f / 842.0f},
       }) {
    print::PrintSettings s;
    s.scale = c.scale;
    s.orientation = c.orientation;
    s.margins = c.margins;
    std::copy(std::begin(c.custom), std::end(c.custom), s.custom_margins);
    PreviewGeometry g = place(s, c.page);
    EXPECT_EQ(g.turned, c.turned) << int(c.scale) << int(c.orientation);
    EXPECT_NEAR(g.paper_width, c.paper_w, 1e-3);
    EXPECT_NEAR(g.printable.width, c.printable_w, 1e-3);
    EXPECT_NEAR(g.printable.height, c.printable_h, 1e-3);
    EXPECT_NEAR(g.content.width, c.content_w, 1e-2);
  }
}

TEST(PreviewGeometry, ChosenPaperShorterSideFirstAndUnknownPageIsA4) {
  print::PrinterCaps caps = a4_printer();
  caps.papers.push_back({"Letter", 279.4f, 215.9f, 3, "na_letter_8.5x11in", {}});
  print::PrintSettings s;
  s.paper = 3;
  PreviewGeometry g = preview_geometry({&s, &caps, std::nullopt});
  EXPECT_FLOAT_EQ(g.paper_width, 215.9f);
  EXPECT_FLOAT_EQ(g.paper_height, 279.4f);
  s.paper = 9;  // not among the printer's papers: its default, A4
  EXPECT_FLOAT_EQ(preview_geometry({&s, &caps, std::nullopt}).paper_width, 210);
  EXPECT_NEAR(preview_geometry({&s, &caps, std::nullopt}).content.width, 201.6f, 1e-2);
  // "Save as PDF" has no printer: A4 without unprintable edges.
  EXPECT_NEAR(preview_geometry({&s, nullptr, std::pair{595.f, 842.f}}).printable.width, 210, 1e-3);
}

TEST(PreviewGeometry, ScreenScaleAndStepper) {
  auto [at, k] = paper_on_screen(ImVec2(0, 0), ImVec2(330, 400), 210, 297);
  EXPECT_NEAR(k, (400 - 24) / 297.0f, 1e-5);
  EXPECT_NEAR(at.x + 210 * k / 2, 165, 1e-3);
  EXPECT_FLOAT_EQ(preview_render_scale(1), 1.5f);
  EXPECT_FLOAT_EQ(preview_render_scale(2.5f), 3);
  struct Case {
    std::size_t r;
    int step;
    std::size_t n;
    std::size_t out;
  };
  for (const Case& c : {Case{0, -1, 3, 0}, Case{1, -1, 3, 0}, Case{1, 1, 3, 2}, Case{2, 1, 3, 2}, Case{0, 1, 0, 0}})
    EXPECT_EQ(step_preview_page(c.r, c.step, c.n), c.out);
}

TEST(PrintDialogSize, FollowsTheWindow) {
  struct Case {
    float w, h, dw, dh;
    bool wide;
  };
  for (const Case& c : {Case{1920, 1080, 940, 640, true}, Case{1000, 700, 940, 550, true},
                        Case{700, 500, 640, 350, false}, Case{400, 300, 520, 300, false}}) {
    DialogSize s = print_dialog_size(c.w, c.h);
    EXPECT_EQ(s.width, c.dw);
    EXPECT_EQ(s.height, c.dh);
    EXPECT_EQ(s.wide, c.wide);
  }
}

// The scripted worker: the test holds the ends the real worker would.
struct ScriptedPreview {
  ScriptedPreview() {
    auto [rq_tx, rq_rx] = pdf::make_channel<pdf::PdfRequest>();
    auto [rp_tx, rp_rx] = pdf::make_channel<pdf::PdfReply>();
    link.requests = std::move(rq_tx);
    link.replies = std::move(rp_rx);
    requests = std::move(rq_rx);
    replies = std::move(rp_tx);
  }
  std::vector<std::size_t> rendered() {
    std::vector<std::size_t> pages;
    std::optional<pdf::PdfRequest> r;
    while (requests.try_receive(r) == pdf::TryReceive::Value) pages.push_back(std::get<pdf::RenderPage>(*r).page);
    return pages;
  }
  void picture(std::size_t page, std::size_t w, std::size_t h, std::size_t bytes) {
    pdf::RenderedPage p;
    p.page_index = page;
    p.width = w;
    p.height = h;
    p.pixels.assign(bytes, 255);
    replies.send(pdf::PageImage{std::move(p)});
  }
  PrintPreviewLink link;
  pdf::Receiver<pdf::PdfRequest> requests;
  pdf::Sender<pdf::PdfReply> replies;
};

TEST(PrintPreviewLink, AsksOnceForThePageShownAndSwapsPictures) {
  testing::Headless gui;  // its memory texture store takes the uploads
  ScriptedPreview worker;
  std::vector<std::pair<float, float>> sizes;
  std::vector<ImTextureID> freed;
  pump_print_preview(worker.link, sizes, 0, 1, freed);
  EXPECT_TRUE(worker.rendered().empty());  // nothing before the document is open

  worker.replies.send(pdf::DocumentOpened{{{595, 842}, {842, 595}}, "t"});
  pump_print_preview(worker.link, sizes, 0, 1, freed);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(worker.rendered(), std::vector<std::size_t>{0});
  pump_print_preview(worker.link, sizes, 0, 1, freed);
  EXPECT_TRUE(worker.rendered().empty());  // already on its way

  worker.picture(0, 4, 2, 4 * 2 * 4);
  pump_print_preview(worker.link, sizes, 0, 1, freed);
  ASSERT_NE(worker.link.texture, nullptr);
  EXPECT_EQ(worker.link.shown_page, 0u);
  EXPECT_TRUE(worker.rendered().empty());
  ImTextureID first = worker.link.texture;

  // The stepper moved on: one request, the old picture freed on arrival.
  pump_print_preview(worker.link, sizes, 1, 1, freed);
  EXPECT_EQ(worker.rendered(), std::vector<std::size_t>{1});
  worker.picture(1, 4, 2, 5);  // broken: never uploaded
  pump_print_preview(worker.link, sizes, 1, 1, freed);
  EXPECT_EQ(worker.link.texture, first);
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(worker.rendered(), std::vector<std::size_t>{1});  // asked again
  worker.picture(1, 2, 4, 2 * 4 * 4);
  pump_print_preview(worker.link, sizes, 1, 1, freed);
  EXPECT_EQ(worker.link.shown_page, 1u);
  EXPECT_EQ(freed, std::vector<ImTextureID>{first});

  worker.replies.send(pdf::WorkerError{"This PDF could not be opened (Invalid)."});
  pump_print_preview(worker.link, sizes, 1, 1, freed);
  EXPECT_EQ(worker.link.error, "This PDF could not be opened (Invalid).");
}

}  // namespace
}  // namespace kelvarin::ui
