#include "kelvarin/ui/foundation/segmented_choice.h"

#include <gtest/gtest.h>

#include "support/headless.h"

namespace kelvarin::ui {
namespace {

using testing::click_at;
using testing::Headless;

constexpr std::string_view kLabels[] = {"Default", "None", "Custom"};

TEST(SegmentedChoice, BarSizeAndClicksPerSegment) {
  Headless ui;
  const ThemeColors c = theme_colors(false);
  ImVec2 min, max;
  std::vector<float> widths;
  ui.frame([&] {
    segmented_choice(c, kLabels, 0);
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
    widths = segment_widths(kLabels);
  });
  ASSERT_EQ(widths.size(), 3u);
  EXPECT_FLOAT_EQ(widths[1], translated_text_width("None", 12.5f) + 26);
  EXPECT_FLOAT_EQ(max.x - min.x, widths[0] + widths[1] + widths[2] + 8);
  EXPECT_FLOAT_EQ(max.y - min.y, 36);

  // The middle of each segment, and a point on the bar's inset outside all of them.
  struct Case {
    ImVec2 at;
    std::optional<std::size_t> want;
  };
  float y = min.y + 18;
  const std::vector<Case> cases = {
      {ImVec2(min.x + 4 + widths[0] / 2, y), 0},
      {ImVec2(min.x + 4 + widths[0] + widths[1] / 2, y), 1},
      {ImVec2(min.x + 4 + widths[0] + widths[1] + widths[2] / 2, y), 2},
      {ImVec2(min.x + 2, y), std::nullopt},
      {ImVec2(min.x + 4 + widths[0] / 2, min.y + 1), std::nullopt},
  };
  for (const auto& k : cases) {
    // The toolkit spreads one click's events over the next frames.
    std::optional<std::size_t> got;
    auto draw = [&] {
      if (auto clicked = segmented_choice(c, kLabels, 0)) got = clicked;
    };
    ui.frame(draw, click_at(k.at));
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    EXPECT_EQ(got, k.want) << k.at.x << "," << k.at.y;
  }
}

TEST(SegmentedChoice, OnlyTheSelectedSegmentIsWhite) {
  Headless ui;
  const ThemeColors c = theme_colors(true);
  auto white_vertices = [&](std::size_t selected) {
    ui.frame([&] { segmented_choice(c, kLabels, selected); });
    std::size_t n = 0;
    for (const auto& v : ui.last_draw_list()->VtxBuffer) n += v.col == kWhite;
    return n;
  };
  EXPECT_EQ(white_vertices(7), 0u);  // an index past the end highlights nothing
  EXPECT_GT(white_vertices(1), 0u);
  EXPECT_NE(white_vertices(0), white_vertices(1));  // "Default" has more letters than "None"
}

}  // namespace
}  // namespace kelvarin::ui
