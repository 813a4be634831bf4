// The screenshot fixture shared by the screen tests.
#include "support/window_screen.h"

#include <chrono>
#include <cstdlib>

#include <stb_image.h>

#include "kelvarin/ui/foundation/style.h"

namespace kelvarin::ui::testing {

// Four bytes per pixel: in a picture 1440 wide, (2, 1) starts at byte (1440 + 2) * 4 = 5768.
// Nothing checks the range, so x and y must lie inside the picture.
std::array<int, 3> Picture::at(int x, int y) const {
  const auto* p = &rgba[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
  return {p[0], p[1], p[2]};
}

std::size_t Picture::count(int x0, int y0, int x1, int y1, std::array<int, 3> colour, int tolerance) const {
  std::size_t n = 0;
  // Clipping to the picture keeps at() in range, so a rectangle may reach outside and an empty
  // picture counts 0.
  for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += near(at(x, y), colour, tolerance);
  return n;
}

Picture load_png(const std::filesystem::path& png) {
  Picture pic;
  int channels = 0;
  // The final 4 makes stb_image deliver RGBA whatever the file holds; `channels` receives the
  // file's own number.
  unsigned char* data = stbi_load(png.c_str(), &pic.width, &pic.height, &channels, 4);
  if (!data) return {};
  pic.rgba.assign(data, data + static_cast<std::size_t>(pic.width) * pic.height * 4);
  stbi_image_free(data);
  return pic;
}

bool near(std::array<int, 3> a, std::array<int, 3> b, int tolerance) {
  // The bound is inclusive on each channel: with tolerance 6, 100 is near 106 but not 107.
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

void WindowScreen::open_window(const WindowOptions& options) {
  // The skip returns from this function only; the calling SetUp carries on with a null shell.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Xvfb has no GPU: Mesa's software rasteriser draws the same pixels on
  // every machine.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  auto opened = WindowShell::open(options);
  ASSERT_TRUE(opened) << opened.error();
  shell = std::move(*opened);
  apply_style_and_fonts(shell->context());
  shell->reload_font_texture();
  const char* keep = std::getenv("KELVARIN_SCREENSHOT_DIR");
  out = keep ? std::filesystem::path(keep) : temp.path();
}

Picture WindowScreen::shoot(const std::string& name, const std::function<void()>& body, int frames) {
  for (int i = 0; i < frames; ++i) {
    shell->begin_frame(std::chrono::milliseconds(0));
    body();
    // The last frame is ended by the PNG writer instead of end_frame, so each frame is ended
    // exactly once.
    if (i + 1 < frames) {
      shell->end_frame();
      continue;
    }
    auto written = shell->end_frame_to_png(out / name);
    EXPECT_TRUE(written) << (written ? "" : written.error());
  }
  return load_png(out / name);
}

}  // namespace kelvarin::ui::testing
