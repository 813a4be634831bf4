// A small window on the real window shell that draws shared widgets, for
// the test that reads it through the accessibility bus: three title-bar
// buttons, a page tab with its title, an address field, a menu row and the
// page area. Pressing "Maximize window" turns it into "Restore window" (as
// the title bar does); "Close window" ends the program with status 0.
//
// Between inputs it waits 30 s for the next frame, so every answer the test
// gets in time shows that requests wake the window.
//
// Prints "ready" once the bridge runs and the first frame is drawn, and
// "pressed NAME" for every press, whatever it came from.

#include <chrono>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "kelvarin/ui/foundation/accessibility.h"
#include "kelvarin/ui/foundation/style.h"
#include "kelvarin/ui/foundation/widgets.h"
#include "kelvarin/ui/foundation/window_shell.h"

using namespace kelvarin::ui;

int main() {
  WindowOptions options;
  options.width = 900;
  options.height = 640;
  options.vsync = false;
  auto opened = WindowShell::open(options);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 2;
  }
  auto& shell = **opened;
  if (!shell.accessibility()) {
    std::fprintf(stderr, "The accessibility bridge did not start.\n");
    return 3;
  }
  apply_style_and_fonts(shell.context());
  shell.reload_font_texture();
  shell.raise();

  bool maximized = false, dark = false;
  char address[256] = "https://example.org/";
  const ThemeColors colors = theme_colors(false);
  const auto started = std::chrono::steady_clock::now();
  for (int frame = 0;; ++frame) {
    // An idle window waits long; requests from assistive tools must still
    // be answered at once (the bridge asks for a frame when one comes in).
    shell.begin_frame(std::chrono::seconds(frame < 2 ? 0 : 30));
    if (shell.close_requested() || std::chrono::steady_clock::now() - started > std::chrono::minutes(2)) return 1;
    apply_theme_visuals(shell.context(), dark);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("window", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);

    begin_access_panel("Title bar", ImVec2(0, 0), ImVec2(ImGui::GetIO().DisplaySize.x, 44));
    // The page tab: selected, named by the page's title.
    AccessState tab;
    tab.selected = true;
    Response t = interactive_rect("tab-1", ImVec2(220, 32), AccessRole::PageTab, "Example Domain", tab);
    if (t.clicked) std::printf("pressed Example Domain\n");
    ImGui::GetWindowDrawList()->AddRectFilled(t.min, t.max, colors.hover, 8);
    ImGui::SameLine();
    const char* window_buttons[] = {"Minimize window", maximized ? "Restore window" : "Maximize window",
                                    "Close window"};
    for (int k = 0; k < 3; ++k) {
      ImGui::SameLine();
      if (icon_button(k == 2 ? IconKind::Close : IconKind::Sidebar, window_buttons[k]).clicked) {
        std::printf("pressed %s\n", window_buttons[k]);
        std::fflush(stdout);
        if (k == 1) maximized = !maximized;
        if (k == 2) return 0;
      }
    }
    end_access_panel();

    ImGui::SetNextItemWidth(400);
    ImGui::InputText("##address", address, sizeof address);
    describe_text_field("Address", address);
    if (menu_toggle_row(colors, "Dark appearance", dark)) std::printf("pressed Dark appearance\n");
    const ImVec2 page_min = ImGui::GetCursorScreenPos();
    const ImVec2 page_max(ImGui::GetIO().DisplaySize.x - 6, ImGui::GetIO().DisplaySize.y - 6);
    ImGui::GetWindowDrawList()->AddRectFilled(page_min, page_max, IM_COL32(255, 255, 255, 255));
    describe_page("Example Domain", page_min, page_max);
    ImGui::End();
    shell.end_frame();
    if (frame == 1) std::printf("ready\n");
    std::fflush(stdout);
  }
}
