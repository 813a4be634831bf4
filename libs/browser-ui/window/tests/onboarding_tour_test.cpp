/*
 * Checks the welcome tour in three layers. Its steps, geometry and animation are plain functions
 * of window size and time, so they are compared with worked numbers and no clock. The step logic
 * is a function from old state and input to new state. The drawn tour is then clicked through,
 * with its results read from UiState, from the settings it reaches by pointer and from a count of
 * saves.
 */
#include "kelvarin/ui/window/onboarding_tour.h"

#include <gtest/gtest.h>

#include "support/screen_driver.h"
#include "support/window_frames.h"

namespace kelvarin::ui {
namespace {

using ui::testing::Controls;
using ui::testing::Headless;
using ui::testing::ScreenDriver;

TEST(TourSteps, SixStepsBulletsOnTheMiddleFour) {
  const auto& steps = tour_steps();
  EXPECT_EQ(steps[0].title, "Welcome to Kelvarin");
  EXPECT_EQ(steps[5].title, "Make it yours");
  // The welcome and closing steps have no bullets; the four between have four each.
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].bullets.size(), i == 0 || i == 5 ? 0u : 4u) << i;
}

TEST(TourGeometry, CardClampedAndCentred) {
  struct Case {
    ImVec2 window;
    ImVec2 min, max;
  };
  // The card wants 780 by 600 and is centred: (1920 - 780) / 2 = 570. A smaller window keeps 20 px
  // free on each side, so 700 by 500 gives 660 by 460. It never goes below 420 by 420, so in a 400
  // by 300 window it sticks out, starting at (400 - 420) / 2 = -10.
  for (const Case& c : {Case{{400, 300}, {-10, -60}, {410, 360}}, Case{{1920, 1080}, {570, 240}, {1350, 840}},
                        Case{{700, 500}, {20, 20}, {680, 480}}}) {
    const TourRect k = tour_card(c.window);
    EXPECT_FLOAT_EQ(k.min.x, c.min.x);
    EXPECT_FLOAT_EQ(k.min.y, c.min.y);
    EXPECT_FLOAT_EQ(k.max.x, c.max.x);
    EXPECT_FLOAT_EQ(k.max.y, c.max.y);
  }
}

TEST(TourAnimation, EntranceAndBulletsAsFunctionsOfTime) {
  struct Entrance {
    float e, q, slide;
  };
  // The entrance lasts 0.45 s. The slide is 22 × (1 - q), so halfway it is 11, and times before
  // the start or after the end stay at the end values.
  for (const Entrance c : {Entrance{-1, 0, 22}, Entrance{0, 0, 22}, Entrance{0.225f, 0.5f, 11}, Entrance{0.45f, 1, 0},
                           Entrance{3, 1, 0}}) {
    const TourEntrance got = tour_entrance(c.e);
    EXPECT_NEAR(got.q, c.q, 1e-5) << c.e;
    EXPECT_NEAR(got.slide, c.slide, 1e-4) << c.e;
  }
  struct Bullet {
    float e;
    int j;
    float alpha;
  };
  // Bullet j starts at 0.25 + 0.12 × j seconds and fades in over 0.4 s along a smooth curve.
  // Bullet 1 at 0.65 s is (0.65 - 0.37) / 0.4 = 0.7 of the way, and 0.7² × (3 - 2 × 0.7) = 0.784.
  // Bullet 3 is just starting at 0.61 s.
  for (const Bullet c : {Bullet{0.25f, 0, 0}, Bullet{0.45f, 0, 0.5f}, Bullet{0.65f, 0, 1}, Bullet{0.65f, 1, 0.784f},
                         Bullet{0.61f, 3, 0}, Bullet{2, 3, 1}})
    EXPECT_NEAR(tour_bullet_alpha(c.e, c.j), c.alpha, 1e-4) << c.e << " " << c.j;
}

