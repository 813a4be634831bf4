#include "kelvarin/ui/foundation/window_shell.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>
#include <SDL_syswm.h>
#include <stb_image.h>

#include "kelvarin/text/shaping.h"
#include "kelvarin/ui/foundation/i18n.h"
#include "kelvarin/ui/foundation/splash.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/widgets.h"

// Xlib last: its macros (None, Bool, Status...) stay out of the headers above.
#include <X11/Xlib.h>

namespace kelvarin::ui {
namespace {

// These cases need an X server (CI runs them under Xvfb).
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto opened = WindowShell::open({});
    ASSERT_TRUE(opened) << opened.error();
    shell = std::move(*opened);
    apply_style_and_fonts(shell->context());
    shell->reload_font_texture();
    char tmpl[] = "/tmp/kelvarin-ui-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Pictures worth keeping go to KELVARIN_SCREENSHOT_DIR when it is set.
    if (const char* keep = std::getenv("KELVARIN_SCREENSHOT_DIR"))
      out = keep;
    else
      out = dir;
  }
  void TearDown() override {
    shell.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    std::array<std::uint8_t, 3> at(int x, int y) const {
      const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      return {p[0], p[1], p[2]};
    }
  };
  Picture frame_to_picture(const std::string& name, const std::function<void()>& body, bool dark = false) {
    shell->begin_frame(std::chrono::milliseconds(0));
    apply_theme_visuals(shell->context(), dark);
    body();
    sweep_shaped_text_cache();
    auto path = out / name;
    auto written = shell->end_frame_to_png(path);
    EXPECT_TRUE(written) << (written ? "" : written.error());
    Picture pic;
    int n = 0;
    unsigned char* data = stbi_load(path.c_str(), &pic.width, &pic.height, &n, 4);
    if (data) {
      pic.rgba.assign(data, data + static_cast<std::size_t>(pic.width) * pic.height * 4);
      stbi_image_free(data);
    }
    return pic;
  }

  std::unique_ptr<WindowShell> shell;
  std::filesystem::path dir, out;
};

using Rgb = std::array<std::uint8_t, 3>;

Rgb rgb(ImU32 c) {
  return {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
          static_cast<std::uint8_t>((c >> 16) & 0xFF)};
}

bool near(Rgb a, Rgb b, int tolerance = 3) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

// The bounding box, in whole pixels, of the pixels inside [min, max) that
// the test picks; empty (min > max) when none is.
struct Box {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0; }
  int height() const { return empty() ? 0 : y1 - y0 + 1; }
  float cy() const { return (static_cast<float>(y0) + static_cast<float>(y1) + 1) / 2; }
};
template <typename Pick>
Box ink_box(const auto& pic, ImVec2 min, ImVec2 max, Pick pick) {
  Box b;
  for (int y = std::max(0, static_cast<int>(min.y)); y < std::min(pic.height, static_cast<int>(max.y)); ++y)
    for (int x = std::max(0, static_cast<int>(min.x)); x < std::min(pic.width, static_cast<int>(max.x)); ++x)
      if (pick(pic.at(x, y))) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}
