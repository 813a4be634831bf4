// The internal pages beside their peers, in one run: a history frame at
// 100,000 visits (empty search and a word) and the bookmarks query at
// 1,000, beside the sqlite3 shell running the same queries; a 1920 px
// wallpaper decode beside djpeg; importing a 6000 x 4000 photograph beside
// ImageMagick's convert. Prints each pair and its ratio. An unchanged
// history frame draws the rows it kept; one whose search changed queries.
//
//   bench-pages            (needs sqlite3 and djpeg; convert when present)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <imgui.h>

#include "kelvarin/core/profile.h"
#include "kelvarin/os/process.h"
#include "kelvarin/ui/pages/home_picture.h"
#include "kelvarin/ui/pages/internal_page.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/pages/wallpapers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns the mean, not the best run. The untimed first call means body runs runs + 1 times, which
// matters for a body that changes state.
double ms_per_run(int runs, const std::function<void()>& body) {
  body();  // warm
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

// The time includes starting the process and capturing its output. A failed run prints a line to
// stderr but still counts in the mean, so the row means nothing when that line appears.
double process_ms(const std::string& program, const std::vector<std::string>& args, int runs) {
  return ms_per_run(runs, [&] {
    kelvarin::os::SpawnOptions options;
    options.capture_output = true;
    auto r = kelvarin::os::run_process(program, args, options);
    if (!r || r->exit_code != 0) std::fprintf(stderr, "%s failed\n", program.c_str());
  });
}

// The ratio is ours divided by the peer's, so below 1 means ours is faster: 3 ms against 6 ms
// prints 0.50.
void row(const char* what, double ours, const char* peer, double theirs) {
  std::printf("%-44s ours %9.3f ms   %-10s %9.3f ms   ratio %.2f\n", what, ours, peer, theirs, ours / theirs);
}

void fill(sqlite3* db) {
  // One transaction for all the inserts; otherwise SQLite would commit each of the 101,000 rows on
  // its own.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO history(url,title,visited,visits) VALUES(?1,?2,?3,1)", -1, &s, nullptr);
  const std::int64_t now = std::time(nullptr);
  for (int i = 0; i < 100000; ++i) {
    const std::string url = "https://site" + std::to_string(i % 5000) + ".example/page/" + std::to_string(i);
    // Rows 0, 97, 194 and so on up to 99,910 hold the search word, 1031 in all, so the "otter"
    // query has more matches than its limit of 200.
    const std::string title = (i % 97 == 0 ? "otter news " : "Article ") + std::to_string(i);
    sqlite3_bind_text(s, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    // Visits lie a minute apart with row 0 the newest, so the table reaches back about 69 days.
    sqlite3_bind_int64(s, 3, now - i * 60);
    sqlite3_step(s);
    // A stepped statement must be reset before it takes new values; this lets one prepared insert
    // serve the whole loop.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_prepare_v2(db, "INSERT INTO bookmarks(url,title) VALUES(?1,?2)", -1, &s, nullptr);
  for (int i = 0; i < 1000; ++i) {
    const std::string url = "https://mark" + std::to_string(i) + ".example/";
    const std::string title = "Bookmark " + std::to_string(i);
    sqlite3_bind_text(s, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  // The sqlite3 shell reads the file from another process and sees the rows only after this
  // commit.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace

int main() {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/kelvarin-bench-pages-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  auto opened = kelvarin::core::open_profile_in(
      kelvarin::core::DataFolder{dir, kelvarin::core::DataFolderSource::Environment}, std::nullopt, "Default", false);
  if (!opened) return 1;
  kelvarin::core::Profile profile = std::move(*opened);
  fill(profile.database.connection());
  const fs::path db_file = *profile.folder / "browser.sqlite";

  ImGuiContext* gui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // Stops the toolkit from saving window positions to an ini file in the working directory.
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1440, 920);
  io.DeltaTime = 1.0f / 60;
  kelvarin::ui::apply_style_and_fonts(gui);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Called for its side effect: it builds the font atlas, which a renderer would otherwise do
  // before the first frame. The pixels themselves are not used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  kelvarin::ui::MemoryTextureStore store;
  kelvarin::ui::set_texture_store(&store);
  kelvarin::ui::PagesState ui;
  // Draws one whole page without showing it; Render ends the frame and builds the draw lists. The
  // commands are dropped after each call, while ui and profile live outside, so what a page keeps
  // in them lasts from frame to frame.
  auto frame = [&](kelvarin::ui::PageBody body) {
    std::vector<kelvarin::ui::UiCommand> commands;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    kelvarin::ui::PageContext page{ui, profile, commands};
    page.width = 900;
    body(page);
    ImGui::End();
    ImGui::Render();
  };
  // Isolates the cost of one query: the shell runs it repeat times, the time of a bare start on
  // the same database is subtracted, and the rest is divided. With 410 ms, 10 ms bare and 20
  // repeats, the result is 20 ms.
  auto sqlite_ms = [&](const std::string& sql, int repeat) {
    const fs::path script = dir / "queries.sql";
    std::ofstream out(script);
    for (int i = 0; i < repeat; ++i) out << sql << ";\n";
    // Closing flushes the script; the shell starts next and could otherwise read a file that is
    // cut short.
    out.close();
    const double with = process_ms("/usr/bin/sqlite3", {db_file.string(), ".read " + script.string()}, 3);
    const double bare = process_ms("/usr/bin/sqlite3", {db_file.string(), "SELECT 1"}, 3);
    return (with - bare) / repeat;
  };
  const std::string history_sql =
      "SELECT id,title,url,visited,visits FROM history WHERE instr(lower(title),lower('{}'))>0 OR "
      "instr(lower(url),lower('{}'))>0 ORDER BY visited DESC LIMIT 200";
  auto with_text = [&](std::string_view text) {
    std::string sql = history_sql;
    // Each pass searches from the start until no placeholder is left, so text must not contain
    // "{}" or the loop would not end. It goes between SQL quotes unchanged, so it must not contain
    // a quote either.
    for (std::size_t at; (at = sql.find("{}")) != std::string::npos;) sql.replace(at, 2, text);
    return sql;
  };
  ui.history_search.clear();
  // The warm call in ms_per_run takes the first read of the table, so it stays out of the 20 timed
  // frames.
  row("history frame, 100000 visits, empty search", ms_per_run(20, [&] { frame(kelvarin::ui::draw_history_page); }),
      "sqlite3", sqlite_ms(with_text(""), 20));
  ui.history_search = "otter";
  row("history frame, 100000 visits, \"otter\"", ms_per_run(20, [&] { frame(kelvarin::ui::draw_history_page); }),
      "sqlite3", sqlite_ms(with_text("otter"), 20));
  // A frame whose search text changed reads the table again.
  int typed = 0;
  row("history frame, \"otter\" retyped each frame",
      ms_per_run(20,
                 [&] {
                   // Switching the capital makes the text differ from the previous frame each
                   // time. The SQL lowers both sides, so one peer query stands for both spellings.
                   ui.history_search = ++typed % 2 ? "Otter" : "otter";
                   frame(kelvarin::ui::draw_history_page);
                 }),
      "sqlite3", sqlite_ms(with_text("otter"), 20));
  // The rows as the search job hands them over: the frame draws, never reads.
  ui.bookmark_rows = kelvarin::core::search_bookmarks(profile.database, "").value();
  row("bookmarks frame, 1000 bookmarks", ms_per_run(20, [&] { frame(kelvarin::ui::draw_bookmarks_page); }), "sqlite3",
      sqlite_ms("SELECT id,title,url FROM bookmarks WHERE instr(lower(title),lower(''))>0 OR "
                "instr(lower(url),lower(''))>0 ORDER BY title LIMIT 1000",
                20));

  const kelvarin::ui::Wallpaper& wall = kelvarin::ui::wallpapers()[1];  // 1920 x 1275
  const fs::path wall_file = dir / "wallpaper.jpg";
  // djpeg needs a file, so it gets the same bytes that ours decodes from memory. The temporary
  // stream closes at the end of the statement, before djpeg starts.
  std::ofstream(wall_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(wall.picture.data()), static_cast<std::streamsize>(wall.picture.size()));
  const std::string_view wall_bytes(reinterpret_cast<const char*>(wall.picture.data()), wall.picture.size());
  // Unlike the sqlite3 rows, nothing is subtracted here, so the djpeg figure includes its process
  // start and file read.
  row("decode a 1920 px wallpaper",
      ms_per_run(10, [&] { (void)kelvarin::ui::decode_picture(wall_bytes, kelvarin::ui::PictureFormat::Jpeg); }),
      "djpeg", process_ms("/usr/bin/djpeg", {"-outfile", "/dev/null", wall_file.string()}, 10));

  // Two 6000 x 4000 pictures: a landscape (a wallpaper blown up, with a
  // sensor's grain) as photographs are, and pure noise, the worst case for
  // any JPEG decoder.
  kelvarin::os::SpawnOptions probe;
  probe.capture_output = true;
  // A harmless call that shows whether convert can run; import_row prints the peer's column only
  // if it succeeded.
  auto convert = kelvarin::os::run_process("/usr/bin/convert", {"-version"}, probe);
  auto import_row = [&](const char* what, const kelvarin::ui::RgbaImage& picture) {
    const fs::path file = dir / "photo.jpg";
    // Both sides read this one file, so they decode the same JPEG. The second picture replaces the
    // first.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << *kelvarin::ui::encode_baseline_jpeg(picture, 90);
    const double ours = ms_per_run(2, [&] { (void)kelvarin::ui::import_home_picture(dir / "import", file); });
    if (convert && convert->exit_code == 0) {
      // convert keeps the aspect ratio and fits the picture inside the box, so 6000 x 4000 becomes
      // 2400 x 1600.
      row(what, ours, "convert",
          process_ms("/usr/bin/convert",
                     {file.string(), "-resize", "2560x1600", "-quality", "88", (dir / "c.jpg").string()}, 2));
    } else {
      std::printf("%-44s ours %9.3f ms   convert    not installed here\n", what, ours);
    }
  };
  {
    auto landscape = kelvarin::ui::decode_picture(wall_bytes, kelvarin::ui::PictureFormat::Jpeg);
    kelvarin::ui::RgbaImage photo = kelvarin::ui::scale_triangle(*landscape, {6000, 4000});
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < photo.rgba.size(); ++i) {
      // Every fourth byte is alpha and stays as it is, so the grain touches only the colours.
      if (i % 4 == 3) continue;
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the grain runs from -8 to 7. The sum is clamped before
      // the cast, since 250 + 7 = 257 would otherwise wrap to 1.
      photo.rgba[i] = static_cast<std::uint8_t>(std::clamp(photo.rgba[i] + static_cast<int>(seed >> 28) - 8, 0, 255));
    }
    import_row("import a 6000 x 4000 photograph", photo);
  }
  {
    kelvarin::ui::RgbaImage noise{6000, 4000, std::vector<std::uint8_t>(6000ull * 4000 * 4)};
    // Takes bits 24 to 31 of a multiplied index, so neighbours differ widely and the picture is
    // the same in each run: byte 0 is 0, byte 1 is 158, byte 2 is 60.
    for (std::size_t i = 0; i < noise.rgba.size(); ++i)
      noise.rgba[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    import_row("import a 6000 x 4000 noise picture", noise);
  }
  // Detach the store before main returns, because it is a local and the global setting would be
  // left pointing at a destroyed object.
  kelvarin::ui::set_texture_store(nullptr);
  ImGui::DestroyContext(gui);
  fs::remove_all(dir);
  return 0;
}
