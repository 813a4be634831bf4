#pragma once
// Screens in a real window under X, rendered by the GPU and written as PNG
// files: the fixture opens the window with our style and fonts, runs a few
// frames of a body (overlays and textures settle) and keeps the last one.
// The pictures go to KELVARIN_SCREENSHOT_DIR when it is set, else to the
// test's temporary folder. Tests skip without a display.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/foundation/window_shell.h"

namespace kelvarin::ui::testing {

// A written screenshot read back, RGBA rows top first.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;

  std::array<int, 3> at(int x, int y) const;
  std::array<int, 3> at(ImVec2 p) const { return at(static_cast<int>(p.x), static_cast<int>(p.y)); }
  // Pixels within `tolerance` of the colour inside [x0, x1) x [y0, y1).
  std::size_t count(int x0, int y0, int x1, int y1, std::array<int, 3> colour, int tolerance = 6) const;
  std::size_t count(std::array<int, 3> colour, int tolerance = 6) const {
    return count(0, 0, width, height, colour, tolerance);
  }
};

// Reads a PNG; an empty picture when it does not load.
Picture load_png(const std::filesystem::path& png);

bool near(std::array<int, 3> a, std::array<int, 3> b, int tolerance = 6);

class WindowScreen : public ::testing::Test {
 protected:
  // Call from SetUp; skips the test when there is no X display.
  void open_window(const WindowOptions& options);
  void TearDown() override { shell.reset(); }

  // Runs `frames` frames of `body` between the shell's begin and end of
  // frame, writes the last one to `name` in the output folder and reads
  // it back.
  Picture shoot(const std::string& name, const std::function<void()>& body, int frames = 4);

  kelvarin::testing::TempDir temp{"kelvarin-screen"};
  std::unique_ptr<WindowShell> shell;
  std::filesystem::path out;
};

}  // namespace kelvarin::ui::testing
