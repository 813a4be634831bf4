// Pictures of the browser window as a person sees it, rendered by the real
// window shell under the test's X server: tabs with titles and favicons, a
// Hindi page title shaped in the strip, the scheme in the colour of the
// connection, the loading line part-way and the suggestion list open, in
// the light and the dark theme. KELVARIN_SCREENSHOT_DIR keeps the files.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <stb_image.h>

#include "kelvarin/ui/browser_window.h"
#include "kelvarin/ui/i18n.h"
#include "kelvarin/ui/style.h"
#include "kelvarin/ui/window_shell.h"

namespace kelvarin::app {
namespace {

using Rgb = std::array<int, 3>;

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  Rgb at(int x, int y) const {
    const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  // Pixels of the rectangle within `tolerance` of the colour on each channel.
  int count(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Rgb p = at(x, y);
        n += std::abs(p[0] - colour[0]) <= tolerance && std::abs(p[1] - colour[1]) <= tolerance &&
             std::abs(p[2] - colour[2]) <= tolerance;
      }
    return n;
  }
  // Pixels whose channels sum to more than `sum` (light ink on a dark fill).
  int brighter(int x0, int y0, int x1, int y1, int sum) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Rgb p = at(x, y);
        n += p[0] + p[1] + p[2] > sum;
      }
    return n;
  }
};

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance && std::abs(a[2] - b[2]) <= tolerance;
}

class WindowPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto opened = ui::WindowShell::open({.accessibility = false});
    ASSERT_TRUE(opened) << opened.error();
    shell = std::move(*opened);
    ui::apply_style_and_fonts(shell->context());
    shell->reload_font_texture();
    char tmpl[] = "/tmp/kelvarin-window-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    out = std::getenv("KELVARIN_SCREENSHOT_DIR") ? std::filesystem::path(std::getenv("KELVARIN_SCREENSHOT_DIR")) : dir;
    // A 16 × 16 favicon: red with a white middle, unlike anything of ours.
    std::vector<std::uint8_t> icon(16 * 16 * 4);
    for (int i = 0; i < 256; ++i) {
      const bool middle = i % 16 >= 6 && i % 16 < 10 && i / 16 >= 6 && i / 16 < 10;
      icon[i * 4] = 230;
      icon[i * 4 + 1] = middle ? 255 : 20;
      icon[i * 4 + 2] = middle ? 255 : 40;
      icon[i * 4 + 3] = 255;
    }
    favicon = shell->textures().create("favicon", 16, 16, icon, ui::PixelFormat::Rgba);
    favicons[1] = favicon;
  }
  void TearDown() override {
    ui::switch_catalogue("en");
    shell.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  WindowInput window(bool dark) {
    WindowInput in;
    in.tabs = {{1, "Kelvarin \xE2\x80\x94 fast and private", "https://kelvarin.com/", false},
               {2, "\xE0\xA4\xAD\xE0\xA4\xBE\xE0\xA4\xB0\xE0\xA4\xA4 \xE0\xA4\x95\xE0\xA5\x87 "
                   "\xE0\xA4\xB8\xE0\xA4\xAE\xE0\xA4\xBE\xE0\xA4\x9A\xE0\xA4\xBE\xE0\xA4\xB0",
                "https://news.example.in/", false},
               {3, "", "kelvarin://home", false},
               {4, "Example docs", "https://docs.example/", false}};
    in.active = 1;
    in.dark_mode = dark;
    in.favicons = &favicons;
    in.connection_state = 1;
    in.loading_progress = 0.5f;
    return in;
  }

  // Draws the window for a few frames (the toolkit settles its layout) and
  // writes the last one; `focus` asks for the address field's focus once
  // the window stands, as Ctrl+L would.
  Picture draw(const std::string& name, UiState& state, const WindowInput& in, bool focus = false) {
    for (int i = 0; i < 6; ++i) {
      if (focus && i == 2) state.focus_address = true;
      shell->begin_frame(std::chrono::milliseconds(0));
      ui::apply_theme_visuals(shell->context(), in.dark_mode);
      draw_browser_window(state, shell->context(), in);
      ui::sweep_shaped_text_cache();
      if (i < 5) shell->end_frame();
    }
    const auto path = out / name;
    auto written = shell->end_frame_to_png(path);
    EXPECT_TRUE(written) << (written ? "" : written.error());
    Picture pic;
    int n = 0;
    if (unsigned char* data = stbi_load(path.c_str(), &pic.width, &pic.height, &n, 4)) {
      pic.rgba.assign(data, data + static_cast<std::size_t>(pic.width) * pic.height * 4);
      stbi_image_free(data);
    }
    return pic;
  }

  std::unique_ptr<ui::WindowShell> shell;
  std::filesystem::path dir, out;
  ImTextureID favicon = nullptr;
  std::map<std::uint64_t, ImTextureID> favicons;
};

