#pragma once
// The first-run tour: six animated steps over the whole window that
// introduce the browser and, on the last, let the user pick the look and
// make Kelvarin the default browser. Every shape is a function of the time
// and of when the step appeared, so the animation keeps no other state.
// UI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/window/browser_window.h"
#include "kelvarin/ui/foundation/icons.h"

namespace kelvarin::ui {

struct TourStep {
  std::string_view title;
  std::string_view subtitle;
  std::vector<std::string_view> bullets;
  ui::IconKind icon;  // unused on step 0, which shows the logo ring
};
const std::array<TourStep, 6>& tour_steps();

inline constexpr std::string_view kDefaultBrowserHint =
    "Kelvarin asks your desktop (xdg-settings) to make it the default web browser.";

struct TourRect {
  ImVec2 min, max;
  ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};
// The card: the window less 40 px, within 420 x 420 .. 780 x 600, centred.
TourRect tour_card(ImVec2 window_size);

// The step's entrance at `elapsed` seconds: q rises 0 -> 1 over 0.45 s
// (smoothstep), and everything slides up from 22 px lower.
struct TourEntrance {
  float q = 0;
  float slide = 0;
};
TourEntrance tour_entrance(float elapsed);
float tour_bullet_alpha(float elapsed, int index);

struct TourRing {
  float radius = 0;
  float width = 0;
  int alpha = 0;  // of 255
  ImU32 color = 0;
};
TourRing tour_background_ring(int index, float time, ImVec2 window_size);
TourRing tour_halo_ring(int index, float time, float q);

struct TourParticle {
  ImVec2 center;
  float radius = 0;
  ImU32 color = 0;
};
TourParticle tour_particle(int index, float time, ImVec2 window_center, ImVec2 window_size);

// What the user did in a frame of the tour, and the state that follows.
struct TourInput {
  std::optional<std::uint64_t> requested_step;
  bool finished = false;
  bool escape = false;
};
struct TourState {
  std::uint64_t step = 0;
  float step_started = 0;
  bool done = false;
};
TourState next_tour_state(TourState state, const TourInput& input, float time);

// Draws the tour while onboarding is not done; ends it on finish or Escape.
void onboarding_tour(UiState& ui, const WindowInput& in, std::vector<UiCommand>& commands);

}  // namespace kelvarin::ui
