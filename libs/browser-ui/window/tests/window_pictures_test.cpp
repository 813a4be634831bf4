// Pictures of the browser window as a person sees it, rendered by the real
// window shell under the test's X server: tabs with titles and favicons, a
// Hindi page title shaped in the strip, the scheme in the colour of the
// connection, the loading line part-way, the suggestion list open and the
// toolbar's own pieces (spam label, key button, extension buttons, the
// downloads ring), in the light and the dark theme. KELVARIN_SCREENSHOT_DIR keeps the files.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <imgui_internal.h>

#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "support/controls.h"

namespace kelvarin::ui {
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
               {2,
                "\xE0\xA4\xAD\xE0\xA4\xBE\xE0\xA4\xB0\xE0\xA4\xA4 \xE0\xA4\x95\xE0\xA5\x87 "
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
Rgb brand(float t) {
  return {static_cast<int>(92 + 163 * t), static_cast<int>(36 + 70 * t), static_cast<int>(206 - 206 * t)};
}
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
    // The active tab takes the toolbar's fill, so it joins the row under
    // it, and its title's ink stands out on that fill: dark blue on the
    // light shape, pale on the dark one.
    const Rgb toolbar = dark ? Rgb{29, 37, 52} : Rgb{248, 244, 255};
    EXPECT_TRUE(near(pic.at(400, 20), toolbar, 4)) << pic.at(400, 20)[0];
    EXPECT_TRUE(near(pic.at(300, 48), toolbar, 4)) << pic.at(300, 48)[0];
    if (dark) {
      EXPECT_GT(pic.brighter(242, 16, 392, 42, 600), 40);
      EXPECT_EQ(pic.count(214, 16, 414, 42, {248, 244, 255}, 12), 0);
    } else {
      EXPECT_GT(pic.count(242, 16, 392, 42, {16, 36, 88}, 50), 40);
    }
    // The scheme in the secure colour, the rest of the address in the text
    // colour; the text starts after the frame's margin and the search icon.
    const Rgb secure = dark ? Rgb{74, 222, 128} : Rgb{18, 140, 70};
    const int text = static_cast<int>(state.address_bar_rect.left) + 44;
    EXPECT_GT(pic.count(text - 4, 52, text + 60, 92, secure, 40), 20);
    EXPECT_EQ(pic.count(text + 62, 52, text + 220, 92, secure, 40), 0);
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
    in.search_history = [](std::string_view) { return std::vector<FoundPage>{{"", "https://history.example/page"}}; };
    state.address_text = "exam";
    state.suggestion_list.suggestion_selected = 1;
    const Picture pic = draw(dark ? "suggestions-dark.png" : "suggestions-light.png", state, in, true);
    // Two other tabs (the Hindi one by its address), the bookmark, the history row.
    ASSERT_EQ(state.suggestion_list.suggestions.size(), 4u);
    ASSERT_EQ(state.suggestion_list.suggestion_rows.size(), 4u);
    const PageRect first = state.suggestion_list.suggestion_rows[0], second = state.suggestion_list.suggestion_rows[1];
    // The card's fill, the chosen row's highlight, the tab row's orange disc.
    const Rgb fill = dark ? Rgb{37, 33, 50} : Rgb{255, 255, 255};
    const Rgb highlight = dark ? Rgb{62, 53, 92} : Rgb{240, 233, 253};
    EXPECT_TRUE(near(pic.at(static_cast<int>(first.right) - 30, static_cast<int>(first.top) + 6), fill, 6));
    EXPECT_TRUE(near(pic.at(static_cast<int>(second.right) - 30, static_cast<int>(second.top) + 6), highlight, 6));
    EXPECT_GT(pic.count(static_cast<int>(first.left) + 14, static_cast<int>(first.top) + 16,
                        static_cast<int>(first.left) + 30, static_cast<int>(first.top) + 34, {255, 106, 0}, 20),
              40);
    // Below the card the page area's own fill.
    const PageRect last = state.suggestion_list.suggestion_rows[3];
    const Rgb page = dark ? Rgb{23, 30, 43} : Rgb{255, 255, 255};
    EXPECT_TRUE(near(pic.at(static_cast<int>(last.left) + 40, static_cast<int>(last.bottom) + 60), page, 6));
  }
}

