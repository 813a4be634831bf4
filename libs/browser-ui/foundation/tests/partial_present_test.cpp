// Presenting less: a frame that draws what the screen shows presents
// nothing, one where only part of a texture changed presents that part, and
// either way the screen then holds exactly what the whole frame shows.
#include "partial_present.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/textures.h"
#include "kelvarin/ui/foundation/window_shell.h"

// Xlib last: its macros (None, Bool...) stay out of the headers above.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

namespace kelvarin::ui {
namespace {

// ---- where a changed texture shows, without a window ----

// A toolkit context of its own that draws one image per frame.
class PresentedDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override { ImGui::DestroyContext(context); }

  struct Image {
    ImVec2 min, max;
    ImVec2 uv0{0, 0}, uv1{1, 1};
    ImVec4 clip{0, 0, 800, 600};
  };
  const ImDrawData& draw(const Image& image) {
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->PushClipRect(ImVec2(image.clip.x, image.clip.y), ImVec2(image.clip.z, image.clip.w));
    list->AddImage(kPicture, image.min, image.max, image.uv0, image.uv1);
    list->PopClipRect();
    ImGui::Render();
    return *ImGui::GetDrawData();
  }

  static inline const ImTextureID kPicture = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
  ImGuiContext* context = nullptr;
};

// Texels [10, 30) x [20, 40) of a 200 x 200 picture changed.
constexpr TextureChange kChange{nullptr, 10.0f / 200, 20.0f / 200, 30.0f / 200, 40.0f / 200};

TEST_F(PresentedDrawing, AChangedTexturePartShowsWhereItsTrianglesMapIt) {
  struct Case {
    const char* what;
    Image image;
    PixelBox expected;  // the exact pixels; a pixel of margin is allowed around
  };
  const Case cases[] = {
      {"one to one", {{100, 50}, {300, 250}}, {110, 70, 130, 90}},
      {"scaled twice", {{100, 50}, {500, 450}}, {120, 90, 160, 130}},
      {"clipped on the right", {{100, 50}, {300, 250}, {0, 0}, {1, 1}, {0, 0, 115, 600}}, {110, 70, 115, 90}},
      {"only the right half shown", {{100, 50}, {300, 250}, {0.5f, 0}, {1, 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureChange change = kChange;
    change.texture = kPicture;
    const PixelBox box = changed_on_screen(draw(c.image), 800, 600, std::span(&change, 1));
    if (c.expected.empty()) {
      EXPECT_TRUE(box.empty());
      continue;
    }
    EXPECT_LE(box.x0, c.expected.x0);
    EXPECT_LE(box.y0, c.expected.y0);
    EXPECT_GE(box.x1, c.expected.x1);
    EXPECT_GE(box.y1, c.expected.y1);
    EXPECT_GE(box.x0, c.expected.x0 - 2);
    EXPECT_GE(box.y0, c.expected.y0 - 2);
    EXPECT_LE(box.x1, c.expected.x1 + 2);
    EXPECT_LE(box.y1, c.expected.y1 + 2);
  }
  // Another texture's change shows nowhere here.
  TextureChange other = kChange;
  other.texture = reinterpret_cast<ImTextureID>(std::uintptr_t{8});
  EXPECT_TRUE(changed_on_screen(draw({{100, 50}, {300, 250}}), 800, 600, std::span(&other, 1)).empty());
}

TEST_F(PresentedDrawing, TheSameDrawingIsToldFromAMovedOne) {
  DrawingRecord record;
  EXPECT_FALSE(record.replace(draw({{100, 50}, {300, 250}}), 800, 600)) << "nothing kept before";
  EXPECT_TRUE(record.replace(draw({{100, 50}, {300, 250}}), 800, 600));
  EXPECT_FALSE(record.replace(draw({{101, 50}, {301, 250}}), 800, 600));
  EXPECT_FALSE(record.replace(draw({{101, 50}, {301, 250}}), 800, 601)) << "another framebuffer";
  EXPECT_TRUE(record.replace(draw({{101, 50}, {301, 250}}), 800, 601));
  record.forget();
  EXPECT_FALSE(record.replace(draw({{101, 50}, {301, 250}}), 800, 601));
}

// ---- on the screen (needs an X server; CI runs it under Xvfb) ----

// The window's pixels are read back from the X server, where another
// test's window on the same display would cover them: each case has an
// X server of its own.
class ShellPresent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is missing (install xvfb)";
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
    xvfb = fork();
    if (xvfb == 0) {
      const std::string fd = std::to_string(pipe_fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[1]);
    ASSERT_GT(xvfb, 0);
    std::string number;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    shared_display = std::getenv("DISPLAY");
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    auto opened = WindowShell::open({});
    ASSERT_TRUE(opened) << opened.error();
    shell = std::move(*opened);
    apply_style_and_fonts(shell->context());
    shell->reload_font_texture();
    for (Uint32 id = 1; id < 64 && !window; ++id)
      if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string_view(SDL_GetWindowTitle(w)) == "Kelvarin Browser")
        window = w;
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    if (picture && shell) shell->textures().free(picture);
    shell.reset();
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
    if (!shared_display.empty()) setenv("DISPLAY", shared_display.c_str(), 1);
  }

  // The window's pixels as the X server shows them.
  std::vector<std::uint8_t> screen() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    std::vector<std::uint8_t> out;
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return out;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        out.push_back(static_cast<std::uint8_t>(p >> 16));
        out.push_back(static_cast<std::uint8_t>(p >> 8));
        out.push_back(static_cast<std::uint8_t>(p));
      }
    XDestroyImage(image);
    return out;
  }