// The brand gradient at t, and the band's colour at x under the unlit path
// (white at alpha 60 over the band's own gradient).
Rgb brand(float t) { return {static_cast<int>(92 + 163 * t), static_cast<int>(36 + 70 * t), static_cast<int>(206 - 206 * t)}; }
Rgb unlit(float x, float width) {
  const float t = x / width;
  const float band[3] = {52 + 162 * t, 22 + 66 * t, 128 - 120 * t};
  Rgb out;
  for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(band[i] + (255 - band[i]) * 60 / 255);
  return out;
}

TEST_F(WindowPictures, TabsAddressAndLoadingLineInBothThemes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    UiState state;
    state.address_text = "https://kelvarin.com/";
    const WindowInput in = window(dark);
    const Picture pic = draw(dark ? "window-dark.png" : "window-light.png", state, in);
    ASSERT_EQ(pic.width, 1440);
    // Tabs of 210 px from x 210; the first tab's favicon centred at (227, 29).
    EXPECT_TRUE(near(pic.at(222, 24), {230, 20, 40}, 20));
    EXPECT_TRUE(near(pic.at(227, 29), {230, 255, 255}, 20));
    // The home tab's ring and the letter badge of the last tab.
    EXPECT_GT(pic.count(210 + 2 * 214 + 9, 20, 210 + 2 * 214 + 26, 38, {120, 150, 205}, 40) +
                  pic.count(210 + 3 * 214 + 9, 20, 210 + 3 * 214 + 26, 38, {120, 150, 205}, 12),
              30);
    // The Hindi title is drawn as shaped ink in white over its tab.
    EXPECT_GT(pic.count(214 + 242, 16, 214 + 392, 42, {255, 255, 255}, 40), 60);
    // The active tab's title in dark blue on its light shape.
    EXPECT_GT(pic.count(242, 16, 392, 42, {16, 36, 88}, 50), 40);
    // The scheme in the secure colour, the rest of the address in the text colour.
    const Rgb secure = dark ? Rgb{74, 222, 128} : Rgb{18, 140, 70};
    EXPECT_GT(pic.count(170, 52, 260, 92, secure, 40), 20);
    EXPECT_EQ(pic.count(260, 52, 420, 92, secure, 40), 0);
    // Half the loading line lit: brand colours before the middle, the unlit
    // path after it.
    EXPECT_TRUE(near(pic.at(100, 42), brand(100.0f / 1500), 30)) << pic.at(100, 42)[0];
    EXPECT_TRUE(near(pic.at(1300, 42), unlit(1300, 1440), 30)) << pic.at(1300, 42)[0];
    EXPECT_FALSE(near(pic.at(1300, 42), brand(1300.0f / 1500), 20));
    // The three window buttons' glyphs in white at the band's right end.
    for (int k = 0; k < 3; ++k)
      EXPECT_GE(pic.brighter(1440 - 110 + 35 * k + 6, 10, 1440 - 110 + 35 * k + 26, 34, 520), 3) << k;
  }
}

TEST_F(WindowPictures, SuggestionListOpenInBothThemes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    UiState state;
    WindowInput in = window(dark);
    in.loading_progress.reset();
    in.search_bookmarks = [](std::string_view) {
      return std::vector<FoundPage>{{"Example bookmark", "https://bookmark.example/"}};
    };
    in.search_history = [](std::string_view) {
      return std::vector<FoundPage>{{"", "https://history.example/page"}};
    };
    state.address_text = "exam";
    state.suggestion_selected = 1;
    const Picture pic = draw(dark ? "suggestions-dark.png" : "suggestions-light.png", state, in, true);
    // Two other tabs (the Hindi one by its address), the bookmark, the history row.
    ASSERT_EQ(state.suggestions.size(), 4u);
    ASSERT_EQ(state.suggestion_rows.size(), 4u);
    const PageRect first = state.suggestion_rows[0], second = state.suggestion_rows[1];
    // The card's fill, the chosen row's highlight, the tab row's orange disc.
    const Rgb fill = dark ? Rgb{37, 33, 50} : Rgb{255, 255, 255};
    const Rgb highlight = dark ? Rgb{62, 53, 92} : Rgb{240, 233, 253};
    EXPECT_TRUE(near(pic.at(static_cast<int>(first.right) - 30, static_cast<int>(first.top) + 6), fill, 6));
    EXPECT_TRUE(near(pic.at(static_cast<int>(second.right) - 30, static_cast<int>(second.top) + 6), highlight, 6));
    EXPECT_GT(pic.count(static_cast<int>(first.left) + 14, static_cast<int>(first.top) + 16,
                        static_cast<int>(first.left) + 30, static_cast<int>(first.top) + 34, {255, 106, 0}, 20),
              40);
    // Below the card the page area's own fill.
    const PageRect last = state.suggestion_rows[3];
    const Rgb page = dark ? Rgb{23, 30, 43} : Rgb{255, 255, 255};
    EXPECT_TRUE(near(pic.at(static_cast<int>(last.left) + 40, static_cast<int>(last.bottom) + 60), page, 6));
  }
}

}  // namespace
}  // namespace kelvarin::app
