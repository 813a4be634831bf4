#pragma once
// The animated start-up cover: a pure function of the seconds since start.

#include <imgui.h>

namespace kelvarin::ui {

inline constexpr float kSplashSeconds = 2.425f;

// The values the splash is drawn from at time t.
struct SplashFrame {
  float fade;   // cover opacity, 1 -> 0
  float move;   // ring flight to the title-bar logo, 0 -> 1
  float texts;  // opacity of the name and tagline
  int cover_alpha;
  int glow_alpha;
  ImVec2 ring_center;
  float ring_diameter;
  float ring_rotation;
  int text_alpha;
};
SplashFrame splash_frame(float t, ImVec2 screen_min, ImVec2 screen_max);

// Draws over everything while t < 2.425 and returns true; afterwards draws
// nothing and returns false. Asks for the next frame at once while showing.
bool draw_splash(ImGuiContext* context, float t);

}  // namespace kelvarin::ui