bool dark_ink(Rgb p) { return p[0] < 128 && p[1] < 128 && p[2] < 128; }
bool white_ink(Rgb p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

void push_key(SDL_Scancode sc, bool down, Uint16 mod = 0) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  e.key.keysym.mod = mod;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

TEST_F(Shell, EventsArriveInOrderAndNoShortPressIsLost) {
  shell->set_clipboard_text("pasted text");
  push_key(SDL_SCANCODE_A, true);
  push_key(SDL_SCANCODE_A, false);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::snprintf(text.text.text, sizeof text.text.text, "%s", "क");
  SDL_PushEvent(&text);
  push_key(SDL_SCANCODE_V, true, KMOD_LCTRL);
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = SDL_strdup("/tmp/some file.txt");
  SDL_PushEvent(&drop);

  shell->begin_frame(std::chrono::milliseconds(0));
  std::vector<InputEvent> events = shell->events();
  bool a_down_seen_by_toolkit = ImGui::IsKeyDown(SDL_SCANCODE_A);
  shell->end_frame();

  std::vector<std::string> kinds;
  for (const auto& e : events) {
    if (auto* k = std::get_if<KeyEvent>(&e); k && k->scancode == SDL_SCANCODE_A)
      kinds.push_back(k->down ? "a-down" : "a-up");
    if (auto* t = std::get_if<TextInputEvent>(&e)) kinds.push_back("text:" + t->text);
    if (auto* p = std::get_if<PasteEvent>(&e)) kinds.push_back("paste:" + p->text);
    if (auto* d = std::get_if<DroppedFileEvent>(&e)) kinds.push_back("drop:" + d->path);
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"a-down", "a-up", "text:क", "paste:pasted text", "drop:/tmp/some file.txt"}));
  EXPECT_TRUE(a_down_seen_by_toolkit);
  shell->begin_frame(std::chrono::milliseconds(0));
  EXPECT_FALSE(ImGui::IsKeyDown(SDL_SCANCODE_A));
  shell->end_frame();
}

// The SDL window of a child window, found by its title.
SDL_Window* window_titled(std::string_view title) {
  for (Uint32 id = 1; id < 64; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id); w && SDL_GetWindowTitle(w) == title) return w;
  return nullptr;
}

// A child window is a native window of its own: it opens at its size with
// its minimum, draws in its own toolkit context, gets the input aimed at it
// (the main window does not), keeps its identity from frame to frame, and
// closes on its close request or when a frame no longer shows it.
TEST_F(Shell, AChildWindowHasItsOwnWindowInputAndClose) {
  ImGuiContext* main_context = shell->context();
  ImVec2 shown_size;
  ImGuiContext* drawn_in = nullptr;
  std::vector<InputEvent> child_events;
  bool close_seen = false;
  auto draw = [&](const ChildWindowFrame& f) {
    drawn_in = ImGui::GetCurrentContext();
    shown_size = ImGui::GetIO().DisplaySize;
    child_events.assign(f.events.begin(), f.events.end());
    close_seen = f.close_requested;
    if (!f.close_requested)
      ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), shown_size, IM_COL32(255, 0, 0, 255));
  };
  const ChildWindowSpec spec{7, "A child of the shell", ImVec2(300, 200), ImVec2(240, 160)};
  auto child_frame = [&](bool show) {
    shell->begin_frame(std::chrono::milliseconds(0));
    const bool native = !show || shell->show_child_window(spec, draw);
    EXPECT_EQ(ImGui::GetCurrentContext(), main_context);
    const std::vector<InputEvent> main_events = shell->events();
    shell->end_frame();
    EXPECT_TRUE(native);
    return main_events;
  };

  child_frame(true);
  ASSERT_EQ(shell->child_window_count(), 1u);
  SDL_Window* native = window_titled("A child of the shell");
  ASSERT_NE(native, nullptr);
  EXPECT_NE(drawn_in, main_context);
  EXPECT_EQ(shown_size.x, 300);
  EXPECT_EQ(shown_size.y, 200);
  int min_w = 0, min_h = 0;
  SDL_GetWindowMinimumSize(native, &min_w, &min_h);
  EXPECT_EQ(min_w, 240);
  EXPECT_EQ(min_h, 160);

  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.windowID = SDL_GetWindowID(native);
  press.button.button = SDL_BUTTON_LEFT;
  press.button.state = SDL_PRESSED;
  press.button.clicks = 1;
  press.button.x = 40;
  press.button.y = 50;
  SDL_PushEvent(&press);
  auto main_events = child_frame(true);
  EXPECT_EQ(window_titled("A child of the shell"), native) << "the same window from frame to frame";
  auto pressed = [](const std::vector<InputEvent>& events) {
    return std::ranges::any_of(events, [](const InputEvent& e) {
      const auto* b = std::get_if<PointerButtonEvent>(&e);
      return b && b->down && b->x == 40 && b->y == 50;
    });
  };
  EXPECT_TRUE(pressed(child_events));
  EXPECT_FALSE(pressed(main_events));

  shell->set_child_window_title(7, "Retitled");
  EXPECT_EQ(window_titled("Retitled"), native);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(native);
  SDL_PushEvent(&close);
  child_frame(true);
  EXPECT_TRUE(close_seen);
  EXPECT_FALSE(shell->close_requested()) << "the main window stays";
  EXPECT_EQ(shell->child_window_count(), 0u);
  EXPECT_EQ(window_titled("Retitled"), nullptr);

  // Opened again, then a frame without it closes it.
  child_frame(true);
  EXPECT_EQ(shell->child_window_count(), 1u);
  child_frame(false);
  EXPECT_EQ(shell->child_window_count(), 0u);
  // The main window still draws.
  child_frame(false);
}

