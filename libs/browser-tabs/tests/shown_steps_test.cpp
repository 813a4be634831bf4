#include "kelvarin/tabs/shown_steps.h"

#include <gtest/gtest.h>

#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::tabs {
namespace {

constexpr std::string_view kHome = "kelvarin://home";
constexpr std::string_view kPdf = "kelvarin://pdf?src=https%3A%2F%2Fa.test%2Fx.pdf";
constexpr std::string_view kPlayer = "kelvarin://player?src=https%3A%2F%2Fa.test%2Fv.mp4";

ShownStep at(std::string_view address, std::string_view title = "") {
  return ShownStep{std::string(address), std::string(title)};
}

TEST(ShownSteps, StepsIntoAndOutOfOurPagesAreKeptButWebToWebIsTheEngines) {
  const struct {
    std::string_view from, to;
    bool kept, drops_forward;
  } cases[] = {
      {"https://a.test/", kPdf, true, true},  // a page opened a document in the viewer
      {kHome, kPlayer, true, true},           // a viewer address typed on the home page
      {kPdf, "https://b.test/", true, true},  // a web address typed on a viewer
      // Typed on a web page: the engine keeps the step, the tab goes on.
      {"https://a.test/", "https://b.test/", false, true},
      {"view-source:https://a.test/", "https://a.test/", false, true},
      {kPdf, kPdf, false, false},
      {"", kHome, false, false},
  };
  for (const auto& c : cases) {
    ShownSteps steps;
    steps.forward = {at("kelvarin://about", "About")};
    note_step(steps, at(c.from, "From"), c.to);
    EXPECT_EQ(steps.back.size(), c.kept ? 1u : 0u) << c.from << " -> " << c.to;
    if (c.kept) { EXPECT_EQ(steps.back[0], at(c.from, "From")); }
    EXPECT_EQ(steps.forward.empty(), c.drops_forward) << c.from << " -> " << c.to;
  }
}

TEST(ShownSteps, BackAndForwardRetraceWhatTheTabShowedUnderItsTitles) {
  ShownSteps steps;
  note_step(steps, at(kHome, "Home"), "https://a.test/");
  note_step(steps, at("https://a.test/", "News of A"), kPdf);
  EXPECT_EQ(step_back(steps, at(kPdf, "PDF: x.pdf")), at("https://a.test/", "News of A"));
  EXPECT_EQ(step_back(steps, at("https://a.test/", "News of A")), at(kHome, "Home"));
  EXPECT_EQ(step_back(steps, at(kHome, "Home")), std::nullopt);
  EXPECT_EQ(step_forward(steps, at(kHome, "Home")), at("https://a.test/", "News of A"));
  EXPECT_EQ(step_forward(steps, at("https://a.test/", "News of A")), at(kPdf, "PDF: x.pdf"));
  EXPECT_EQ(step_forward(steps, at(kPdf, "PDF: x.pdf")), std::nullopt);
  EXPECT_EQ(step_back(steps, at(kPdf, "PDF: x.pdf")), at("https://a.test/", "News of A"));
}

TEST(ShownSteps, ALinkFollowedAfterComingBackDropsTheStepsAheadButTheEnginesOwnStepKeepsThem) {
  ShownSteps steps;
  note_step(steps, at("https://a.test/", "A"), kPdf);
  ASSERT_TRUE(step_back(steps, at(kPdf, "PDF: x.pdf")));
  ASSERT_EQ(steps.forward.size(), 1u);

  // Back and Forward within the engine's history, then the same page again.
  ShownSteps moved = steps;
  moved.engine_step_awaited = true;
  note_engine_move(moved, "https://a.test/", "https://a.test/before");
  EXPECT_EQ(moved.forward.size(), 1u);
  EXPECT_FALSE(moved.engine_step_awaited);
  note_engine_move(moved, "https://a.test/", "https://a.test/");
  EXPECT_EQ(moved.forward.size(), 1u);

  // A link (or a form, or a script) takes the tab on: the viewer is no step ahead.
  note_engine_move(steps, "https://a.test/", "https://a.test/story");
  EXPECT_TRUE(steps.forward.empty());
  EXPECT_EQ(step_forward(steps, at("https://a.test/story", "Story")), std::nullopt);
}

TEST(ShownSteps, AtMostFiftyAreKeptAndAClosedTabsGoWithIt) {
  ShownSteps steps;
  for (int i = 0; i < 60; ++i) note_step(steps, at("https://a.test/" + std::to_string(i)), kPdf);
  ASSERT_EQ(steps.back.size(), kMaxShownSteps);
  EXPECT_EQ(steps.back.front().address, "https://a.test/10");

  TabList list = new_tab_list();
  const auto second = open_tab(list, "https://b.test/");
  ASSERT_TRUE(second);
  list.shown_steps[*second] = steps;
  close_tab(list, *second);
  EXPECT_FALSE(list.shown_steps.contains(*second));
}

}  // namespace
}  // namespace kelvarin::tabs
