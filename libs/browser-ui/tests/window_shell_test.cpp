/*
 * Drives a real window with synthetic SDL events and offscreen pictures, then checks what comes
 * out. Each test gets a newly opened shell and a temporary directory from the fixture. Input tests
 * queue events first, call begin_frame to collect them, and read the results before end_frame.
 * Picture tests pass a drawing callback through one frame, which is written to a PNG and decoded
 * again so that single pixels can be sampled. The interface language outlives a shell, so tests
 * that change it switch back to English.
 */
#include "kelvarin/ui/window_shell.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "kelvarin/ui/i18n.h"
#include "kelvarin/ui/splash.h"
#include "kelvarin/ui/style.h"
#include "kelvarin/ui/widgets.h"

namespace kelvarin::ui {
namespace {

// These cases need an X server (CI runs them under Xvfb).
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // Asks Mesa for software rendering, and must come before the window and its GL context exist.
    // The final 0 leaves a value already in the environment untouched.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto opened = WindowShell::open({});
    ASSERT_TRUE(opened) << opened.error();
    shell = std::move(*opened);
    apply_style_and_fonts(shell->context());
    shell->reload_font_texture();
    // mkdtemp replaces the X characters in place, so this has to be a writable array rather than a
    // pointer to a literal.
    char tmpl[] = "/tmp/kelvarin-ui-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Pictures worth keeping go to KELVARIN_SCREENSHOT_DIR when it is set.
    if (const char* keep = std::getenv("KELVARIN_SCREENSHOT_DIR")) out = keep;
    else out = dir;
  }
  void TearDown() override {
    shell.reset();
    // dir is still empty when SetUp skipped or stopped early, and there is then nothing to remove.
    // Only the temporary directory goes; pictures sent to KELVARIN_SCREENSHOT_DIR stay.
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // Rows lie one after another, four bytes a pixel, and alpha is dropped. In a picture 1440
    // wide, (5, 5) starts at byte (5 * 1440 + 5) * 4 = 28820. There is no bounds check: the
    // picture must have loaded and the point must lie inside it.
    std::array<std::uint8_t, 3> at(int x, int y) const {
      const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      return {p[0], p[1], p[2]};
    }
  };
  // Runs body between begin_frame and the PNG write, with a zero wait so that the frame does not
  // block for input. Failures are reported with EXPECT because ASSERT cannot be used in a function
  // that returns a value. If the file cannot be decoded, rgba stays empty, so callers check the
  // size before sampling.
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
    // The last argument forces four channels whatever the file holds, which is why the copy below
    // multiplies by 4 and ignores n.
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

// SDL copies the event into its queue, so the local may go out of scope, and the call may come
// from another thread, as the typist thread does. The modifier travels inside the event; no
// separate Ctrl press is queued.
void push_key(SDL_Scancode sc, bool down, Uint16 mod = 0) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  e.key.keysym.mod = mod;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

// Press and release of A are both queued before a single frame. The event list must show both in
// order, while the toolkit must still see the key held during that frame and released only in the
// next one.
TEST_F(Shell, EventsArriveInOrderAndNoShortPressIsLost) {
  shell->set_clipboard_text("pasted text");
  push_key(SDL_SCANCODE_A, true);
  push_key(SDL_SCANCODE_A, false);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::snprintf(text.text.text, sizeof text.text.text, "%s", "क");
  SDL_PushEvent(&text);
  // Ctrl+V is expected to arrive as one paste event carrying the clipboard text set above. The V
  // key's own event is not compared, since the filter below keeps key events for A alone.
  push_key(SDL_SCANCODE_V, true, KMOD_LCTRL);
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  // SDL expects the file name of a drop event to be heap memory that the receiver frees with
  // SDL_free, so a literal would not do.
  drop.drop.file = SDL_strdup("/tmp/some file.txt");
  SDL_PushEvent(&drop);

  shell->begin_frame(std::chrono::milliseconds(0));
  // Copied while the frame is open, so the comparison can run after end_frame.
  std::vector<InputEvent> events = shell->events();
  bool a_down_seen_by_toolkit = ImGui::IsKeyDown(SDL_SCANCODE_A);
  shell->end_frame();

  std::vector<std::string> kinds;
  for (const auto& e : events) {
    if (auto* k = std::get_if<KeyEvent>(&e); k && k->scancode == SDL_SCANCODE_A) kinds.push_back(k->down ? "a-down" : "a-up");
    if (auto* t = std::get_if<TextInputEvent>(&e)) kinds.push_back("text:" + t->text);
    if (auto* p = std::get_if<PasteEvent>(&e)) kinds.push_back("paste:" + p->text);
    if (auto* d = std::get_if<DroppedFileEvent>(&e)) kinds.push_back("drop:" + d->path);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"a-down", "a-up", "text:क", "paste:pasted text", "drop:/tmp/some file.txt"}));
  EXPECT_TRUE(a_down_seen_by_toolkit);
  shell->begin_frame(std::chrono::milliseconds(0));
  EXPECT_FALSE(ImGui::IsKeyDown(SDL_SCANCODE_A));
  shell->end_frame();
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
  // The second case makes its request before the wait starts, and on the same thread: the
  // minute-long wait must shorten itself to about 30 ms.
  request_repaint_after(std::chrono::milliseconds(30));
  shell->begin_frame(std::chrono::minutes(1));
  shell->end_frame();
  SUCCEED();
}