TEST_F(WindowPictures, ToolbarPiecesInBothThemes) {
  // A 20 × 20 extension icon in a green no control of ours uses.
  std::vector<std::uint8_t> green(20 * 20 * 4);
  for (std::size_t i = 0; i < green.size(); i += 4) {
    green[i] = 0;
    green[i + 1] = 170;
    green[i + 2] = 80;
    green[i + 3] = 255;
  }
  const ImTextureID icon = shell->textures().create("extension-icon", 20, 20, green, ui::PixelFormat::Rgba);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    UiState state;
    WindowInput in = window(dark);
    in.loading_progress.reset();
    in.tabs[0].address = "https://spam.example/offer";
    state.address_text = in.tabs[0].address;
    state.site_spam_verdict = privacy::SpamVerdict{privacy::SpamState::Spam, "listed"};
    state.sign_in_form_seen = true;
    InstalledExtension with_icon, without_icon;
    with_icon.id = std::string(32, 'a');
    with_icon.name = "Green tool";
    without_icon.id = std::string(32, 'b');
    without_icon.name = "reader";
    state.pages.installed_extensions = {with_icon, without_icon};
    state.pages.extension_icon_ids[with_icon.id] = icon;
    state.extension_popup_id = without_icon.id;  // its popup is open: the button is lit
    downloads::JobSnapshot running;
    running.id = 1;
    running.state = downloads::JobState::Downloading;
    running.total = 1000;
    running.received = 500;
    state.pages.download_list = {running};
    ui::testing::Controls controls;
    const Picture pic = [&] {
      controls.begin_frame();
      return draw(dark ? "toolbar-dark.png" : "toolbar-light.png", state, in);
    }();
    auto centre = [&](std::string_view name) {
      const auto c = controls.centre(name);
      EXPECT_TRUE(c) << name;
      return c ? std::pair{static_cast<int>(c->x), static_cast<int>(c->y)} : std::pair{0, 0};
    };
    // The spam label: its red triangle and words on a pale red pill.
    const auto [lx, ly] = centre("Reported spam");
    EXPECT_GT(pic.count(lx - 59, ly - 13, lx + 59, ly + 13, {214, 36, 36}, 40), 150);
    // The scheme of a reported page is red whatever the certificate says.
    const Rgb danger = dark ? Rgb{248, 113, 113} : Rgb{214, 36, 36};
    const int text = static_cast<int>(state.address_bar_rect.left) + 44;
    EXPECT_GT(pic.count(text - 4, 52, text + 60, 92, danger, 40), 20);
    // The key button's icon: ink on the address frame's fill.
    const Rgb fill = dark ? Rgb{40, 50, 69} : Rgb{255, 255, 255};
    const auto [kx, ky] = centre("Fill a saved password");
    EXPECT_GT(24 * 24 - pic.count(kx - 12, ky - 12, kx + 12, ky + 12, fill, 40), 15);
    // The extension with an icon shows it whole; the one without shows its
    // upper-cased initial in white on an accent disc, over the lit button.
    const auto [gx, gy] = centre("Green tool");
    EXPECT_GT(pic.count(gx - 10, gy - 10, gx + 10, gy + 10, {0, 170, 80}, 10), 300);
    const auto [bx, by] = centre("reader");
    EXPECT_GT(pic.count(bx - 10, by - 10, bx + 10, by + 10, {98, 40, 214}, 20), 150);
    EXPECT_GT(pic.count(bx - 5, by - 6, bx + 5, by + 6, {255, 255, 255}, 40), 8);
    // Half a download: the ring's right half in brand colours, the left
    // half only the faint track.
    const auto [dx, dy] = centre("Downloads");
    EXPECT_GT(pic.count(dx + 12, dy - 17, dx + 18, dy + 17, brand(0.5f), 60), 10);
    EXPECT_EQ(pic.count(dx - 18, dy - 17, dx - 12, dy + 17, brand(0.5f), 30), 0);
    EXPECT_TRUE(controls.has("Fire: clear cookies, history and cache now"));
    EXPECT_TRUE(controls.has("Hide sidebar (Ctrl+Shift+B)") || controls.has("Show sidebar (Ctrl+Shift+B)"));
  }
}

// The first-run tour covers the whole window: a site's permission prompt
// that comes up while it is shown, and the loading line, stay under it.
TEST_F(WindowPictures, TheTourStaysOverThePromptAndTheLoadingLine) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    UiState state;
    WindowInput in = window(dark);
    bool done = false;
    in.onboarding_done = &done;
    state.prompts.permission_view = ui::PermissionView{"https://meet.example", {0, 1}, 7, 1};
    const Picture pic = draw(dark ? "tour-over-prompt-dark.png" : "tour-over-prompt-light.png", state, in);
    ASSERT_GT(pic.width, 0);
    const ImGuiWindow* prompt = ImGui::FindWindowByName("##permission-prompt");
    ASSERT_NE(prompt, nullptr);
    // Where the prompt's card meets the tour's dark card, above the tour's
    // own white title, only the tour shows.
    const int cw = std::clamp(pic.width - 40, 420, 780), ch = std::clamp(pic.height - 40, 420, 600);
    const int kx = (pic.width - cw) / 2, ky = (pic.height - ch) / 2;
    const int x0 = std::max(kx + 30, static_cast<int>(prompt->Pos.x)),
              x1 = std::min(kx + cw - 30, static_cast<int>(prompt->Pos.x + prompt->Size.x));
    const int y0 = std::max(ky + 30, static_cast<int>(prompt->Pos.y)),
              y1 = std::min(ky + 180, static_cast<int>(prompt->Pos.y + prompt->Size.y));  // above the title
    ASSERT_TRUE(x0 < x1 && y0 < y1) << "the prompt lies outside the card";
    const int area = (x1 - x0) * (y1 - y0);
    EXPECT_LT(pic.brighter(x0, y0, x1, y1, 600), area / 20);
    // The loading line half lit would show the brand colours at x 100.
    EXPECT_FALSE(near(pic.at(100, 42), brand(100.0f / 1500), 15)) << pic.at(100, 42)[0];
  }
}

}  // namespace
}  // namespace kelvarin::ui
