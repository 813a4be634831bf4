#include "lifecycle/window_icon.h"

#include <gtest/gtest.h>

namespace kelvarin::app {
namespace {

const std::uint8_t* pixel(const std::vector<std::uint8_t>& rgba, int row, int column) {
  return &rgba[static_cast<std::size_t>(row * kIconSize + column) * 4];
}

TEST(WindowIcon, IsARingWithTheBrandGradient) {
  const auto rgba = window_icon_pixels();
  ASSERT_EQ(rgba.size(), 64u * 64u * 4u);
  EXPECT_EQ(pixel(rgba, 32, 32)[3], 0);  // the hole
  EXPECT_EQ(pixel(rgba, 0, 0)[3], 0);    // outside the ring
  // On the ring at the upper left: purple; at the lower right: orange.
  const std::uint8_t* upper_left = pixel(rgba, 14, 14);
  const std::uint8_t* lower_right = pixel(rgba, 49, 49);
  EXPECT_EQ(upper_left[3], 255);
  EXPECT_EQ(lower_right[3], 255);
  EXPECT_LT(upper_left[0], 110);
  EXPECT_GT(upper_left[2], 190);
  EXPECT_GT(lower_right[0], 240);
  EXPECT_LT(lower_right[2], 20);
  // The formula at one pixel: row 32, column 8 (x = -23.5, y = 0.5).
  const std::uint8_t* left = pixel(rgba, 32, 8);
  EXPECT_EQ(left[0], 117);  // t = 0.15405
  EXPECT_EQ(left[1], 46);
  EXPECT_EQ(left[2], 174);
  EXPECT_EQ(left[3], 255);
}

}  // namespace
}  // namespace kelvarin::app