TEST_F(Shell, DelayedRepaintDoesNotWakeTheFrameEarly) {
  // A screen that asks for a later frame in every frame (a blinking cursor)
  // must not get its frames at once: the wait lasts until real input comes.
  for (int i = 0; i < 3; ++i) {  // the window system's own start-up events
    // Left in the queue, such an event would end the long wait below before the key is pushed, and
    // the test would fail for the wrong reason.
    shell->begin_frame(std::chrono::milliseconds(20));
    shell->end_frame();
  }
  // Ten minutes is longer than the one-minute wait, so this request has no reason to end it. The
  // key pushed after about 100 ms should.
  request_repaint_after(std::chrono::minutes(10));
  std::thread typist([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    push_key(SDL_SCANCODE_B, true);
  });
  shell->begin_frame(std::chrono::minutes(1));
  // If the wait ended too early, the key was not yet in the queue when the frame collected its
  // events. Joining here does not add it, so key_seen stays false and exposes the early wake.
  typist.join();
  bool key_seen = false;
  for (const auto& e : shell->events())
    if (auto* k = std::get_if<KeyEvent>(&e); k && k->scancode == SDL_SCANCODE_B) key_seen = true;
  shell->end_frame();
  EXPECT_TRUE(key_seen);
}

TEST_F(Shell, ShapedHindiLabelIsDrawnJoinedNotAsBoxes) {
  // One line maps the English key to its translation with a tab between them. The returned views
  // point at string literals, which outlive the call. The source is installed before the switch to
  // Hindi that needs it.
  set_catalogue_source([](std::string_view code) -> std::string_view {
    return code == "hi" ? "Cancel\tरद्द करें\n" : "";
  });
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
    // These calls describe the last item drawn, so they must follow the plain text directly,
    // before another item is added.
    tofu_min = ImGui::GetItemRectMin();
    tofu_max = ImGui::GetItemRectMax();
    ImGui::End();
  });
  // Restored before the first ASSERT, which would return from the test and leave Hindi and this
  // source in place for later tests.
  switch_catalogue("en");
  set_catalogue_source(nullptr);
  ASSERT_GT(pic.width, 0);

  // Counts pixels whose three channels are all below 128, which picks out black text on the light
  // theme. The right and bottom edges are excluded: x from 8.0 to 58.5 visits 8 to 57.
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
      // A light pixel resets the run, and each row starts again at 0. Dark, dark, light, dark
      // gives 1, 2, 0, 1, so longest becomes 2.
      run = p[0] < 128 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  EXPECT_GT(longest, 20);
  // The toolkit's rendering of the same text is only fallback boxes: a
  // different amount of ink and no long headline.
  EXPECT_NE(ink(tofu_min, tofu_max), shaped_ink);
}

