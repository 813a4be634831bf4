// The PDF layer beside MuPDF's and Poppler's command-line tools, in one run:
// 150 and 300 dpi renders of a generated corpus (dense text, photographs,
// vector art at 150 dpi only), time to the first page of a
// 1,000-page document (open, every page size, one render), and the first
// and second find over 100 pages beside pdftotext. Each measured pass runs
// in a process of its own, so peak memory (max RSS) is comparable.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_run.h"
#include "real_documents.h"
#include "kelvarin/pdf/document.h"
#include "kelvarin/pdf/worker.h"
#include "kelvarin/pdf/testing/pdf_writer.h"

namespace fs = std::filesystem;
using namespace kelvarin::pdf;
using namespace kelvarin::pdf::testing;
using Clock = std::chrono::steady_clock;
using namespace kelvarin::bench;

namespace {

// PDF user space has 72 units to the inch, so this is about 2.08 pixels a unit; a page 595 units
// wide comes out near 1240 pixels.
constexpr float kScale150Dpi = 150.0f / 72.0f;
constexpr int kPhotoWidth = 1024, kPhotoHeight = 768;

const char* kWords[] = {"lorem",      "ipsum",  "dolor",  "sit",   "amet",    "consectetur",
                        "adipiscing", "elit",   "sed",    "do",    "eiusmod", "tempor",
                        "incididunt", "labore", "dolore", "magna", "aliqua",  "veniam"};

// Builds a page's content stream in 10 point type with 12 point leading. The page number seeds the
// words, so pages differ but repeat between runs. With 60 lines the last baseline is 750 - 59 * 12
// = 42, still on the page. The vocabulary has no parentheses or backslashes, so the strings need
// no escaping.
std::string text_lines(int page, int lines) {
  std::string content = "BT /F1 10 Tf 12 TL 54 750 Td\n";
  unsigned seed = static_cast<unsigned>(page) * 7919u + 17u;
  for (int l = 0; l < lines; ++l) {
    std::string line;
    // Words are added until the line reaches 95 characters; as the longest is 11 letters and a
    // space, it ends between 95 and 106.
    while (line.size() < 95) {
      seed = seed * 1103515245u + 12345u;
      line += kWords[(seed >> 16) % std::size(kWords)];
      line += ' ';
    }
    // Only pages with more than 20 lines get the word, once each. The 100-page find document, at
    // 60 lines a page, thus has exactly 100 hits, which the find run checks; the 1,000-page
    // document, at 20 lines, has none.
    if (l == 20) line += "needle ";
    content += "(" + line + ") Tj T*\n";
  }
  return content + "ET\n";
}

// Each page has 400 filled, overlapping shapes and one long diagonal stroke. Positions come from
// remainders rather than random draws: on page 0, shape 1 starts at x = 40 + 37 = 77, y = 40 + 53
// = 93. The page number shifts them all.
std::string vector_art(int page) {
  std::string content;
  char buf[160];
  for (int i = 0; i < 400; ++i) {
    double x = 40 + (i * 37 + page * 11) % 520, y = 40 + (i * 53 + page * 5) % 700;
    // One path: a start point, one Bezier curve, one straight line, then close and fill. The three
    // colour parts cycle with periods 7, 5 and 3, so a colour comes back only after 105 shapes.
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f rg %.1f %.1f m %.1f %.1f %.1f %.1f %.1f %.1f c %.1f %.1f l h f\n",
                  (i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, x, y, x + 30, y + 60, x + 60, y - 20, x + 80, y + 10,
                  x + 20, y - 30);
    content += buf;
  }
  return content + "0 0 0 RG 2 w 60 60 m 550 730 l S\n";
}

// A photograph-like picture: soft gradients of a landscape with grain, so
// neither flat runs nor pure noise.
std::string photo_rgb(int page) {
  std::string rgb(static_cast<std::size_t>(kPhotoWidth) * kPhotoHeight * 3, '\0');
  // Multiplying by a large odd constant spreads neighbouring page numbers far apart, so the grain
  // differs from page to page.
  unsigned seed = static_cast<unsigned>(page) * 2654435761u + 1u;
  std::size_t i = 0;
  for (int y = 0; y < kPhotoHeight; ++y) {
    for (int x = 0; x < kPhotoWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      int grain = static_cast<int>((seed >> 16) % 24) - 12;
      // Holds the outcome of the comparison, 1 above the horizon and 0 below. The horizon waves
      // between rows 324 and 444, and the page number slides it sideways.
      double sky = y < kPhotoHeight / 2 + 60 * std::sin((x + page * 40) / 90.0);
      int r = sky ? 90 + y / 6 : 60 + (x * 3 + y) % 80;
      int g = sky ? 140 + y / 8 : 110 + (x + y * 2) % 70;
      int b = sky ? 220 - y / 10 : 50 + (x ^ y) % 40;
      for (int c : {r, g, b}) rgb[i++] = static_cast<char>(std::clamp(c + grain, 0, 255));
    }
  }
  return rgb;
}

// Two thirds of the page a photograph, a caption under it.
std::string photo_document(int pages) {
  TestPdf pdf;
  for (int i = 0; i < pages; ++i) {
    TestPage page{.media_box = "0 0 595 842"};
    page.images.push_back({.name = "Im1", .width = kPhotoWidth, .height = kPhotoHeight, .rgb = photo_rgb(i)});
    // The matrix scales the unit image square to 515 by 386 points with its lower left corner at
    // (40, 400). That keeps the 4:3 shape of the pixels and leaves room for the caption at y =
    // 380.
    page.content = "q 515 0 0 386 40 400 cm /Im1 Do Q\n" +
                   text_at(40, 380, "Photograph " + std::to_string(i + 1) + " of the viewer benchmark", 11);
    // Each picture is 1024 * 768 * 3 = 2,359,296 bytes, so the page is moved rather than copied
    // into the document.
    pdf.pages.push_back(std::move(page));
  }
  return make_pdf(pdf);
}

// Shares its name with the POSIX call that main uses on a pipe; the arguments decide which one is
// meant. The stream is a temporary, so the file is closed and complete on return.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Calls content once per page with numbers from 0 and makes one PDF from the results.
std::string document(int pages, const std::function<std::string(int)>& content) {
  TestPdf pdf;
  for (int i = 0; i < pages; ++i) pdf.pages.push_back({.content = content(i)});
  return make_pdf(pdf);
}

PdfBytes read_bytes(const fs::path& path) {
  // One sized read, as the viewer's loader reads a local file.
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  // file_size throws when the file is missing, so a wrong path ends the run here instead of giving
  // an empty document.
  bytes->resize(fs::file_size(path));
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return bytes;
}

// Our side of a render pass: open, every page size, then the pages asked for.
int render_pages(const fs::path& path, int first, int last, float scale = kScale150Dpi,
                 const RenderLimits& limits = {}) {
  auto parsed = ParsedPdf::open(read_bytes(path));
  // The return value serves as a process exit code: 1 when the file does not open, 2 when no page
  // gave any pixels, 0 otherwise.
  if (!parsed) return 1;
  std::vector<PageSize> sizes;
  for (std::size_t i = 0; i < parsed->page_count(); ++i) sizes.push_back(page_size_for(*parsed->page_geometry(i)));
  PdfDocument doc(*parsed);
  std::size_t bytes = 0;
  // The page count caps the range, so a caller may ask for more pages than the document has.
  for (int i = first; i < last && i < static_cast<int>(parsed->page_count()); ++i) {
    auto page = render_page_rgba(doc, static_cast<std::size_t>(i), scale, limits);
    // A page that fails to render adds nothing, and the pass goes on. The size has to be read
    // before the next line moves the pixels away.
    bytes += page ? page->pixels.size() : 0;
    if (page) give_back_pixels(doc, std::move(page->pixels));  // as the print job does
  }
  return bytes > 0 ? 0 : 2;
}

}  // namespace

