// The window's start in its order, with the real window shell under the
// test's X server: Chromium is launched before the native window opens (the
// window system already started, so its monitors size Chromium's display),
// the splash counts from the window's opening, and the first frame draws
// with the interface's faces, baked beside the start, from a one-channel
// atlas of which the toolkit keeps no pixels.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_test_support.h"
#include "lifecycle/app_main.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

// Any window SDL has open; ids count up from 1 within a run of the video system.
bool any_window_open() {
  for (Uint32 id = 1; id < 256; ++id)
    if (SDL_GetWindowFromID(id)) return true;
  return false;
}

TEST(StartOrder, ChromiumIsLaunchedBeforeTheWindowOpensAndTheFirstFrameHasTheBakedFaces) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  testing_support::TestProfile profile;
  struct Launch {
    bool window_system_started = false;
    bool window_open = true;
    TimePoint at{};
  };
  std::optional<Launch> launch;
  AppServices services = testing_support::without_engine();
  services.launch_engine = [&](engine::EngineStart) -> BrowserApp::EnginePoll {
    launch = Launch{SDL_WasInit(SDL_INIT_VIDEO) != 0, any_window_open(), Clock::now()};
    return []() -> std::optional<std::expected<engine::EngineHandle, std::string>> { return std::nullopt; };
  };
  auto started = start_window(profile.open(), StartOptions{}, ui::WindowOptions{.accessibility = false}, services);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(launch);
  EXPECT_TRUE(launch->window_system_started);
  EXPECT_FALSE(launch->window_open);
  EXPECT_TRUE(any_window_open());
  BrowserApp& app = *started->app;
  EXPECT_GE(app.window.opened_at, launch->at);
  ASSERT_TRUE(app.arrival.launch) << "still asked by each frame";

  ui::WindowShell& shell = *started->shell;
  const ui::FontTextureInfo atlas = shell.font_texture_info();
  EXPECT_EQ(atlas.bytes_per_texel, 1u);
  for (int i = 0; i < 2; ++i) {
    shell.begin_frame(0ms);
    FrameContext frame{shell.context(), &shell, Clock::now()};
    run_frame(app, frame);
    shell.end_frame();
  }
  ImGuiIO& io = ImGui::GetIO();
  EXPECT_EQ(io.Fonts->TexID, atlas.texture);
  EXPECT_EQ(io.Fonts->TexPixelsAlpha8, nullptr);
  EXPECT_EQ(io.Fonts->TexPixelsRGBA32, nullptr);
  ASSERT_NE(io.FontDefault, nullptr);
  EXPECT_FLOAT_EQ(io.FontDefault->FontSize, ui::toolkit_font_size(ui::kBodySize));
  EXPECT_EQ(ui::font_for_size(ui::kHeadingSize)->ContainerAtlas, io.Fonts);
  EXPECT_EQ(ui::installed_font_definitions().families.at(ui::FontFamily::Proportional).front(), ui::kUiFontName);
}

}  // namespace
}  // namespace kelvarin::app