  // A page picture under a menu, placed off whole pixels, and a second
  // copy of its middle shown half again as large.
  void frame() {
    shell->begin_frame(std::chrono::milliseconds(0));
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(shell->size());
    ImGui::Begin("page area", nullptr, fixed | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddImage(picture, ImVec2(40.5f, 70.25f), ImVec2(40.5f + kWidth, 70.25f + kHeight));
    list->AddImage(picture, ImVec2(420, 90), ImVec2(420 + 1.5f * kWidth / 2, 90 + 1.5f * kHeight / 2),
                   ImVec2(0.25f, 0.25f), ImVec2(0.75f, 0.75f));
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(150.3f, 120.7f));
    ImGui::SetNextWindowSize(ImVec2(200, 140));
    ImGui::Begin("menu", nullptr, fixed);
    ImGui::TextUnformatted("New tab");
    ImGui::TextUnformatted("History");
    ImGui::Separator();
    ImGui::Button("Settings");
    ImGui::End();
    shell->end_frame();
  }

  static std::vector<std::uint8_t> pattern(std::uint8_t seed) {
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = out.data() + (std::size_t(y) * kWidth + x) * 4;
        p[0] = static_cast<std::uint8_t>(x * 3 + seed);
        p[1] = static_cast<std::uint8_t>(y * 5 + seed * 2);
        p[2] = static_cast<std::uint8_t>((x ^ y) + seed);
        p[3] = 255;
      }
    return out;
  }

  static constexpr std::uint32_t kWidth = 320, kHeight = 240;
  std::unique_ptr<WindowShell> shell;
  SDL_Window* window = nullptr;
  ImTextureID picture = nullptr;
  pid_t xvfb = -1;
  std::string shared_display;
};