// Where the time of the 1,000-page open goes, in this process.
int profile_open(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path path = dir / "thousand.pdf";
  write(path, document(1000, [](int i) { return text_lines(i, 20); }));
  // Each round reads and parses the file again, but all three share this process, so later rounds
  // can gain from a warm file cache and heap.
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    auto parsed = ParsedPdf::open(read_bytes(path));
    auto t1 = Clock::now();
    std::vector<PageSize> sizes;
    for (std::size_t i = 0; i < parsed->page_count(); ++i) sizes.push_back(page_size_for(*parsed->page_geometry(i)));
    auto t2 = Clock::now();
    // Building the document object falls after t2, so its cost is counted in the first render,
    // while reading the file is counted in the open.
    PdfDocument doc(*parsed);
    auto page = render_page_rgba(doc, 0, kScale150Dpi);
    auto t3 = Clock::now();
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("open %.1f ms, sizes %.1f ms, first render %.1f ms\n", ms(t0, t1), ms(t1, t2), ms(t2, t3));
  }
  fs::remove_all(dir);
  return 0;
}

// The first argument picks a mode; if none matches, it is taken as the number of rounds for the
// full benchmark. The special modes return early and measure in this process or only write files.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--profile-find") {
    fs::path dir = fs::temp_directory_path() / ("kelvarin-bench-find-" + std::to_string(getpid()));
    fs::create_directories(dir);
    write(dir / "find.pdf", document(100, [](int i) { return text_lines(i, 60); }));
    auto parsed = ParsedPdf::open(read_bytes(dir / "find.pdf"));
    for (int round = 0; round < 5; ++round) {
      // New caches for each round, so every round extracts the text afresh. They are built before
      // the clock starts and are not part of the time.
      TextCaches caches(*parsed);
      auto t0 = Clock::now();
      std::size_t glyphs = 0;
      for (std::size_t i = 0; i < parsed->page_count(); ++i) glyphs += extract_page_glyphs(*parsed, caches, i).size();
      std::printf("extract %.1f ms, %zu glyphs\n", std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                  glyphs);
    }
    fs::remove_all(dir);
    return 0;
  }
  if (argc > 4 && std::string(argv[1]) == "--render") {
    // One render pass alone, for a profiler: --render FILE PAGES DPI, and
    // optionally the page size in pixels from which pages get a second thread.
    RenderLimits limits;
    if (argc > 5) limits.two_threads_from_pixels = std::strtoull(argv[5], nullptr, 10);
    // DPI becomes a scale by dividing by 72, so 300 gives about 4.17. The result of the pass is
    // the exit code of the program.
    return render_pages(argv[2], 0, std::atoi(argv[3]), static_cast<float>(std::atof(argv[4])) / 72.0f, limits);
  }
  if (argc > 2 && std::string(argv[1]) == "--write-corpus") {
    fs::create_directories(argv[2]);
    write(fs::path(argv[2]) / "text.pdf", document(40, [](int i) { return text_lines(i, 60); }));
    write(fs::path(argv[2]) / "photographs.pdf", photo_document(20));
    write(fs::path(argv[2]) / "vector.pdf", document(40, vector_art));
    auto article = print_article_with_chromium(argv[2]);
    auto album = photo_album(argv[2]);
    // If the article was made, the album must be what failed, so its error can be read. When both
    // fail, only the article's is printed.
    if (!article || !album) std::fprintf(stderr, "%s\n", (article ? album.error() : article.error()).c_str());
    return article && album ? 0 : 1;
  }
  if (argc > 1 && std::string(argv[1]) == "--profile-open") {
    return profile_open(fs::temp_directory_path() / ("kelvarin-bench-open-" + std::to_string(getpid())));
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  // The process id keeps two benchmarks running at once out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("kelvarin-bench-viewers-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path text_pdf = dir / "text.pdf", vector_pdf = dir / "vector.pdf", thousand_pdf = dir / "thousand.pdf",
                 find_pdf = dir / "find.pdf", photo_pdf = dir / "photographs.pdf";
  // Made in a child: the documents' text freed in this process would be
  // reused by every measured child and copied page by page on first write.
  in_child([&] {
    write(text_pdf, document(40, [](int i) { return text_lines(i, 60); }));
    write(vector_pdf, document(40, vector_art));
    write(photo_pdf, photo_document(20));
    write(thousand_pdf, document(1000, [](int i) { return text_lines(i, 20); }));
    write(find_pdf, document(100, [](int i) { return text_lines(i, 60); }));
    return 0;
  });
  // The documents as users get them; each tool's failure is said and its
  // cases left out.
  std::string made_error;
  // Variables set inside the lambda stay in the child, so the parent gets an exit status and later
  // learns the page counts from the files themselves.
  Run made = in_child([&] {
    auto article = print_article_with_chromium(dir);
    auto album = photo_album(dir);
    if (!article || !album) std::fprintf(stderr, "%s\n", (article ? album.error() : article.error()).c_str());
    return article && album ? 0 : 1;
  });
  const fs::path article_pdf = dir / "article.pdf", album_pdf = dir / "album.pdf";
  // A document that could not be made gives zero pages here, and the tests on pages below then
  // leave its cases out.
  const DocumentFacts article = document_facts(article_pdf), album = document_facts(album_pdf);
  if (made.status != 0) std::printf("(the documents as users get them could not all be made)\n");
  std::printf("Chromium's article: %d pages, %d of %d fonts subsets; photographs: %d pages (made in %.1f s)\n",
              article.pages, article.subset_fonts, article.fonts, album.pages, made.seconds);

  std::printf("PDF viewer benchmark (best of %d; each pass in its own process)\n", rounds);
  std::printf("Renders of every page (kelvarin, mutool draw and pdftoppm in turn each round, on the same file):\n");
  // The page count limits our own pass, while the other tools are given no range and draw the
  // whole file. It has to equal the real count, or the tools would be compared on different work.
  struct Case {
    std::string name;
    fs::path pdf;
    int pages, dpi;
  };
  const Case cases[] = {{"text, 40 pages, 150 dpi", text_pdf, 40, 150},
                        {"text, 40 pages, 300 dpi", text_pdf, 40, 300},
                        {"photographs, 20 pages, 150 dpi", photo_pdf, 20, 150},
                        {"photographs, 20 pages, 300 dpi", photo_pdf, 20, 300},
                        {"vector art, 40 pages, 150 dpi", vector_pdf, 40, 150}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Names and page counts come from the finished files, since Chromium's layout decides how many
  // pages the article takes.
  for (int dpi : {150, 300}) {
    const std::string at = " pages, " + std::to_string(dpi) + " dpi";
    if (article.pages > 0)
      all.push_back({"Chromium article, " + std::to_string(article.pages) + at, article_pdf, article.pages, dpi});
    if (album.pages > 0)
      all.push_back({"JPEG photographs, " + std::to_string(album.pages) + at, album_pdf, album.pages, dpi});
  }
  std::vector<std::string> ratios;
  for (const Case& c : all) {
    const std::string dpi = std::to_string(c.dpi);
    // Results are read back by position: kelvarin first, mutool second, pdftoppm third. The
    // lambdas hold c and dpi by reference, and both live until the rounds are over.
    auto runs = best_in_turn(
        rounds,
        {[&] { return in_child([&] { return render_pages(c.pdf, 0, c.pages, static_cast<float>(c.dpi) / 72.0f); }); },
         [&] {
           return command({"mutool", "draw", "-q", "-r", dpi, c.pdf.string()});
         },
         [&] {
           // No file root: the pictures go to stdout, which is /dev/null.
           return command({"pdftoppm", "-r", dpi, "-aa", "yes", "-aaVector", "yes", c.pdf.string()});
         }});
    const Run &ours = runs[0], &mutool = runs[1], &poppler = runs[2];
    row(c.name.c_str(), "kelvarin", ours);
    row(c.name.c_str(), "mutool draw", mutool);
    row(c.name.c_str(), "pdftoppm", poppler);
    char line[256];
    // The two time ratios point opposite ways. With 2.0 s for kelvarin, 2.5 s for mutool and 5.0 s
    // for pdftoppm the line shows 0.80x and 2.50x, and both mean kelvarin was faster. The lines
    // are kept so that they print together after all the rows.
    std::snprintf(line, sizeof line,
                  "  %-34s kelvarin / mutool draw %.2fx (target <= 1.0; CPU %.2fx), pdftoppm / kelvarin %.2fx",
                  c.name.c_str(), ours.seconds / mutool.seconds, ours.cpu_seconds / mutool.cpu_seconds,
                  poppler.seconds / ours.seconds);
    ratios.push_back(line);
  }
  for (const std::string& line : ratios) std::printf("%s\n", line.c_str());

  std::printf("First page of a 1,000-page document (open, all page sizes, one 150 dpi render):\n");
  // Each tool draws page 1 only: by the range 0 to 1 for kelvarin, by the last argument for
  // mutool, by -f and -l for pdftoppm. The kelvarin pass still asks for all 1,000 page sizes, and
  // its default scale matches the 150 dpi given to the others.
  auto opens = best_in_turn(
      rounds,
      {[&] { return in_child([&] { return render_pages(thousand_pdf, 0, 1); }); },
       [&] {
         return command({"mutool", "draw", "-q", "-r", "150", thousand_pdf.string(), "1"});
       },
       [&] {
         return command({"pdftoppm", "-r", "150", "-f", "1", "-l", "1", thousand_pdf.string(), (dir / "pp").string()});
       }});
  const Run &ours_open = opens[0], &mutool_open = opens[1], &poppler_open = opens[2];
  row("1,000 pages, first page", "kelvarin", ours_open);
  row("1,000 pages, first page", "mutool draw", mutool_open);
  row("1,000 pages, first page", "pdftoppm", poppler_open);
  // Here kelvarin is the divisor in both ratios, so above 1 means it was faster, unlike the mutool
  // figure in the render lines.
  std::printf("  ratio mutool draw / kelvarin: %.2fx   pdftoppm / kelvarin: %.2fx\n",
              mutool_open.seconds / ours_open.seconds, poppler_open.seconds / ours_open.seconds);

  std::printf("Find over 100 pages (the worker: first find reads every page's text, the second reuses it):\n");
  // Starting values far above any real time, so the first round's results replace them.
  double first_best = 1e9, second_best = 1e9;
  long find_rss = 0;
  for (int r = 0; r < rounds; ++r) {
    // The two times are measured inside the child and an exit status cannot carry them, so they
    // come back through a pipe. The 16 bytes fit in the pipe's buffer, so the child can write and
    // exit before the parent reads.
    int pipefd[2];
    if (pipe(pipefd) != 0) return 1;
    Run child = in_child([&] {
      close(pipefd[0]);
      auto [req_tx, req_rx] = make_channel<PdfRequest>();
      auto [rep_tx, rep_rx] = make_channel<PdfReply>();
      // The file is read here, before the thread starts, so loading it is in neither find time.
      // The worker gets the receiving end of the requests and the sending end of the replies.
      std::thread worker(pdf_view_worker, read_bytes(find_pdf), std::move(req_rx), std::move(rep_tx), RepaintFn{},
                         WorkerOptions{});
      // Waiting for this reply keeps the opening of the document out of the first find's time.
      rep_rx.receive();  // DocumentOpened
      double times[2];
      std::size_t hits = 0;
      for (double& t : times) {
        auto start = Clock::now();
        request_find(req_tx, "needle");
        auto reply = rep_rx.receive();
        t = std::chrono::duration<double>(Clock::now() - start).count();
        // std::get throws if the reply is of another kind. The count is overwritten on each pass,
        // so the check below sees the second find's hits.
        hits = std::get<FindResults>(*reply).hits.size();
      }
      // Giving up the sender tells the worker that no more requests will come. It must happen
      // before the join, which would otherwise wait for a thread that is itself waiting for a
      // request.
      req_tx = {};
      worker.join();
      if (write(pipefd[1], times, sizeof times) != sizeof times) return 1;
      return hits == 100 ? 0 : 3;
    });
    // The parent must close its own copy of the write end before reading; otherwise, if the child
    // ended without writing, read would block instead of reporting the end of the data.
    close(pipefd[1]);
    double times[2] = {0, 0};
    if (read(pipefd[0], times, sizeof times) != sizeof times || child.status != 0) std::printf("  find run failed\n");
    close(pipefd[0]);
    // The minima are taken separately, so the best first and best second find may come from
    // different rounds.
    first_best = std::min(first_best, times[0]);
    second_best = std::min(second_best, times[1]);
    find_rss = child.max_rss_kib;
  }
  // The fair partner for the first find, since both have to extract the text of all 100 pages.
  Run pdftotext = best_of(rounds, [&] { return command({"pdftotext", find_pdf.string(), "/dev/null"}); });
  std::printf("  %-34s %-12s %8.3f s  %8.1f MiB peak\n", "first find", "kelvarin", first_best, find_rss / 1024.0);
  // Times are kept in seconds and multiplied by 1000 for display: 0.0042 prints as 4.200 ms.
  std::printf("  %-34s %-12s %8.3f ms\n", "second find", "kelvarin", second_best * 1000);
  row("whole text", "pdftotext", pdftotext);
  std::printf("  ratio pdftotext / first find: %.2fx (target > 1.0); second find %.2f ms (target < 10 ms)\n",
              pdftotext.seconds / first_best, second_best * 1000);
  fs::remove_all(dir);
  return 0;
}