TEST(TourAnimation, RingsExpandAndFade) {
  const ImVec2 window(1000, 600);
  // Ring 0 at t = 0 is born: smallest and brightest, 40 px and alpha 71.
  TourRing born = tour_background_ring(0, 0, window);
  EXPECT_FLOAT_EQ(born.radius, 40);
  EXPECT_FLOAT_EQ(born.width, 4);
  EXPECT_EQ(born.alpha, 71);
  // The colour itself is opaque; the fading is held apart in alpha.
  EXPECT_EQ(born.color, IM_COL32(140, 90, 255, 255));
  // Ring 1 at t = 0 is one seventh out, in orange.
  TourRing one = tour_background_ring(1, 0, window);
  // One seventh of the way out: 750 / 7 + 40 is about 147.1 px.
  EXPECT_NEAR(one.radius, 1000 * 0.75f / 7 + 40, 1e-3);
  EXPECT_EQ(one.color, IM_COL32(255, 130, 40, 255));
  // The cycle repeats every 1 / 0.16 s.
  TourRing later = tour_background_ring(3, 6.25f, window), now = tour_background_ring(3, 0, window);
  // 6.25 s × 0.16 is exactly one cycle, so the ring is back at its starting radius.
  EXPECT_NEAR(later.radius, now.radius, 1e-2);
  EXPECT_EQ(tour_halo_ring(0, 0, 0).alpha, 0);  // halos fade in with the step
  EXPECT_EQ(tour_halo_ring(0, 0, 1).alpha, 140);
  const TourParticle p0 = tour_particle(0, 0, ImVec2(500, 300), window);
  EXPECT_FLOAT_EQ(p0.center.x, 500 + 1000 * 0.46f);
  EXPECT_FLOAT_EQ(p0.center.y, 300 + 600 * 0.1f);
  EXPECT_FLOAT_EQ(p0.radius, 26);
  // The size wraps at 60: 68 leaves 8, and 8 + 26 gives 34.
  EXPECT_FLOAT_EQ(tour_particle(4, 0, ImVec2(500, 300), window).radius, 68 % 60 + 26);
}

TEST(TourState, StepRequestsFinishAndEscape) {
  struct Case {
    TourState before;
    TourInput input;
    TourState after;
  };
  // Each row is the state before, the input and the state after, with the clock at 9. Changing
  // step restarts its animation time at 9. Ending the tour goes back to step 0 and leaves the time
  // at 1, and empty input changes nothing.
  const std::vector<Case> cases = {
      {{0, 1, false}, {2, false, false}, {2, 9, false}},
      {{4, 1, false}, {9, false, false}, {5, 9, false}},  // beyond the last step: the last step
      {{5, 1, false}, {{}, true, false}, {0, 1, true}},   // finished: back to step 0
      {{3, 1, false}, {{}, false, true}, {0, 1, true}},   // Escape ends it on any step
      {{3, 1, false}, {}, {3, 1, false}},
  };
  for (const Case& c : cases) {
    const TourState s = next_tour_state(c.before, c.input, 9);
    EXPECT_EQ(s.step, c.after.step);
    EXPECT_FLOAT_EQ(s.step_started, c.after.step_started);
    EXPECT_EQ(s.done, c.after.done);
  }
}

class Tour : public ::testing::Test {
 protected:
  // The tour writes its results through these pointers into the fixture's own flags, and each save
  // only adds to a counter.
  Tour() {
    in.tabs = {{1, "Example", "https://example.org/", false}};
    in.active = 1;
    in.onboarding_done = &done;
    in.dark_mode_setting = &dark;
    in.save_settings = [this] { ++saves; };
  }
  std::vector<UiCommand> frame() { return screen.frame(); }
  std::vector<UiCommand> click(std::string_view name) { return screen.click(name, 0, 1); }
  ScreenDriver screen{ImVec2(1200, 800), [this](std::vector<UiCommand>& c) { onboarding_tour(state, in, c); }};
  Controls& controls = screen.controls;
  UiState state;
  WindowInput in;
  bool done = false, dark = false;
  int saves = 0;
};

