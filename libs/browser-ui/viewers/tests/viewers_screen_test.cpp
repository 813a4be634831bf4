// The viewer in a real window: a page with find hits, rendered by the GPU
// and written as a picture. Needs an X server (CI runs it under Xvfb).

#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kelvarin/pdf/testing/pdf_writer.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/viewers/viewers.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui {
namespace {

using namespace kelvarin::pdf::testing;

// Drives the viewer through its state instead of through typed input: it waits for the document to
// load, starts a search, waits for the hits and the first page's texture, then saves one frame and
// counts its pixels by colour.
TEST(ViewerWindow, ShowsFindHitsOverTheRenderedPage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Set before the window opens, because the graphics driver reads it when the context is created.
  // The final 0 keeps a value that is already in the environment.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  auto opened = WindowShell::open({.width = 1000, .height = 760, .min_width = 400, .min_height = 300});
  ASSERT_TRUE(opened) << opened.error();
  auto shell = std::move(*opened);
  apply_style_and_fonts(shell->context());
  shell->reload_font_texture();

  kelvarin::testing::TempDir dir("kelvarin-viewer-shot");
  TestPdf pdf;
  // The fill colour 0.2 0.3 0.7 is about 51, 77, 179 in bytes, which lies inside the blue range
  // counted below. At one pixel a point the 468 by 90 band covers 42120 pixels, far above the 5000
  // asked for.
  pdf.pages.push_back({.content = text_at(72, 720, "Finding a needle in a haystack", 20) +
                                  text_at(72, 690, "The second needle sits on this line.", 14) +
                                  "0.2 0.3 0.7 rg 72 560 468 90 re f\n" + text_at(72, 520, "needle", 28)});
  pdf.pages.push_back({.content = text_at(72, 720, "Page two has one needle too.", 14)});
  std::ofstream(dir.path() / "needles.pdf", std::ios::binary) << make_pdf(pdf);
  std::string url = "file://" + (dir.path() / "needles.pdf").string();
  // The viewer takes the address without its scheme, while its state is stored under the plain
  // file URL.
  std::string rest = search::viewer_address("pdf", url).substr(std::string_view("kelvarin://").size());

  ViewerWindowState state;
  std::vector<ViewerCommand> commands;
  auto frame = [&](const std::filesystem::path* png) {
    // Textures are freed before the new frame begins, so none that it draws can be among them.
    free_listed_textures(state);
    shell->begin_frame(std::chrono::milliseconds(0));
    apply_theme_visuals(shell->context(), false);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(shell->size());
    ImGui::Begin("viewer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    show_pdf_viewer(state, false, rest, commands);
    ImGui::End();
    sweep_shaped_text_cache();
    if (png) {
      auto written = shell->end_frame_to_png(*png);
      EXPECT_TRUE(written) << (written ? "" : written.error());
    } else {
      shell->end_frame();
    }
  };
  // Each round draws a whole frame, since the viewer picks up its worker's replies while it is
  // being shown. Gives up after ten seconds.
  auto until = [&](const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      frame(nullptr);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };

  // The entry is made by the first frame, so contains is asked before at, which throws for a
  // missing key.
  ASSERT_TRUE(until([&] { return state.pdf_viewers.contains(url) && !state.pdf_viewers.at(url).page_sizes.empty(); }));
  PdfViewerState& s = state.pdf_viewers.at(url);
  s.find_open = true;
  s.query = "needle";
  // Set by hand along with the request, as the find bar is bypassed; without it the wait below
  // could end before any hits arrive.
  s.searching = true;
  pdf::request_find(s.worker->requests, "needle");
  ASSERT_TRUE(until([&] { return !s.searching && s.pending.empty() && s.textures.contains(0); }));
  // Three needles on the first page and one on the second.
  EXPECT_EQ(total_hit_rects(s.hits), 4u);
  for (int i = 0; i < 3; ++i) frame(nullptr);

  std::filesystem::path out = dir.path();
  // A folder named in the environment keeps the picture after the temporary one is removed.
  if (const char* keep = std::getenv("KELVARIN_SCREENSHOT_DIR")) out = keep;
  auto png = out / "pdf-viewer-find.png";
  frame(&png);

  int w = 0, h = 0, n = 0;
  // Asking for four channels makes each pixel four bytes whatever the file holds, which the stride
  // below relies on.
  unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 4);
  ASSERT_NE(data, nullptr);
  // The current hit is orange over white, the others yellow; the page's
  // blue band shows that the render itself is on screen.
  std::size_t orange = 0, yellow = 0, blue = 0;
  for (int i = 0; i < w * h; ++i) {
    const unsigned char* p = data + static_cast<std::size_t>(i) * 4;
    // Green separates the two highlights: orange stays below 215 and yellow lies above 235, so no
    // pixel counts as both.
    if (p[0] > 240 && p[1] > 190 && p[1] < 215 && p[2] > 130 && p[2] < 160) ++orange;
    if (p[0] > 240 && p[1] > 235 && p[2] > 120 && p[2] < 180) ++yellow;
    if (p[0] < 70 && p[1] > 60 && p[1] < 100 && p[2] > 160 && p[2] < 200) ++blue;
  }
  stbi_image_free(data);
  EXPECT_GT(orange, 100u);
  EXPECT_GT(yellow, 100u);
  EXPECT_GT(blue, 5000u);
}

}  // namespace
}  // namespace kelvarin::ui
