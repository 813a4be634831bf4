// The printer side and the job against a real CUPS scheduler of the test's own.

#include <gtest/gtest.h>

#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "kelvarin/print/cups_backend.h"
#include "kelvarin/print/print_job.h"
#include "support/cups_peer.h"
#include "support/job_spy.h"
#include "support/test_pages.h"

namespace kelvarin::print {
namespace {

using testing::CupsPeer;
using testing::opener_for;

// A4 in PDF points: 210 / 25.4 * 72 = 595.28 and 297 / 25.4 * 72 = 841.89.
constexpr std::pair<float, float> kA4Portrait{595.28f, 841.89f};
constexpr std::pair<float, float> kA4Landscape{841.89f, 595.28f};

// One scheduler for the whole file: starting cupsd takes most of a second.
class Cups : public ::testing::Test {
 protected:
  // Queues are added only once cupsd answers; a failed start is reported by SetUp, test by test.
  // Kelvarin_Office is made the default, which the printer list test relies on.
  static void SetUpTestSuite() {
    peer_ = new CupsPeer();
    if (peer_->running()) {
      peer_->add_queue("Kelvarin_Office", true);
      peer_->add_queue("kelvarin_attic");
    }
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  // A fatal assertion here keeps the test body from running, so a missing cupsd shows its reason
  // instead of a string of later failures.
  void SetUp() override { ASSERT_TRUE(peer_->running()) << peer_->why_not(); }
  // Prints and returns the job id the scheduler gave (0 when it failed).
  static int print(const PrintSettings& s, std::vector<std::pair<float, float>> pages, std::string* error = nullptr,
                   PrintJob job = {}) {
    auto backend = make_cups_backend();
    // The spy stands between print_pdf and the CUPS backend to note the job id, which print_pdf
    // itself does not return.
    testing::JobIdSpy watch(*backend);
    auto result = print_pdf(watch, opener_for(std::move(pages)), std::make_shared<std::vector<std::uint8_t>>(),
                            "Quarterly report", s, job);
    if (!result) {
      if (error) *error = result.error();
      return 0;
    }
    return watch.last_job;
  }
  // pdftoppm's picture of one page of what the scheduler kept, as PPM.
  struct Ppm {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    // fx and fy are fractions of the page and must stay below 1, as 1.0 would index past the row
    // or the last line. The picture must not be empty.
    std::array<int, 3> at(double fx, double fy) const {
      std::size_t i = (static_cast<std::size_t>(fy * h) * w + static_cast<std::size_t>(fx * w)) * 3;
      return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
  };
  // At 20 dpi an A4 page is about 165 by 234 pixels, enough to tell a block from its surroundings.
  // A failed pdftoppm returns an empty picture with w at 0. With -singlefile no page number is
  // added to the name, so the result is exactly the given path plus .ppm.
  static Ppm render(int job, int page, int dpi = 20) {
    auto out = peer_->folder() / fmt::format("page-{}-{}", job, page);
    std::string cmd = fmt::format("pdftoppm -r {} -f {} -l {} -singlefile {} {}", dpi, page, page,
                                  peer_->kept_document(job).string(), out.string());
    Ppm ppm;
    if (std::system(cmd.c_str()) != 0) return ppm;
    std::ifstream in(out.string() + ".ppm", std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> ppm.w >> ppm.h >> max;
    // One whitespace byte separates the PPM header from the pixels. The >> operator leaves it in
    // the stream, and without this call each colour value would shift by one.
    in.get();
    ppm.rgb.resize(static_cast<std::size_t>(ppm.w) * ppm.h * 3);
    in.read(reinterpret_cast<char*>(ppm.rgb.data()), static_cast<std::streamsize>(ppm.rgb.size()));
    return ppm;
  }
  // Gives -1 when pdfinfo cannot be run or prints no page count, so a comparison with a real count
  // fails.
  static int page_count(int job) {
    std::string cmd = fmt::format("pdfinfo {} | grep '^Pages:'", peer_->kept_document(job).string());
    FILE* p = popen(cmd.c_str(), "r");
    int n = -1;
    if (p) {
      if (fscanf(p, "Pages: %d", &n) != 1) n = -1;
      pclose(p);
    }
    return n;
  }
  static CupsPeer* peer_;
};
CupsPeer* Cups::peer_ = nullptr;

// Reads back what the scheduler says about its queues and the test PPD: list order, colour,
// duplex, copies, resolution, papers and margins.
TEST_F(Cups, PrintersAndTheirSupportedValues) {
  auto backend = make_cups_backend();
  auto printers = backend->list_printers();
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0].name, "Kelvarin_Office");
  EXPECT_TRUE(printers[0].is_default);
  EXPECT_EQ(printers[1].name, "kelvarin_attic");

  PrinterCaps caps = backend->printer_capabilities("Kelvarin_Office");
  EXPECT_TRUE(caps.colour_capable);
  EXPECT_TRUE(caps.two_sided_capable);
  EXPECT_EQ(caps.max_copies, 3);  // the scheduler's MaxCopies
  EXPECT_EQ(caps.max_dpi, 600);
  ASSERT_EQ(caps.papers.size(), 3u);
  const PaperSize* a4 = nullptr;
  // Found by media name, so the check depends neither on the order of the papers nor on the number
  // given to A4.
  for (const auto& p : caps.papers)
    if (p.media == "iso_a4_210x297mm") a4 = &p;
  ASSERT_NE(a4, nullptr);
  EXPECT_EQ(caps.default_paper_code, a4->paper_code);
  EXPECT_NEAR(a4->width_mm, 210, 0.2);
  EXPECT_NEAR(a4->height_mm, 297, 0.2);
  // 18 pt is 6.35 mm and 12 pt is 4.23 mm. The two differ, so swapped margin indexes would show up
  // here.
  EXPECT_NEAR(a4->margins_mm[2], 18 * 25.4 / 72, 0.1);  // bottom: 18 pt
  EXPECT_NEAR(a4->margins_mm[3], 12 * 25.4 / 72, 0.1);  // left: 12 pt

  // An unknown printer yields plain capabilities rather than an error: no papers, one copy, no
  // colour.
  PrinterCaps none = backend->printer_capabilities("no_such_printer");
  EXPECT_TRUE(none.papers.empty());
  EXPECT_EQ(none.max_copies, 1);
  EXPECT_FALSE(none.colour_capable);
  EXPECT_FALSE(none.two_sided_capable);
  EXPECT_EQ(backend->printer_settings_address("Kelvarin_Office"),
            "http://" + peer_->server() + "/printers/Kelvarin_Office");
}

// Follows one job from settings to the scheduler's attributes and the kept PDF. The selection
// lists page 3 before page 1, so the first sheet also proves that the typed order is kept.
TEST_F(Cups, JobKeepsPagesPlacementAndOptions) {
  PrintSettings s;
  s.printer = "Kelvarin_Office";
  s.pages = "3, 1";
  // Two is within the scheduler's limit of 3, so the document holds the two selected pages once
  // and the copies attribute carries the number.
  s.copies = 2;
  s.colour = 0;
  s.two_sided = 1;
  // Leaves the margins at zero, so the page may fill the whole sheet.
  s.margins = 1;
  PrintJob job;
  std::string error;
  int id = print(s, {kA4Portrait, kA4Portrait, kA4Landscape}, &error, job);
  ASSERT_GT(id, 0) << error;
  // The test's job and the copy handed to print_pdf share their counters, which is why the
  // progress can be read here.
  EXPECT_EQ(job.total_pages->load(), 2u);  // the scheduler makes the copies
  EXPECT_EQ(job.pages_done->load(), 2u);
  EXPECT_EQ(page_count(id), 2);

  auto attrs = peer_->job_attributes(id);
  EXPECT_EQ(attrs["copies"], "2");
  EXPECT_EQ(attrs["sides"], "two-sided-long-edge");
  EXPECT_EQ(attrs["print-color-mode"], "monochrome");
  EXPECT_EQ(attrs["job-name"], "Quarterly report");

  // Page 3 is landscape on portrait A4: turned, fitted, its red block grey.
  Ppm first = render(id, 1);
  ASSERT_GT(first.w, 0);
  // 210 / 25.4 * 20 is 165.4 pixels; the tolerance covers rounding to whole pixels.
  EXPECT_NEAR(first.w, 210 / 25.4 * 20, 1.5);
  EXPECT_NEAR(first.h, 297 / 25.4 * 20, 1.5);
  auto centre = first.at(0.5, 0.5);
  // Equal channels show that the colour is gone, and 76 is what make_grey makes of pure red.
  EXPECT_EQ(centre[0], centre[1]);
  EXPECT_NEAR(centre[0], 76, 3);
  auto edge = first.at(0.5, 0.25);  // outside the block once turned
  EXPECT_GT(edge[0], 250);
}

// Covers the other branch of the copy rule together with a paper that is not the default.
TEST_F(Cups, CopiesTheSchedulerCannotMakeOnChosenPaper) {
  PrintSettings s;
  s.printer = "Kelvarin_Office";
  auto backend = make_cups_backend();
  PrinterCaps caps = backend->printer_capabilities(s.printer);
  // The setting takes the printer's own paper code, so the code for A5 has to be looked up among
  // the capabilities first.
  for (const auto& p : caps.papers)
    if (p.media == "iso_a5_148x210mm") s.paper = p.paper_code;
  ASSERT_TRUE(s.paper);
  // Five copies where the scheduler makes three at most: the job sends the
  // selection five times over, in order, and asks for one copy.
  s.copies = 5;
  s.pages = "2, 1";
  PrintJob job;
  int id = print(s, {kA4Portrait, kA4Landscape}, nullptr, job);
  ASSERT_GT(id, 0);
  // Two pages times five rounds, as the job itself repeats them.
  EXPECT_EQ(job.total_pages->load(), 10u);
  EXPECT_EQ(page_count(id), 10);
  EXPECT_EQ(peer_->job_attributes(id)["copies"], "1");
  EXPECT_EQ(peer_->job_attributes(id)["media"], "iso_a5_148x210mm");
  Ppm page = render(id, 3);  // the second copy's first page: page 2, turned onto A5
  // 148 / 25.4 * 20 is 116.5 pixels, the width of upright A5; the default A4 would give 165.
  EXPECT_NEAR(page.w, 148 / 25.4 * 20, 1.5);
  auto centre = page.at(0.5, 0.5);
  EXPECT_GT(centre[0], 240);  // colour kept
  EXPECT_LT(centre[1], 15);
}

// In each case print must return 0, and the messages must come through unchanged. The cases fail
// at different points: at the queue, at an unknown printer, while parsing the pages and inside the
// page loop.
TEST_F(Cups, FailuresAreNeverReportedAsSent) {
  PrintSettings s;
  s.printer = "kelvarin_attic";
  std::string error;

  // A queue that refuses jobs.
  ASSERT_TRUE(peer_->run_tool("cupsreject kelvarin_attic"));
  EXPECT_EQ(print(s, {kA4Portrait}, &error), 0);
  EXPECT_FALSE(error.empty());
  // The queue has to accept jobs again, since the cases below print to it.
  ASSERT_TRUE(peer_->run_tool("cupsaccept kelvarin_attic"));

  // Unknown printer, bad page text, cancel before the first page.
  s.printer = "gone";
  EXPECT_EQ(print(s, {kA4Portrait}, &error), 0);
  EXPECT_EQ(error, "Could not connect to \"gone\".");
  s.printer = "kelvarin_attic";
  // The document has a single page, so 4 is out of range and the job ends before anything is
  // started at the scheduler.
  s.pages = "4";
  EXPECT_EQ(print(s, {kA4Portrait}, &error), 0);
  EXPECT_EQ(error, "Pages must be between 1 and 1.");
  s.pages = "";
  PrintJob cancelled;
  // Set before the call, so the check at the top of the page loop stops the job with no page
  // drawn.
  cancelled.cancel_requested->store(true);
  EXPECT_EQ(print(s, {kA4Portrait}, &error, cancelled), 0);
  EXPECT_EQ(error, "Printing was cancelled.");
  EXPECT_EQ(cancelled.pages_done->load(), 0u);
}

TEST_F(Cups, CancelMidJobCancelsItAtTheScheduler) {
  // The user presses "Cancel printing" while page 1 renders.
  PrintJob job;
  // The captured job is a copy that shares its flags with the one given to print_pdf, so setting
  // the flag inside the source reaches the page loop.
  auto cancel_on_render =
      [job](
          std::shared_ptr<const std::vector<std::uint8_t>>) -> std::expected<std::unique_ptr<PageSource>, std::string> {
    struct Source final : PageSource {
      testing::RedBlockPages pages{{kA4Portrait, kA4Portrait, kA4Portrait}};
      PrintJob job;
      std::size_t page_count() const override { return pages.page_count(); }
      std::optional<std::pair<float, float>> page_size_points(std::size_t i) override {
        return pages.page_size_points(i);
      }
      std::optional<PagePicture> render_page_rgba(std::size_t i, float scale) override {
        // The flag goes up during the first render and the page is still delivered. The loop sees
        // it only when it turns to page 2, hence one page done out of three.
        job.cancel_requested->store(true);
        return pages.render_page_rgba(i, scale);
      }
    };
    auto source = std::make_unique<Source>();
    source->job = job;
    return source;
  };
  PrintSettings s;
  s.printer = "Kelvarin_Office";
  auto backend = make_cups_backend();
  testing::JobIdSpy spy(*backend);
  auto result = print_pdf(spy, cancel_on_render, std::make_shared<std::vector<std::uint8_t>>(), "cancel", s, job);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Printing was cancelled.");
  EXPECT_EQ(job.pages_done->load(), 1u);
  ASSERT_GT(spy.last_job, 0);
  std::string state;
  // The scheduler may take a moment to settle the job, so its state is asked for up to 50 times
  // with 20 ms between, about a second of waiting.
  for (int i = 0; i < 50 && state != "canceled" && state != "aborted"; ++i) {
    state = peer_->job_attributes(spy.last_job)["job-state"];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(state == "canceled" || state == "aborted") << state;
}

// Runs the worker on a real thread, once to success with a repaint callback and once to an error
// without one.
TEST_F(Cups, WorkerStoresTheOutcomeAndAsksForARepaint) {
  PrintSettings s;
  s.printer = "Kelvarin_Office";
  PrintJob job;
  // Before a worker has stored anything, the outcome reads as still running.
  EXPECT_TRUE(std::holds_alternative<JobRunning>(print_outcome(job)));
  std::atomic<int> repaints = 0;
  std::thread worker(print_job_worker, std::shared_ptr<PrintBackend>(make_cups_backend()),
                     opener_for({kA4Portrait, kA4Portrait}), std::make_shared<std::vector<std::uint8_t>>(), "two", s,
                     job, [&] { ++repaints; });
  // The callback holds a reference to repaints, and the results are read without waiting, so the
  // thread must have ended first.
  worker.join();
  EXPECT_TRUE(std::holds_alternative<JobFinished>(print_outcome(job)));
  EXPECT_EQ(repaints.load(), 1);
  EXPECT_EQ(job.pages_done->load(), 2u);

  PrintJob bad;
  s.pages = "x";
  // An empty function is allowed: the worker tests it before calling. The error arrives as the
  // string alternative of the outcome.
  std::thread failing(print_job_worker, std::shared_ptr<PrintBackend>(make_cups_backend()), opener_for({kA4Portrait}),
                      std::make_shared<std::vector<std::uint8_t>>(), "x", s, bad, std::function<void()>{});
  failing.join();
  auto outcome = print_outcome(bad);
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), "\"x\" is not a page number.");
}

}  // namespace
}  // namespace kelvarin::print
