/*
 * Checks the arithmetic between settings and paper without a printer: where a page lands, which
 * printable area the settings give, and how pixels are turned and greyed. Lengths are in
 * millimetres, with x and y measured from the paper's top left corner.
 */
#include <gtest/gtest.h>

#include "kelvarin/print/print_job.h"

namespace kelvarin::print {
namespace {

PaperArea a4(float margin) { return PaperArea{210, 297, margin, margin, margin, margin}; }

TEST(Placement, FitAndActualSize) {
  struct Case {
    const char* what;
    float w, h;
    PaperArea area;
    std::uint8_t scale;
    Placement want;
  };
  // In the first case the turned page is 210 by 297 on a 190 by 277 area. The factor is min(0.905,
  // 0.933), so it becomes 190 wide and 268.7 high, and half the spare height puts y at 14.1.
  const std::vector<Case> cases = {
      // A landscape A4 page on portrait paper turns and fills the area's width.
      {"landscape fits turned",
       297,
       210,
       a4(10),
       0,
       {true, 10, 10 + (277 - 297 * 190.0f / 210) / 2, 190, 297 * 190.0f / 210}},
      {"small landscape page turns, keeps its size, centred", 100, 50, a4(0), 0, {true, 80, 98.5f, 50, 100}},
      {"small page keeps its size, centred", 50, 100, a4(0), 0, {false, 80, 98.5f, 50, 100}},
      {"square never turns", 150, 150.5f, PaperArea{297, 210, 0, 0, 0, 0}, 0, {false, 73.5f, 29.75f, 150, 150.5f}},
      {"actual size: no turn, top aligned, cut", 400, 300, a4(10), 1, {false, 10 + (190 - 400) / 2.0f, 10, 400, 300}},
      {"margins wider than paper leave 10 mm",
       210,
       297,
       PaperArea{210, 297, 150, 150, 150, 150},
       0,
       {false, 150 + (10 - 210 * 10 / 297.0f) / 2, 150, 210 * 10 / 297.0f, 10}},
  };
  for (const auto& c : cases) {
    Placement got = place_page(c.w, c.h, c.area, c.scale);
    EXPECT_EQ(got.turned, c.want.turned) << c.what;
    EXPECT_NEAR(got.x_mm, c.want.x_mm, 0.01) << c.what;
    EXPECT_NEAR(got.y_mm, c.want.y_mm, 0.01) << c.what;
    EXPECT_NEAR(got.width_mm, c.want.width_mm, 0.01) << c.what;
    EXPECT_NEAR(got.height_mm, c.want.height_mm, 0.01) << c.what;
  }
}

// The four margins of the first paper all differ, so a mixed-up order would be noticed.
TEST(Placement, PaperAreaFromSettingsAndMedia) {
  PrinterCaps caps;
  caps.papers = {{"A4", 210, 297, 1, "iso_a4_210x297mm", {4, 5, 6, 7}},
                 {"Letter", 215.9f, 279.4f, 2, "na_letter_8.5x11in", {1, 1, 1, 1}}};
  caps.default_paper_code = 1;
  PrintSettings s;
  PaperArea d = paper_area(s, caps);
  EXPECT_EQ(d.paper_w, 210);
  EXPECT_EQ(d.top, 4);
  EXPECT_EQ(d.left, 7);
  // Code 2 picks Letter over the default, and orientation 1 swaps its sides to 279.4 by 215.9.
  s.paper = 2;
  s.orientation = 1;
  s.margins = 2;
  PaperArea l = paper_area(s, caps);
  EXPECT_FLOAT_EQ(l.paper_w, 279.4f);
  EXPECT_FLOAT_EQ(l.paper_h, 215.9f);
  // custom_margins was not set here, so 10 is the value PrintSettings starts with.
  EXPECT_EQ(l.top, 10);
  s.margins = 1;
  EXPECT_EQ(paper_area(s, caps).left, 0);
}

TEST(Pictures, TurnClockwiseAndGrey) {
  // 3 wide, 2 high: row 0 = a b c, row 1 = d e f; turned: d a / e b / f c.
  PagePicture p{3, 2, {}};
  // The red value numbers the pixels 1 to 6, so the order of the reds after turning shows where
  // each pixel went.
  for (std::uint8_t v : {1, 2, 3, 4, 5, 6}) p.rgba.insert(p.rgba.end(), {v, 0, 0, 255});
  PagePicture t = turn_clockwise(p);
  ASSERT_EQ(t.width, 2u);
  ASSERT_EQ(t.height, 3u);
  std::vector<int> reds;
  for (std::size_t i = 0; i < t.rgba.size(); i += 4) reds.push_back(t.rgba[i]);
  EXPECT_EQ(reds, (std::vector<int>{4, 1, 5, 2, 6, 3}));

  // One red and one white pixel: red becomes 76 in each colour channel and white must not darken.
  PagePicture g{2, 1, {255, 0, 0, 255, 255, 255, 255, 255}};
  make_grey(g);
  EXPECT_EQ(g.rgba[0], 76);
  EXPECT_EQ(g.rgba[2], 76);
  EXPECT_EQ(g.rgba[4], 255);
}

}  // namespace
}  // namespace kelvarin::print