// The screen after presenting only the changed parts (once right after a
// swap, once drawn clipped over the kept back buffer) is the screen after
// presenting the same frame whole, pixel for pixel, menu over it and all.
TEST_F(ShellPresent, APartPresentedShowsWhatTheWholeFrameShows) {
  std::vector<std::uint8_t> pixels = pattern(0);
  picture = shell->textures().create("page", kWidth, kHeight, pixels, PixelFormat::Rgba);
  ASSERT_NE(picture, nullptr);
  // The toolkit settles its windows in the first frames.
  for (int i = 0; i < 10 && shell->present_counts().nothing == 0; ++i) frame();
  ASSERT_EQ(shell->present_counts().nothing, 1u) << "an unchanged frame presents nothing";
  const std::vector<std::uint8_t> before = screen();
  ASSERT_FALSE(before.empty());

  const std::vector<std::uint8_t> changed = pattern(90);
  auto change = [&](TexturePart part) {
    for (std::uint32_t y = part.y; y < part.y + part.height; ++y)
      std::memcpy(pixels.data() + (std::size_t(y) * kWidth + part.x) * 4,
                  changed.data() + (std::size_t(y) * kWidth + part.x) * 4, std::size_t(part.width) * 4);
    ASSERT_TRUE(shell->textures().update_part(picture, kWidth, kHeight, pixels, PixelFormat::Rgba, part));
  };
  const PresentCounts settled = shell->present_counts();
  change(TexturePart{100, 60, 50, 40});  // partly under the menu
  frame();
  change(TexturePart{150, 110, 30, 25});  // in both copies
  frame();
  const PresentCounts parts = shell->present_counts();
  EXPECT_EQ(parts.part, settled.part + 2);
  EXPECT_EQ(parts.whole, settled.whole);
  const std::vector<std::uint8_t> partly = screen();
  EXPECT_NE(partly, before) << "the changed parts reached the screen";

  shell->request_capture();  // a frame to be captured is drawn whole
  frame();
  EXPECT_EQ(shell->present_counts().whole, settled.whole + 1);
  const std::vector<std::uint8_t> whole = screen();
  ASSERT_EQ(partly.size(), whole.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < whole.size(); i += 3)
    if (partly[i] != whole[i] || partly[i + 1] != whole[i + 1] || partly[i + 2] != whole[i + 2]) ++differing;
  EXPECT_EQ(differing, 0u) << "pixels where the parts differ from the whole frame";
}

// A frame whose drawing changed, and one after the window was exposed
// again, go out whole; a texture that no frame draws changes nothing.
TEST_F(ShellPresent, OnlyUnchangedDrawingsArePresentedInPart) {
  std::vector<std::uint8_t> pixels = pattern(0);
  picture = shell->textures().create("page", kWidth, kHeight, pixels, PixelFormat::Rgba);
  ImTextureID unseen = shell->textures().create("unseen", kWidth, kHeight, pixels, PixelFormat::Rgba);
  for (int i = 0; i < 10 && shell->present_counts().nothing == 0; ++i) frame();
  const PresentCounts settled = shell->present_counts();
  ASSERT_EQ(settled.nothing, 1u);

  shell->textures().update_part(unseen, kWidth, kHeight, pixels, PixelFormat::Rgba, TexturePart{0, 0, 10, 10});
  frame();
  EXPECT_EQ(shell->present_counts().nothing, settled.nothing + 1);

  SDL_Event exposed{};
  exposed.type = SDL_WINDOWEVENT;
  exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
  exposed.window.windowID = SDL_GetWindowID(window);
  SDL_PushEvent(&exposed);
  frame();
  EXPECT_EQ(shell->present_counts().whole, settled.whole + 1);

  // The menu moves with a part of the picture changed: all of it goes.
  shell->textures().update_part(picture, kWidth, kHeight, pixels, PixelFormat::Rgba, TexturePart{0, 0, 10, 10});
  shell->begin_frame(std::chrono::milliseconds(0));
  ImGui::SetNextWindowPos(ImVec2(500, 500));
  ImGui::Begin("moved", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImGui::GetWindowDrawList()->AddImage(picture, ImVec2(500, 500), ImVec2(600, 600));
  ImGui::End();
  shell->end_frame();
  EXPECT_EQ(shell->present_counts().whole, settled.whole + 2);
  EXPECT_EQ(shell->present_counts().part, settled.part);
  shell->textures().free(unseen);
}

}  // namespace
}  // namespace kelvarin::ui