// A child window whose X window another client destroyed in the middle of
// a frame, before its end reached the shell, is closed in that frame and
// never drawn into (the software GL driver would size its buffers from the
// failed query); the main window draws on.
TEST_F(Shell, AChildWindowDestroyedFromOutsideMidFrameIsClosedNotDrawn) {
  bool drawn = false, close_seen = false;
  auto draw = [&](const ChildWindowFrame& f) {
    close_seen = f.close_requested;
    drawn = drawn || !f.close_requested;
  };
  const ChildWindowSpec spec{9, "Destroyed from outside", ImVec2(300, 200), ImVec2(240, 160)};
  shell->begin_frame(std::chrono::milliseconds(0));
  ASSERT_TRUE(shell->show_child_window(spec, draw));
  shell->end_frame();
  ASSERT_TRUE(drawn);
  SDL_Window* native = window_titled("Destroyed from outside");
  ASSERT_NE(native, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(native, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) GTEST_SKIP() << "not on X";

  shell->begin_frame(std::chrono::milliseconds(0));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, info.info.x11.window);
  XSync(other, False);
  XCloseDisplay(other);
  drawn = false;
  EXPECT_TRUE(shell->show_child_window(spec, draw));
  shell->end_frame();
  EXPECT_TRUE(close_seen) << "closed in the frame it went in";
  EXPECT_FALSE(drawn);
  EXPECT_FALSE(shell->close_requested()) << "the main window stays";

  shell->begin_frame(std::chrono::milliseconds(0));
  shell->end_frame();
  EXPECT_EQ(shell->child_window_count(), 0u);
}

TEST_F(Shell, RepaintRequestsFromOtherThreadsEndTheWait) {
  // Without the wake-up these frames would wait a minute each; the test's
  // time limit catches that.
  std::thread now([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    request_repaint();
  });
  shell->begin_frame(std::chrono::minutes(1));
  shell->end_frame();
  now.join();
  request_repaint_after(std::chrono::milliseconds(30));
  shell->begin_frame(std::chrono::minutes(1));
  shell->end_frame();
  SUCCEED();
}

TEST_F(Shell, DelayedRepaintDoesNotWakeTheFrameEarly) {
  // A screen that asks for a later frame in every frame (a blinking cursor)
  // must not get its frames at once: the wait lasts until real input comes.
  // The window system's own start-up events come late on a loaded machine:
  // drain until three frames in a row bring nothing.
  for (int quiet = 0, frames = 0; quiet < 3 && frames < 200; ++frames) {
    shell->begin_frame(std::chrono::milliseconds(20));
    quiet = shell->events().empty() ? quiet + 1 : 0;
    shell->end_frame();
  }
  std::thread typist([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    push_key(SDL_SCANCODE_B, true);
  });
  // Other windows on a shared display may still wake a frame (focus moving,
  // exposures), so a few frames may pass; a delayed repaint that fired at
  // once would spin through them all before the key.
  bool key_seen = false;
  for (int frame = 0; frame < 20 && !key_seen; ++frame) {
    request_repaint_after(std::chrono::minutes(10));  // as a blinking cursor asks every frame
    shell->begin_frame(std::chrono::minutes(1));
    for (const auto& e : shell->events())
      if (auto* k = std::get_if<KeyEvent>(&e); k && k->scancode == SDL_SCANCODE_B) key_seen = true;
    shell->end_frame();
  }
  typist.join();
  EXPECT_TRUE(key_seen);
}

