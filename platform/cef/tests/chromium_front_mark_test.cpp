// The front tab's mark: a window lagging behind a run of switches still
// shows the marks of the switches before, and an empty page area is white,
// so no mark may be taken for another or for white; a picture shows the
// mark only where its corner has it, give or take colour conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "chromium_front_mark.h"

namespace kelvarin::cef::chromium {
namespace {

// A picture all of `rgb`, with its top left `corner` x `corner` pixels `mark`.
WindowPicture picture_of(uint32_t rgb, uint32_t mark, int corner, int width = 40, int height = 30) {
  auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t c = x < corner && y < corner ? mark : rgb;
      uint8_t* p = pixels->data() + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF, p[3] = 0xFF;
    }
  WindowPicture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels = std::shared_ptr<const uint8_t>(pixels, pixels->data());
  return picture;
}

TEST(FrontMark, NoSwitchsMarkIsTakenForAnotherOrForWhite) {
  for (uint64_t turn = 1; turn <= 300; ++turn) {
    const uint32_t mark = front_mark_colour(turn);
    EXPECT_FALSE(shows_front_mark(picture_of(0xFFFFFF, 0xFFFFFF, 0), mark)) << turn;
    EXPECT_TRUE(shows_front_mark(picture_of(0xFFFFFF, mark, 4), mark)) << turn;
    for (uint64_t other = turn + 1; other < turn + 256; ++other)
      ASSERT_FALSE(shows_front_mark(picture_of(0xFFFFFF, front_mark_colour(other), 4), mark))
          << "switch " << other << " taken for " << turn;
  }
}

TEST(FrontMark, APictureShowsTheMarkOnlyWhereItsCornerHasIt) {
  const uint32_t mark = front_mark_colour(7);
  struct Case {
    const char* what;
    WindowPicture picture;
    bool shows;
  } cases[] = {
      {"the square in the corner", picture_of(0x1E88E5, mark, 4), true},
      {"the square a step of colour conversion off", picture_of(0x1E88E5, mark - 0x020102, 4), true},
      {"only the corner pixel", picture_of(0x1E88E5, mark, 1), false},
      {"no square", picture_of(0x1E88E5, mark, 0), false},
      {"a picture of one pixel", picture_of(0x1E88E5, mark, 1, 1, 1), true},
      {"no pixels", WindowPicture{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(shows_front_mark(c.picture, mark), c.shows) << c.what;
}

}  // namespace
}  // namespace kelvarin::cef::chromium
