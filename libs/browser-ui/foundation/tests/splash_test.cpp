/*
 * Checks the start-up animation in two steps: first the numbers computed for a given time and
 * window rectangle, then the drawing made from them. The values are sampled at the start, at one
 * second and near the end. The drawing test counts vertices and repaint requests on both sides of
 * the 2.425 second end.
 */
#include "kelvarin/ui/foundation/splash.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kelvarin/ui/foundation/window_shell.h"
#include "support/headless.h"

namespace kelvarin::ui {
namespace {

const ImVec2 kMin(0, 0), kMax(1440, 920);

TEST(Splash, PhaseValues) {
  SplashFrame f0 = splash_frame(0, kMin, kMax);
  EXPECT_EQ(f0.cover_alpha, 255);
  EXPECT_EQ(f0.glow_alpha, 60);
  EXPECT_FLOAT_EQ(f0.ring_diameter, 132);
  EXPECT_FLOAT_EQ(f0.ring_center.x, 720);
  EXPECT_FLOAT_EQ(f0.ring_center.y, 460 - 30);
  EXPECT_FLOAT_EQ(f0.ring_rotation, 0);
  EXPECT_EQ(f0.text_alpha, 0);

  SplashFrame f1 = splash_frame(1.0f, kMin, kMax);
  EXPECT_FLOAT_EQ(f1.texts, 1);
  EXPECT_NEAR(f1.ring_diameter, 132 * (1 + 0.03 * std::sin(6.0)), 1e-3);

  SplashFrame f2 = splash_frame(2.3f, kMin, kMax);
  EXPECT_EQ(f2.text_alpha, 0);
  // By 2.3 s the ring has shrunk from 132 to 26 and sits near the top left corner, while the cover
  // is still fading: alpha 38 of 255 is a fade of about 0.15, so the glow's floor is 120 x 0.15 x
  // 0.15, about 2.7, cut to 2.
  EXPECT_NEAR(f2.ring_diameter, 26, 1e-4);
  EXPECT_NEAR(f2.ring_center.x, 30.5, 1e-3);
  EXPECT_NEAR(f2.ring_center.y, 22, 1e-3);
  EXPECT_NEAR(f2.ring_rotation, 10.3125, 1e-4);
  EXPECT_EQ(f2.cover_alpha, 38);
  EXPECT_EQ(f2.glow_alpha, 2);

  // The glow never falls below 120 x 0.15 x fade while the cover is up.
  for (float t = 0; t < 2.425f; t += 0.01f) {
    SplashFrame f = splash_frame(t, kMin, kMax);
    // The 1 taken off leaves room for rounding to whole alpha steps.
    EXPECT_GE(f.glow_alpha, static_cast<int>(120 * 0.15f * f.fade) - 1) << t;
  }
}

TEST(Splash, DrawsUntilItsEndAndKeepsFramesComing) {
  testing::Headless ui(ImVec2(1440, 920));
  bool showing = false;
  std::uint64_t before = repaint_request_count();
  int vertices = 0;
  ui.frame([&] {
    int n0 = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
    showing = draw_splash(ui.context(), 1.0f);
    vertices = ImGui::GetForegroundDrawList()->VtxBuffer.Size - n0;
  });
  EXPECT_TRUE(showing);
  EXPECT_GT(repaint_request_count(), before);
  // Cover, a 50-vertex glow fan, a 130-vertex ring and the two texts.
  EXPECT_GE(vertices, 4 + 50 + 130);

  // The end itself counts as over, and any later time must stay over.
  for (float t : {2.425f, 3.0f, 1e6f}) {
    ui.frame([&] {
      int n0 = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
      // Read just before the call, so that only the splash's own requests could raise the count.
      before = repaint_request_count();
      showing = draw_splash(ui.context(), t);
      vertices = ImGui::GetForegroundDrawList()->VtxBuffer.Size - n0;
    });
    EXPECT_FALSE(showing);
    EXPECT_EQ(vertices, 0);
    EXPECT_EQ(repaint_request_count(), before);
  }
}

}  // namespace
}  // namespace kelvarin::ui