TEST_F(Shell, ShapedHindiLabelIsDrawnJoinedNotAsBoxes) {
  set_catalogue_source(
      [](std::string_view code) -> std::string_view { return code == "hi" ? "Cancel\tरद्द करें\n" : ""; });
  switch_catalogue("hi");
  Response shaped;
  ImVec2 tofu_min, tofu_max;
  Picture pic = frame_to_picture("hindi-label.png", [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 300));
    ImGui::Begin("labels", nullptr, ImGuiWindowFlags_NoDecoration);
    shaped = translated_label(RichText{"Cancel", 28, IM_COL32(0, 0, 0, 255)});
    // The same text through the toolkit's own layout, which has no Devanagari glyphs.
    ImGui::PushFont(font_for_size(28));
    ImGui::TextUnformatted("रद्द करें");
    ImGui::PopFont();
    tofu_min = ImGui::GetItemRectMin();
    tofu_max = ImGui::GetItemRectMax();
    ImGui::End();
  });
  switch_catalogue("en");
  set_catalogue_source(nullptr);
  ASSERT_GT(pic.width, 0);

  auto ink = [&](ImVec2 a, ImVec2 b) {
    int n = 0;
    for (int y = static_cast<int>(a.y); y < static_cast<int>(b.y); ++y)
      for (int x = static_cast<int>(a.x); x < static_cast<int>(b.x); ++x) {
        auto p = pic.at(x, y);
        n += p[0] < 128 && p[1] < 128 && p[2] < 128;
      }
    return n;
  };
  int shaped_ink = ink(shaped.min, shaped.max);
  EXPECT_GT(shaped_ink, 150);
  // The headline bar of Devanagari joins the letters: some row of the label
  // is dark across most of a word.
  int longest = 0;
  for (int y = static_cast<int>(shaped.min.y); y < static_cast<int>(shaped.max.y); ++y) {
    int run = 0;
    for (int x = static_cast<int>(shaped.min.x); x < static_cast<int>(shaped.max.x); ++x) {
      auto p = pic.at(x, y);
      run = p[0] < 128 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  EXPECT_GT(longest, 20);
  // The toolkit's rendering of the same text is only fallback boxes: a
  // different amount of ink and no long headline.
  EXPECT_NE(ink(tofu_min, tofu_max), shaped_ink);
}

// Text the toolkit lays out and text the shaper draws, at the same point
// size, have glyphs of the same size: the capital H of each, measured on
// screen, is as tall as Noto Sans's cap height (0.714 em) says.
TEST_F(Shell, ToolkitAndShapedTextOfOneSizeHaveGlyphsOfOneSize) {
  const float sizes[] = {kBodySize, 14.0f, kHeadingSize, 28.0f, 38.0f};
  struct Drawn {
    std::pair<ImVec2, ImVec2> toolkit;
    ImVec2 shaped_min, shaped_max;
  };
  std::vector<Drawn> drawn;
  std::vector<ImTextureID> images;
  Picture pic = frame_to_picture("glyph-sizes.png", [&] {
    // Textures are made inside the frame, as the shaped road makes its own.
    for (float size : sizes) {
      text::ShapedLayout layout = text::layout_shaped_text("H", size, std::nullopt);
      text::CoverageImage cov = text::rasterize_shaped_text(layout, size);
      std::vector<std::uint8_t> rgba(cov.pixels.size() * 4, 255);
      for (std::size_t i = 0; i < cov.pixels.size(); ++i) rgba[i * 4 + 3] = cov.pixels[i];
      images.push_back(shell->textures().create("h", cov.width, cov.height, rgba, PixelFormat::Rgba, {true, true}));
      drawn.push_back({{}, ImVec2(0, 0), ImVec2(static_cast<float>(cov.width), static_cast<float>(cov.height))});
    }
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      const float y = 20 + 70 * static_cast<float>(i);
      drawn[i].toolkit =
          paint_translated_text(dl, ImVec2(20, y), {HAlign::Left, VAlign::Top}, "H", sizes[i], IM_COL32(0, 0, 0, 255));
      ImVec2 at(200, y), size = drawn[i].shaped_max;
      drawn[i].shaped_min = at;
      drawn[i].shaped_max = ImVec2(at.x + size.x, at.y + size.y);
      dl->AddImage(images[i], at, drawn[i].shaped_max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32(0, 0, 0, 255));
    }
  });
  ASSERT_GT(pic.width, 0);
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const ImVec2 pad(4, 4);
    Box toolkit = ink_box(pic, ImVec2(drawn[i].toolkit.first.x - pad.x, drawn[i].toolkit.first.y - pad.y),
                          ImVec2(drawn[i].toolkit.second.x + pad.x, drawn[i].toolkit.second.y + pad.y), dark_ink);
    Box shaped = ink_box(pic, drawn[i].shaped_min, drawn[i].shaped_max, dark_ink);
    ASSERT_FALSE(toolkit.empty());
    ASSERT_FALSE(shaped.empty());
    EXPECT_NEAR(toolkit.height(), shaped.height(), 1);
    EXPECT_NEAR(toolkit.height(), 0.714f * sizes[i], 1.5f);
  }
  for (ImTextureID id : images) shell->textures().free(id);
}

