#include "kelvarin/tabs/shown_steps.h"

#include <gtest/gtest.h>

#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::tabs {
namespace {

constexpr std::string_view kHome = "kelvarin://home";
constexpr std::string_view kPdf = "kelvarin://pdf?src=https%3A%2F%2Fa.test%2Fx.pdf";
constexpr std::string_view kPlayer = "kelvarin://player?src=https%3A%2F%2Fa.test%2Fv.mp4";

TEST(ShownSteps, StepsIntoAndOutOfOurPagesAreKeptButWebToWebIsTheEngines) {
    const struct {
        std::string_view from, to;
        bool kept;
    } cases[] = {
        {"https://a.test/", kPdf, true},     // a page opened a document in the viewer
        {kHome, kPlayer, true},              // a viewer address typed on the home page
        {kPdf, "https://b.test/", true},     // a web address typed on a viewer
        {"https://a.test/", "https://b.test/", false},
        {"view-source:https://a.test/", "https://a.test/", false},
        {kPdf, kPdf, false},
        {"", kHome, false},
    };
    for (const auto& c : cases) {
        ShownSteps steps;
        steps.forward = {"kelvarin://about"};
        note_step(steps, c.from, c.to);
        EXPECT_EQ(steps.back.size(), c.kept ? 1u : 0u) << c.from << " -> " << c.to;
        EXPECT_EQ(steps.forward.empty(), c.kept) << "a new step drops the steps ahead";
    }
}

TEST(ShownSteps, BackAndForwardRetraceWhatTheTabShowed) {
    ShownSteps steps;
    note_step(steps, kHome, "https://a.test/");
    note_step(steps, "https://a.test/", kPdf);
    EXPECT_EQ(step_back(steps, kPdf), "https://a.test/");
    EXPECT_EQ(step_back(steps, "https://a.test/"), kHome);
    EXPECT_EQ(step_back(steps, kHome), std::nullopt);
    EXPECT_EQ(step_forward(steps, kHome), "https://a.test/");
    EXPECT_EQ(step_forward(steps, "https://a.test/"), kPdf);
    EXPECT_EQ(step_forward(steps, kPdf), std::nullopt);
    EXPECT_EQ(step_back(steps, kPdf), "https://a.test/");
}

TEST(ShownSteps, AtMostFiftyAreKeptAndAClosedTabsGoWithIt) {
    ShownSteps steps;
    for (int i = 0; i < 60; ++i) note_step(steps, "https://a.test/" + std::to_string(i), kPdf);
    ASSERT_EQ(steps.back.size(), kMaxShownSteps);
    EXPECT_EQ(steps.back.front(), "https://a.test/10");

    TabList list = new_tab_list();
    const auto second = open_tab(list, "https://b.test/");
    ASSERT_TRUE(second);
    list.shown_steps[*second] = steps;
    close_tab(list, *second);
    EXPECT_FALSE(list.shown_steps.contains(*second));
}

}  // namespace
}  // namespace kelvarin::tabs