TEST_F(Tour, WalksForwardBackAndByDots) {
  frame();
  EXPECT_FALSE(controls.has("Back"));
  EXPECT_TRUE(controls.has("Skip tour"));
  click("Take the tour");
  EXPECT_EQ(state.tour_step, 1u);
  // Labels count from one and tour_step from zero, so the dot "Step 4" leads to 3.
  click("Step 4");
  EXPECT_EQ(state.tour_step, 3u);
  click("Back");
  EXPECT_EQ(state.tour_step, 2u);
  EXPECT_FALSE(done);
}

TEST_F(Tour, LastStepPicksTheLookAndEndsTheTour) {
  state.tour_step = 5;
  frame();
  EXPECT_FALSE(controls.has("Skip tour"));
  // Choosing the look already in use neither pushes a command nor saves.
  EXPECT_TRUE(click("Light").empty());  // already light: nothing
  EXPECT_EQ(saves, 0);
  click("Dark");
  EXPECT_TRUE(dark);
  EXPECT_EQ(saves, 1);
  // Goes out as a command and leaves the tour open, so the button that ends it can still be
  // clicked next.
  std::vector<UiCommand> commands = click("Set Kelvarin as default browser");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::OpenDefaultAppsSettings>(commands[0]));
  click("Start browsing");
  EXPECT_TRUE(done);
  // One save for the dark look and one for finishing.
  EXPECT_EQ(saves, 2);
  // The step is back at the first, so it is the done flag alone that keeps the tour from showing
  // again below.
  EXPECT_EQ(state.tour_step, 0u);
  frame();
  EXPECT_FALSE(controls.has("Take the tour"));  // never again
}

TEST_F(Tour, EscapeEndsItOnAnyStep) {
  state.tour_step = 2;
  frame();
  screen.press_key(ui::testing::kScanEscape);
  EXPECT_TRUE(done);
  EXPECT_EQ(saves, 1);
}

TEST_F(Tour, AStepBeyondTheLastShowsTheLast) {
  // A step out of range is brought back to the last one when drawn, so a stored number too large
  // still leaves a way to finish.
  state.tour_step = 9;
  frame();
  EXPECT_TRUE(controls.has("Start browsing"));
}

}  // namespace
}  // namespace kelvarin::ui

namespace kelvarin::ui {
namespace {

// Runs the tour inside the whole window, since only there can keys and clicks meant for the tabs
// compete with it.
TEST(TourInTheWindow, ShortcutsStillWorkButClicksBelowDoNot) {
  Headless gui(ImVec2(1200, 800));
  Controls controls;
  UiState state;
  WindowInput in;
  in.tabs = {{1, "Example", "https://example.org/", false}, {2, "Other", "https://example.org/b", false}};
  in.active = 1;
  bool done = false;
  in.onboarding_done = &done;
  auto run = [&](std::vector<ui::InputEvent> events) {
    return ui::testing::window_frames(gui, state, in, std::move(events), &controls);
  };
  // A first frame without input, so the window and the tour are already up when the keys arrive.
  run({});
  // Ctrl+T (scancode 23) reaches the window's shortcuts before the tour.
  std::vector<UiCommand> tab = run({ui::KeyEvent{0, 23, ui::modifiers::kCtrl, true, false},
                                    ui::KeyEvent{0, 23, ui::modifiers::kCtrl, false, false}});
  ASSERT_EQ(tab.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<command::NewTab>(tab[0]));
  // A click on the second tab, under the tour, selects nothing.
  EXPECT_TRUE(run(ui::testing::click_at(ImVec2(300, 30))).empty());
  // Neither the shortcut nor the blocked click counts as finishing the tour.
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace kelvarin::ui