// The atlas the renderer holds is one byte a texel and the toolkit keeps no
// copy of its pixels, from the upload on and through the frames: no frame
// makes the renderer upload an RGBA atlas of its own. Drawn, it still gives
// fills and text their exact colours (the texel reads as white with that
// alpha), in both themes.
TEST_F(Shell, TheFontAtlasIsOneChannelKeptOnlyByTheRendererAndDrawsTrueColours) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const FontTextureInfo uploaded = shell->font_texture_info();
  ASSERT_NE(uploaded.texture, nullptr);
  EXPECT_EQ(uploaded.bytes_per_texel, 1u);
  EXPECT_EQ(uploaded.width, static_cast<std::uint32_t>(atlas.TexWidth));
  EXPECT_EQ(uploaded.height, static_cast<std::uint32_t>(atlas.TexHeight));
  EXPECT_EQ(atlas.TexID, uploaded.texture);
  EXPECT_GT(atlas.Fonts.Size, 8) << "the baked faces, not the toolkit's default";
  EXPECT_TRUE(atlas.ConfigData.empty()) << "no copies of the face files once the glyphs are baked";

  struct Case {
    bool dark, uploaded_again;
    ImU32 fill, text;
  } cases[] = {{false, false, IM_COL32(200, 30, 40, 255), IM_COL32(20, 90, 200, 255)},
               {true, false, IM_COL32(30, 180, 90, 255), IM_COL32(250, 200, 40, 255)},
               {false, true, IM_COL32(200, 30, 40, 255), IM_COL32(20, 90, 200, 255)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dark ? "dark" : c.uploaded_again ? "light, the atlas asked for again" : "light");
    // A second upload with nothing left to bake from keeps the glyphs.
    if (c.uploaded_again) shell->reload_font_texture();
    Picture pic = frame_to_picture(
        c.dark ? "atlas-dark.png" : "atlas-light.png",
        [&] {
          ImDrawList* dl = ImGui::GetForegroundDrawList();
          dl->AddRectFilled(ImVec2(0, 0), ImVec2(400, 200), IM_COL32(0, 0, 0, 255));
          dl->AddRectFilled(ImVec2(20, 20), ImVec2(120, 80), c.fill);
          dl->AddText(font_for_size(38), toolkit_font_size(38), ImVec2(150, 20), c.text, "HIL");
        },
        c.dark);
    ASSERT_GT(pic.width, 0);
    EXPECT_TRUE(near(pic.at(70, 50), rgb(c.fill), 1));
    // The stems of the capitals are covered fully: there the text colour
    // shows as it is; everywhere else a blend of it over black, never a tint.
    const Rgb text = rgb(c.text);
    int full = 0, tinted = 0;
    for (int y = 15; y < 100; ++y)
      for (int x = 145; x < 300; ++x) {
        const Rgb p = pic.at(x, y);
        full += near(p, text, 2);
        const float k = text[0] > 0 ? static_cast<float>(p[0]) / text[0] : 0.0f;
        for (int i = 1; i < 3; ++i) tinted += std::abs(static_cast<float>(p[i]) - k * text[i]) > 6.0f;
      }
    EXPECT_GT(full, 100);
    EXPECT_EQ(tinted, 0);
    EXPECT_EQ(atlas.TexID, uploaded.texture) << "the first frames keep our atlas";
    EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);
  }
}

