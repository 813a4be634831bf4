// Documents made the way users get them: an article Chromium printed, and
// photographs wrapped into a PDF by MuPDF's tool.
#include "real_documents.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace kelvarin::bench {
namespace {

// A tool by argument vector, its output thrown away; killed after `limit`
// (Chromium left waiting on something would hang the benchmark).
std::expected<void, std::string> run_tool(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  // The child inherits whatever stdio still holds unwritten, and its freopen flushes that before
  // switching streams. Without this flush, pending benchmark text could be printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // execvp wants a null-terminated array of char pointers. The pointers borrow the strings in
    // argv, which must hold at least the tool's name, since args[0] is looked up on PATH.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the non-zero code makes the parent report the tool as failed.
    _exit(127);
  }
  if (pid < 0) return std::unexpected("cannot fork for " + argv[0]);
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // WNOHANG gives 0 while the child still runs, so the loop can look at the deadline between naps
  // of 20 ms; a blocking wait could not.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait ends soon. It collects the dead child,
      // which would otherwise stay a zombie for the rest of the benchmark.
      waitpid(pid, &status, 0);
      return std::unexpected(argv[0] + " did not finish in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal has no exit code, so WIFEXITED is tested first; both that and a
  // non-zero code count as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(argv[0] + " failed");
  return {};
}

// The command goes through a shell, so redirections work and quoting is the caller's job. The exit
// status is dropped: a tool that cannot be started shows only as empty output.
std::string tool_output(const std::string& command_line) {
  std::string out;
  if (FILE* p = popen(command_line.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The seed is the whole state, and every draw moves it on. The same seed with the same order of
// calls repeats the text, so one added draw changes everything generated after it.
struct Words {
  unsigned seed;
  // Unsigned arithmetic wraps at 32 bits by definition. The upper half is returned because the low
  // bits of such a generator repeat quickly. Seed 1 becomes 1103527590, which gives 16838; results
  // lie in 0 to 65535.
  unsigned next() { return (seed = seed * 1103515245u + 12345u) >> 16; }

  std::string word() {
    static const char* kVocabulary[] = {
        "the",      "of",      "and",     "a",       "to",        "in",        "is",       "that",     "river",
        "valley",   "harbour", "winter",  "grain",   "market",    "councils",  "measured", "between",  "northern",
        "quietly",  "century", "archive", "letters", "surveyors", "railway",   "weather",  "beneath",  "lantern",
        "orchards", "ferry",   "copper",  "mills",   "journeys",  "families",  "crossing", "evidence", "records",
        "shipping", "bridges", "seasons", "wool",    "Tuesday",   "engineers", "although", "however",  "thousand",
        "reported", "its",     "their",   "was",     "were",      "which",     "from",     "with",     "by",
        "on",       "as",      "for",     "an",      "not",       "but",       "had",      "after",    "during"};
    return kVocabulary[next() % std::size(kVocabulary)];
  }

  std::string sentence() {
    // The remainder is 0 to 17, so a sentence has 8 to 25 words.
    int n = 8 + static_cast<int>(next() % 18);
    std::string s;
    for (int i = 0; i < n; ++i) {
      std::string w = word();
      // toupper is undefined for negative values other than EOF, hence the cast through unsigned
      // char.
      if (i == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
      s += w;
      // Commas, years (1800 to 2019) and spaces go only between words, so the closing mark follows
      // the last word directly.
      if (i + 1 < n && next() % 9 == 0) s += ",";
      if (i + 1 < n && next() % 23 == 0) {
        s += ' ';
        s += std::to_string(1800 + next() % 220);
      }
      if (i + 1 < n) s += " ";
    }
    return s + (next() % 11 == 0 ? "?" : ".");
  }

  std::string paragraph() {
    std::string p;
    int n = 3 + static_cast<int>(next() % 5);
    for (int i = 0; i < n; ++i) {
      std::string s = sentence();
      // The second draw happens only when the first misses, so a sentence gets at most one kind of
      // emphasis. Emphasis also calls for italic and bold faces, which adds fonts to the printed
      // PDF.
      if (next() % 5 == 0)
        s = "<em>" + s + "</em>";
      else if (next() % 7 == 0)
        s = "<strong>" + s + "</strong>";
      p += s + " ";
    }
    return p;
  }
};

std::string article_html() {
  // The fixed seed keeps the article the same from run to run, so timings can be compared.
  Words words{20261217u};
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>A history of the northern "
      "harbour</title><style>"
      "body{font-family:'DejaVu Serif',serif;font-size:11pt;line-height:1.45;margin:0 1.5cm;color:#222}"
      "h1,h2,h3{font-family:'DejaVu Sans',sans-serif;color:#14325a}"
      "blockquote{font-style:italic;border-left:3px solid #aab;margin-left:0;padding-left:1em;color:#445}"
      "pre{font-family:'DejaVu Sans Mono',monospace;font-size:9pt;background:#f2f2f4;padding:6pt}"
      "table{border-collapse:collapse;font-family:'DejaVu Sans',sans-serif;font-size:9.5pt}"
      "td,th{border:1px solid #999;padding:2pt 6pt}figcaption{font-size:9pt;color:#666}"
      "</style></head><body><h1>A history of the northern harbour</h1>";
  for (int section = 1; section <= 34; ++section) {
    html += "<h2>" + std::to_string(section) + ". " + words.sentence() + "</h2>";
    for (int p = 0; p < 5; ++p) html += "<p>" + words.paragraph() + "</p>";
    // The remainder picks one extra block per section: 1 a list, 2 a code block, 3 a table, 0 a
    // quotation. Over 34 sections that makes 9 lists, 9 code blocks, 8 tables and 8 quotations.
    switch (section % 4) {
      case 0: html += "<blockquote>" + words.paragraph() + "</blockquote>"; break;
      case 1: {
        html += "<ul>";
        for (int i = 0; i < 5; ++i) html += "<li>" + words.sentence() + "</li>";
        html += "</ul>";
        break;
      }
      case 2: {
        html += "<pre>";
        for (int i = 0; i < 6; ++i)
          html += "record " + std::to_string(section * 10 + i) +
                  " = { tonnage: " + std::to_string(words.next() % 9000) + ", berth: \"" + words.word() + "\" }\n";
        html += "</pre>";
        break;
      }
      default: {
        html += "<table><tr><th>Year</th><th>Ships</th><th>Cargo</th><th>Note</th></tr>";
        for (int i = 0; i < 6; ++i)
          html += "<tr><td>" + std::to_string(1850 + section + i) + "</td><td>" + std::to_string(words.next() % 400) +
                  "</td><td>" + words.word() + "</td><td>" + words.sentence() + "</td></tr>";
        html += "</table>";
      }
    }
    html += "<p>" + words.paragraph() + "</p>";
  }
  return html + "</body></html>";
}

// A photograph-like picture: light falling across a few soft shapes, fine
// grain over all of it, as a camera's noise makes JPEG work like on a photo.
void write_photo_ppm(const fs::path& path, int width, int height, unsigned seed) {
  // The cast comes first so the product is computed in size_t. The largest album picture, 3600 by
  // 2550, needs 27,540,000 bytes.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  // Taken before the loop changes the seed. It runs from 0 to 6.4 and shifts horizon and light, so
  // pictures with different seeds differ in more than grain.
  const double phase = (seed % 97) / 15.0;
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    const double v = static_cast<double>(y) / height;
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      seed = seed * 1103515245u + 12345u;
      // One value from -14 to 14 per pixel, added to all three channels below, so the noise
      // changes brightness rather than hue.
      const int grain = static_cast<int>((seed >> 16) % 29) - 14;
      // The two waves keep this between 0.34 and 0.56 of the height, so the divisions by horizon
      // below never meet zero.
      const double horizon = 0.45 + 0.08 * std::sin(u * 7.0 + phase) + 0.03 * std::sin(u * 31.0);
      const double shade = 0.5 + 0.5 * std::sin(u * 3.1 + v * 4.3 + phase) * std::cos(v * 5.7 - u * 2.2);
      double r, g, b;
      if (v < horizon) {  // sky, brighter towards the horizon
        r = 110 + 90 * v / horizon + 20 * shade;
        g = 150 + 70 * v / horizon + 15 * shade;
        b = 215 + 30 * shade;
      } else {  // fields and trees
        r = 60 + 70 * shade + 30 * std::sin(u * 40 + v * 9);
        g = 90 + 80 * shade;
        b = 40 + 40 * (1 - shade);
      }
      // Clamping must come before the narrowing cast: sky blue can reach 245 + 14 = 259, which
      // would wrap to 3 and leave dark specks.
      for (double c : {r, g, b}) rgb[i++] = static_cast<unsigned char>(std::clamp(static_cast<int>(c) + grain, 0, 255));
    }
  }
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

}  // namespace

std::expected<fs::path, std::string> print_article_with_chromium(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path html = dir / "article.html", pdf = dir / "article.pdf", profile = dir / "chromium-profile";
  // The temporary stream closes at the end of the statement, so the page is complete on disk
  // before Chromium opens it.
  std::ofstream(html, std::ios::binary) << article_html();
  fs::remove_all(profile);
  std::vector<std::string> argv = {"chromium",
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.string(),
                                   "--print-to-pdf=" + pdf.string()};
  if (geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium's sandbox refuses root
  argv.push_back("file://" + fs::absolute(html).string());
  auto ran = run_tool(argv, std::chrono::seconds(180));
  // The result is kept until the profile is gone, so the folder is removed after a failed print
  // too.
  fs::remove_all(profile);
  if (!ran) return std::unexpected(ran.error());
  if (!fs::exists(pdf)) return std::unexpected("chromium wrote no PDF");
  return pdf;
}

std::expected<fs::path, std::string> photo_album(const fs::path& dir) {
  fs::create_directories(dir);
  std::vector<std::string> argv = {"mutool", "create", "-o", (dir / "album.pdf").string()};
  for (int i = 0; i < kAlbumPages; ++i) {
    // Widths cycle through 2400, 2800, 3200 and 3600, with heights 1700, 1983, 2266 and 2550. The
    // 17:24 shape matches the 802 by 568 point box on the page, so the picture is not visibly
    // stretched.
    const int width = 2400 + (i % 4) * 400, height = width * 17 / 24;
    const fs::path ppm = dir / ("photo" + std::to_string(i) + ".ppm"),
                   jpg = dir / ("photo" + std::to_string(i) + ".jpg"),
                   page = dir / ("page" + std::to_string(i) + ".txt");
    write_photo_ppm(ppm, width, height, 977u * static_cast<unsigned>(i) + 3u);
    auto jpeg = run_tool({"cjpeg", "-quality", "88", "-outfile", jpg.string(), ppm.string()}, std::chrono::seconds(60));
    // Removed before the error check, so a failed compression does not leave the large raw picture
    // behind.
    fs::remove(ppm);
    if (!jpeg) return std::unexpected(jpeg.error());
    // Landscape A4, the photograph filling it but for a margin.
    std::ofstream(page) << "%%MediaBox 0 0 842 595\n%%Image Im0 " << jpg.string()
                        << "\nq 802 0 0 568 20 13.5 cm /Im0 Do Q\n";
    // Pages appear in the PDF in the order their description files are added here.
    argv.push_back(page.string());
  }
  if (auto made = run_tool(argv, std::chrono::seconds(60)); !made) return std::unexpected(made.error());
  return dir / "album.pdf";
}

// Fields stay zero when the file is missing or a tool gives no output; callers take zero pages to
// mean there is no document.
DocumentFacts document_facts(const fs::path& pdf) {
  DocumentFacts facts;
  const std::string info = tool_output("pdfinfo '" + pdf.string() + "' 2>/dev/null");
  // The 6 skips the label itself, and atoi skips the padding after it.
  if (auto at = info.find("Pages:"); at != std::string::npos) facts.pages = std::atoi(info.c_str() + at + 6);
  // pdffonts: two heading lines, then one line a font; a subset's name has
  // a six-letter tag and a plus sign in front.
  const std::string fonts = tool_output("pdffonts '" + pdf.string() + "' 2>/dev/null");
  std::size_t line_start = 0;
  for (int line = 0; line_start < fonts.size(); ++line) {
    std::size_t end = fonts.find('\n', line_start);
    if (end == std::string::npos) end = fonts.size();
    // A font line such as "ABCDEF+Name" has its plus sign at index 6. The length test keeps that
    // index inside the line and asks for at least one character after the plus.
    if (line >= 2 && end > line_start) {
      ++facts.fonts;
      if (end - line_start > 7 && fonts[line_start + 6] == '+') ++facts.subset_fonts;
    }
    line_start = end + 1;
  }
  return facts;
}

}  // namespace kelvarin::bench
