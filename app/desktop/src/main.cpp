// The desktop program: opens the window shell, sets style and fonts, and
// runs the frame loop. `--screenshot PNG` renders one frame to a file and exits.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "kelvarin/core/settings.h"
#include "kelvarin/ui/frame_settings.h"
#include "kelvarin/ui/splash.h"
#include "kelvarin/ui/style.h"
#include "kelvarin/ui/window_shell.h"

namespace {

struct Options {
  std::optional<std::string> screenshot;
};

// Returns nullopt on the first argument it does not know, having printed the usage. A trailing
// "--screenshot" with no path after it fails the first test and ends there too.
std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--screenshot" && i + 1 < argc) {
      o.screenshot = argv[++i];
    } else if (arg.starts_with("--screenshot=")) {
      // 13 is the length of "--screenshot=". With nothing after it the option is still present,
      // holding an empty path.
      o.screenshot = std::string(arg.substr(13));
    } else {
      std::fprintf(stderr, "Unknown option: %s\nUsage: kelvarin [--screenshot PNG]\n", argv[i]);
      return std::nullopt;
    }
  }
  return o;
}

// The window body; the browser's screens will be drawn here.
void draw_window_body() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::Begin("##body", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::End();
  // Matches the two pushes above; ImGui needs them balanced within the frame.
  ImGui::PopStyleVar(2);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  // Exit codes: 2 for a bad command line, 1 when the window or the picture fails, 0 otherwise.
  if (!options) return 2;
  // Taken before the window opens, so the time spent opening counts towards the splash.
  const auto start = std::chrono::steady_clock::now();

  auto shell = kelvarin::ui::WindowShell::open({});
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().c_str());
    return 1;
  }
  ImGuiContext* ctx = (*shell)->context();
  kelvarin::ui::apply_style_and_fonts(ctx);
  (*shell)->reload_font_texture();

  // Until profiles are opened here, the window shows the default settings.
  const kelvarin::core::Settings settings{};
  while (!(*shell)->close_requested()) {
    // Seconds since start; below kSplashSeconds the frame is begun with 0 ms, later with 1000 ms.
    const float t = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
    (*shell)->begin_frame(std::chrono::milliseconds(t < kelvarin::ui::kSplashSeconds ? 0 : 1000));
    kelvarin::ui::apply_frame_settings(ctx, settings);
    draw_window_body();
    kelvarin::ui::finish_window_body();
    // Comes before draw_splash, so the picture shows the body without the splash. This branch ends
    // the frame itself and leaves on the first pass, so end_frame below is not reached.
    if (options->screenshot) {
      auto written = (*shell)->end_frame_to_png(*options->screenshot);
      if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
      }
      return 0;
    }
    kelvarin::ui::draw_splash(ctx, t);
    (*shell)->end_frame();
  }
  return 0;
}