TEST_F(Shell, SplashAndGalleryPictures) {
  Picture start = frame_to_picture("splash-0.0.png", [&] { draw_splash(shell->context(), 0.0f); });
  ASSERT_EQ(start.width, 1440);
  ASSERT_EQ(start.height, 920);
  EXPECT_EQ(start.at(5, 5), (std::array<std::uint8_t, 3>{18, 12, 38}));  // the cover
  auto ring = start.at(720 + 50, 460 - 30);                              // on the ring, right of the glow centre
  EXPECT_GT(ring[0] + ring[2], 150);
  frame_to_picture("splash-1.0.png", [&] { draw_splash(shell->context(), 1.0f); });
  Picture late = frame_to_picture("splash-2.3.png", [&] { draw_splash(shell->context(), 2.3f); });
  // The ring has settled on the title-bar logo; the cover is nearly gone.
  auto logo = late.at(30 + 11, 22);
  EXPECT_GT(logo[0] + logo[2], 150);
  auto corner = late.at(1400, 900);
  EXPECT_GT(corner[0], 150);

  struct Look {
    bool dark;
    const char* language;
    const char* file;
  } looks[] = {{false, "en", "gallery-light.png"},
               {true, "en", "gallery-dark.png"},
               {false, "hi", "gallery-hindi.png"},
               {true, "ta", "gallery-tamil-dark.png"},
               {false, "ur", "gallery-urdu.png"}};
  for (const Look& look : looks) {
    SCOPED_TRACE(look.file);
    const bool dark = look.dark;
    bool on = true, off = false;
    switch_catalogue(look.language);
    const ThemeColors c = theme_colors(dark);
    ImVec2 heading_min, heading_max, accent_min, accent_max, theme_min, theme_max, danger_min, danger_max;
    ImVec2 on_min, on_max, off_min, off_max, column_min, column_max, last_label_min, last_label_max;
    auto last_rect = [](ImVec2& a, ImVec2& b) {
      a = ImGui::GetItemRectMin();
      b = ImGui::GetItemRectMax();
    };
    Picture pic = frame_to_picture(
        look.file,
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
          ImGui::Begin("gallery", nullptr, ImGuiWindowFlags_NoDecoration);
          ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, c.surface);
          translated_label(RichText{"Shared widgets", kHeadingSize, std::nullopt});
          last_rect(heading_min, heading_max);
          chip_button(c, "Save", ChipStyle::Accent);
          last_rect(accent_min, accent_max);
          ImGui::SameLine();
          chip_button(c, "Change", ChipStyle::Theme);
          last_rect(theme_min, theme_max);
          ImGui::SameLine();
          chip_button(c, "Delete", ChipStyle::Danger);
          last_rect(danger_min, danger_max);
          ImGui::SameLine();
          gradient_button("Restart now");
          ImGui::SameLine();
          toggle_switch(c.line, on);
          last_rect(on_min, on_max);
          ImGui::SameLine();
          toggle_switch(c.line, off);
          last_rect(off_min, off_max);
          for (int k = 0; k < kIconKindCount; ++k) {
            if (k) ImGui::SameLine(0, 4);
            icon_button(static_cast<IconKind>(k), "icon");
          }
          ImDrawList* dl = ImGui::GetWindowDrawList();
          ImVec2 p = ImGui::GetCursorScreenPos();
          for (int k = 0; k < 6; ++k)
            paint_permission_icon(dl, p.x + 20 + 40 * k, p.y + 16, 24, static_cast<PermissionIconKind>(k), c.text);
          paint_gradient_ring(dl, ImVec2(p.x + 260, p.y), ImVec2(p.x + 292, p.y + 32), 0);
          paint_spinner(dl, ImVec2(p.x + 320, p.y + 16), 10, kAccent, 0.3);
          ImGui::Dummy(ImVec2(10, 40));
          ImGui::BeginChild("menu", ImVec2(320, 200));
          menu_item(c.text, c.hover, IconKind::Plus, "New tab", "Ctrl+T");
          menu_item(c.text, c.hover, IconKind::Lock, "New private window", "Ctrl+Shift+N");
          menu_separator(c);
          menu_toggle_row(c, "Dark appearance", on);
          menu_toggle_row(c, "Search suggestions", off);
          ImGui::EndChild();
          // A settings column: right-to-left labels end at its right edge.
          ImGui::BeginChild("column", ImVec2(420, 190), true);
          column_min = ImGui::GetWindowPos();
          column_max = ImVec2(column_min.x + 420, column_min.y + 190);
          translated_label(RichText{"Privacy & security", kHeadingSize, std::nullopt});
          translated_label_str("Search with Kelvarin or enter address");
          translated_label_str("Websites cannot read or set cookies that belong to other sites.");
          last_rect(last_label_min, last_label_max);
          ImGui::EndChild();
          // The language list draws native names shaped, whatever the interface language.
          for (const auto& lang : LANGUAGES) {
            if (lang.code == "en") continue;
            ShapedTextImage img = shaped_text_image(lang.native_name, 14);
            ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::Dummy(img.size);
            ImGui::GetWindowDrawList()->AddImage(img.texture, at, ImVec2(at.x + img.size.x, at.y + img.size.y),
                                                 ImVec2(0, 0), ImVec2(1, 1), c.text);
            ImGui::SameLine();
          }
          ImGui::NewLine();
          ImGui::End();
        },
        dark);
    ASSERT_EQ(pic.width, 1440);
    auto centre_y = [](ImVec2 a, ImVec2 b) { return static_cast<int>((a.y + b.y) / 2); };
    // Chips: the accent fill inside the pill's left end; the theme and
    // danger chips let the surface show through and stroke their edge.
    EXPECT_TRUE(near(pic.at(static_cast<int>(accent_min.x) + 6, centre_y(accent_min, accent_max)), rgb(kAccent)));
    EXPECT_TRUE(near(pic.at(static_cast<int>(theme_min.x) + 6, centre_y(theme_min, theme_max)), rgb(c.surface)));
    EXPECT_TRUE(near(pic.at(static_cast<int>(danger_min.x) + 6, centre_y(danger_min, danger_max)), rgb(c.surface)));
    Rgb danger_edge = pic.at(static_cast<int>((danger_min.x + danger_max.x) / 2), static_cast<int>(danger_min.y));
    EXPECT_GT(danger_edge[0], danger_edge[1] + 30);
    // Switches: the track's colour and the knob's end.
    const int on_y = centre_y(on_min, on_max), off_y = centre_y(off_min, off_max);
    EXPECT_TRUE(near(pic.at(static_cast<int>(on_min.x) + 5, on_y), rgb(kAccent)));
    EXPECT_TRUE(near(pic.at(static_cast<int>(on_max.x) - 12, on_y), rgb(kWhite)));
    EXPECT_TRUE(near(pic.at(static_cast<int>(off_min.x) + 12, off_y), rgb(kWhite)));
    EXPECT_TRUE(near(pic.at(static_cast<int>(off_max.x) - 5, off_y), rgb(c.line)));
    // The accent chip's white text sits in the middle of the chip, as tall
    // as 12.5-point glyphs are (shaped Indic texts reach higher and lower).
    // (Searched between the pill's round ends, where only the fill and the
    // text are.)
    Box save = ink_box(pic, ImVec2(accent_min.x + 12, accent_min.y + 3), ImVec2(accent_max.x - 12, accent_max.y - 3),
                       white_ink);
    ASSERT_FALSE(save.empty());
    EXPECT_NEAR(save.cy(), (accent_min.y + accent_max.y) / 2, 2.5f);
    EXPECT_NEAR((save.x0 + save.x1 + 1) / 2.0f, (accent_min.x + accent_max.x) / 2, 2.5f);
    EXPECT_GE(save.height(), 8);
    EXPECT_LE(save.height(), 20);
    // The heading's ink stays inside its label and is heading-sized.
    auto text_ink = [&](Rgb p) { return !near(p, rgb(c.surface), 60); };
    Box heading = ink_box(pic, ImVec2(2, 2), ImVec2(1437, accent_min.y - 1), text_ink);  // inside the frame
    ASSERT_FALSE(heading.empty());
    EXPECT_GE(heading.x0, heading_min.x - 1);
    EXPECT_LE(heading.x1, heading_max.x + 1);
    EXPECT_GE(heading.height(), static_cast<int>(0.714f * kHeadingSize));
    // In the column, a right-to-left paragraph ends at the right edge and a
    // left-to-right one starts at the left edge.
    Box para = ink_box(pic, last_label_min, last_label_max, text_ink);
    ASSERT_FALSE(para.empty());
    if (std::string_view(look.language) == "ur")
      EXPECT_GT(para.x1, last_label_max.x - 12);
    else
      EXPECT_LT(para.x0, last_label_min.x + 12);
    EXPECT_LT(para.x1, column_max.x);
  }
  switch_catalogue("en");
}

// A program's first frames build its windows; what the user did meanwhile
// reaches the toolkit once they stand, in order, and none of it is lost.
TEST(ShellStart, InputWaitsForTheFirstFramesWhenAsked) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  auto opened = WindowShell::open({.accessibility = false, .input_after_frames = 2});
  ASSERT_TRUE(opened) << opened.error();
  WindowShell& w = **opened;
  push_key(SDL_SCANCODE_A, true);
  push_key(SDL_SCANCODE_A, false);
  std::vector<std::size_t> seen;
  bool a_down = false;
  for (int frame = 0; frame < 4; ++frame) {
    w.begin_frame(std::chrono::milliseconds(0));
    std::size_t keys = 0;
    for (const auto& e : w.events())
      if (auto* k = std::get_if<KeyEvent>(&e); k && k->scancode == SDL_SCANCODE_A) ++keys;
    seen.push_back(keys);
    if (frame == 2) a_down = ImGui::IsKeyDown(SDL_SCANCODE_A);
    w.end_frame();
  }
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 0, 2, 0}));
  EXPECT_TRUE(a_down);
}

}  // namespace
}  // namespace kelvarin::ui
