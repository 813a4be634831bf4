// A 20-page A4 print job at 300 dpi, side by side with its peers in one run:
// our job (pages rendered by our PDF layer, placed, and sent as a PDF of
// lossless page pictures to a CUPS queue of a scheduler started on loopback)
// and our rendering alone, beside pdftoppm -r 300 rendering the same
// document (and mutool draw -r 300, drawing without writing), and lp sending
// the same document to the same queue. Each pass
// runs in a process of its own: best of N rounds, wall time, peak memory.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "child_run.h"
#include "kelvarin/pdf/testing/pdf_writer.h"
#include "kelvarin/print/cups_backend.h"
#include "kelvarin/print/pdf_pages.h"
#include "kelvarin/print/print_job.h"
#include "support/cups_peer.h"

namespace fs = std::filesystem;
using namespace kelvarin::bench;

namespace {

constexpr int kPages = 20;
constexpr float kScale300Dpi = 300.0f / 72.0f;

// Text in lines down the page and a few coloured blocks, on A4.
std::string a4_document() {
  kelvarin::pdf::testing::TestPdf pdf;
  for (int p = 0; p < kPages; ++p) {
    kelvarin::pdf::testing::TestPage page{.media_box = "0 0 595 842"};
    for (int line = 0; line < 48; ++line)
      page.content +=
          kelvarin::pdf::testing::text_at(56, 790 - line * 15,
                                          "Page " + std::to_string(p + 1) + " line " + std::to_string(line + 1) +
                                              " of the print benchmark: the quick brown fox jumps over the lazy dog",
                                          10);
    for (int b = 0; b < 6; ++b) {
      char block[96];
      std::snprintf(block, sizeof block, "%.2f %.2f %.2f rg %d %d 70 40 re f\n", (b % 3) / 2.0, (b % 2) * 0.8,
                    ((p + b) % 4) / 3.0, 60 + b * 80, 40 + (p % 5) * 10);
      page.content += block;
    }
    pdf.pages.push_back(std::move(page));
  }
  return kelvarin::pdf::testing::make_pdf(pdf);
}

std::shared_ptr<const std::vector<std::uint8_t>> read_bytes(const fs::path& path) {
  // One sized read, as the viewer's loader reads a local file.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  bytes->resize(fs::file_size(path));
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return bytes;
}

int our_job(const fs::path& document) {
  auto backend = kelvarin::print::make_cups_backend();
  kelvarin::print::PrintSettings settings;
  settings.printer = "bench";
  auto done = kelvarin::print::print_pdf(*backend, kelvarin::print::pdf_page_opener(), read_bytes(document), "bench",
                                         settings, kelvarin::print::PrintJob{});
  if (!done) std::fprintf(stderr, "the job failed: %s\n", done.error().c_str());
  return done ? 0 : 1;
}

// The job's rendering without placing or sending: every page at 300 dpi,
// one at a time, as the job renders them.
int our_rendering(const fs::path& document) {
  auto opened = kelvarin::print::pdf_page_opener()(read_bytes(document));
  if (!opened) return 1;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < (*opened)->page_count(); ++i) {
    auto page = (*opened)->render_page_rgba(i, kScale300Dpi);
    bytes += page ? page->rgba.size() : 0;
    if (page) (*opened)->give_back(std::move(*page));
  }
  return bytes > 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  kelvarin::print::testing::CupsPeer cups;  // sets CUPS_SERVER for us and the peers' tools
  if (!cups.running() || !cups.add_queue("bench")) {
    std::fprintf(stderr, "no scheduler: %s\n", cups.why_not().c_str());
    return 1;
  }
  const fs::path document = cups.folder() / "twenty.pdf";
  std::ofstream(document, std::ios::binary) << a4_document();
  const fs::path out = cups.folder() / "pdftoppm";
  fs::create_directories(out);

  std::printf("%d A4 pages at 300 dpi, best of %d rounds, the renderings in turn each round:\n", kPages, rounds);
  // The renderings in turn; the two jobs to the queue apart, as the
  // scheduler works on a job after it was taken.
  Run job = best_of(rounds, [&] { return in_child([&] { return our_job(document); }); });
  auto renders =
      best_in_turn(rounds, {[&] { return in_child([&] { return our_rendering(document); }); },
                            [&] {
                              return command({"pdftoppm", "-r", "300", document.string(), (out / "pp").string()});
                            },
                            [&] {
                              return command({"mutool", "draw", "-q", "-r", "300", document.string()});
                            }});
  const Run &render = renders[0], &poppler = renders[1], &mutool = renders[2];
  Run lp = best_of(rounds, [&] { return command({"lp", "-d", "bench", "-t", "bench", document.string()}); });
  row("print job to the queue", "kelvarin", job);
  row("rendering the pages", "kelvarin", render);
  row("rendering the pages", "pdftoppm", poppler);
  row("rendering the pages", "mutool draw", mutool);
  row("the document to the queue", "lp", lp);
  std::printf("  ratio pdftoppm / our rendering: %.2fx (target > 1.0; CPU %.2fx); pdftoppm / our whole job: %.2fx\n",
              poppler.seconds / render.seconds, poppler.cpu_seconds / render.cpu_seconds,
              poppler.seconds / job.seconds);
  std::printf("  ratio mutool draw / our rendering: %.2fx (CPU %.2fx)\n", mutool.seconds / render.seconds,
              mutool.cpu_seconds / render.cpu_seconds);
  std::printf("  ratio our job / lp: %.2fx (lp sends the document as it is, rendering nothing)\n",
              job.seconds / lp.seconds);
  std::printf("  one A4 page at 300 dpi is %.1f MiB of RGBA; our job's peak %.1f MiB\n",
              2480.0 * 3508 * 4 / (1024 * 1024), job.max_rss_kib / 1024.0);
  return job.status == 0 && render.status == 0 ? 0 : 1;
}