TEST_F(Shell, SplashAndGalleryPictures) {
  Picture start = frame_to_picture("splash-0.0.png", [&] { draw_splash(shell->context(), 0.0f); });
  ASSERT_EQ(start.width, 1440);
  ASSERT_EQ(start.height, 920);
  EXPECT_EQ(start.at(5, 5), (std::array<std::uint8_t, 3>{18, 12, 38}));  // the cover
  // The window's centre is (720, 460), so this point lies about 58 pixels from it. The bare cover
  // would give 18 + 38 = 56 for red plus blue, well under the 150 required.
  auto ring = start.at(720 + 50, 460 - 30);  // on the ring, right of the glow centre
  EXPECT_GT(ring[0] + ring[2], 150);
  frame_to_picture("splash-1.0.png", [&] { draw_splash(shell->context(), 1.0f); });
  Picture late = frame_to_picture("splash-2.3.png", [&] { draw_splash(shell->context(), 2.3f); });
  // The ring has settled on the title-bar logo; the cover is nearly gone.
  auto logo = late.at(30 + 11, 22);
  EXPECT_GT(logo[0] + logo[2], 150);
  // The cover's red is 18, so a value above 150 shows that the window beneath now shines through.
  auto corner = late.at(1400, 900);
  EXPECT_GT(corner[0], 150);

  struct Look {
    bool dark;
    const char* language;
    const char* file;
  } looks[] = {{false, "en", "gallery-light.png"}, {true, "en", "gallery-dark.png"},
               {false, "hi", "gallery-hindi.png"}, {true, "ta", "gallery-tamil-dark.png"},
               {false, "ur", "gallery-urdu.png"}};
  for (const Look& look : looks) {
    const bool dark = look.dark;
    bool on = true, off = false;
    switch_catalogue(look.language);
    frame_to_picture(look.file, [&] {
      const ThemeColors c = theme_colors(dark);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("gallery", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, c.surface);
      translated_label(RichText{"Shared widgets", kHeadingSize, std::nullopt});
      chip_button(c, "Save", ChipStyle::Accent);
      ImGui::SameLine();
      chip_button(c, "Change", ChipStyle::Theme);
      ImGui::SameLine();
      chip_button(c, "Delete", ChipStyle::Danger);
      ImGui::SameLine();
      gradient_button("Restart now");
      ImGui::SameLine();
      toggle_switch(c.line, on);
      ImGui::SameLine();
      toggle_switch(c.line, off);
      for (int k = 0; k < kIconKindCount; ++k) {
        if (k) ImGui::SameLine(0, 4);
        icon_button(static_cast<IconKind>(k), "icon");
      }
      ImDrawList* dl = ImGui::GetWindowDrawList();
      ImVec2 p = ImGui::GetCursorScreenPos();
      // Centres are 40 pixels apart, from p.x + 20 to p.x + 220, which leaves room for the ring
      // starting at p.x + 260.
      for (int k = 0; k < 6; ++k)
        paint_permission_icon(dl, p.x + 20 + 40 * k, p.y + 16, 24, static_cast<PermissionIconKind>(k), c.text);
      paint_gradient_ring(dl, ImVec2(p.x + 260, p.y), ImVec2(p.x + 292, p.y + 32), 0);
      paint_spinner(dl, ImVec2(p.x + 320, p.y + 16), 10, kAccent, 0.3);
      // Painting on the draw list does not move the layout cursor, so this reserves the row's
      // height; without it the menu would cover the icons.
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
      translated_label(RichText{"Privacy & security", kHeadingSize, std::nullopt});
      translated_label_str("Search with Kelvarin or enter address");
      translated_label_str("Websites cannot read or set cookies that belong to other sites.");
      ImGui::EndChild();
      // The language list draws native names shaped, whatever the interface language.
      for (const auto& lang : LANGUAGES) {
        if (lang.code == "en") continue;
        ShapedTextImage img = shaped_text_image(lang.native_name, 14);
        ImVec2 at = ImGui::GetCursorScreenPos();
        // Reserves the image's space and moves the cursor on, which is why the position is read
        // first.
        ImGui::Dummy(img.size);
        ImGui::GetWindowDrawList()->AddImage(img.texture, at, ImVec2(at.x + img.size.x, at.y + img.size.y),
                                             ImVec2(0, 0), ImVec2(1, 1), c.text);
        ImGui::SameLine();
      }
      ImGui::NewLine();
      ImGui::End();
    }, dark);
  }
  switch_catalogue("en");
}

}  // namespace
}  // namespace kelvarin::ui
