#include "kelvarin/ui/foundation/icons.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "support/headless.h"

namespace kelvarin::ui {
namespace {

struct Bounds {
  ImVec2 min{1e9f, 1e9f}, max{-1e9f, -1e9f};
};

// Vertices a painter call adds to a fresh draw list.
std::vector<ImDrawVert> draw(testing::Headless& ui, const std::function<void(ImDrawList*)>& paint) {
  std::vector<ImDrawVert> out;
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    int n0 = dl->VtxBuffer.Size;
    paint(dl);
    out.assign(dl->VtxBuffer.begin() + n0, dl->VtxBuffer.end());
  });
  return out;
}

Bounds bounds_of(const std::vector<ImDrawVert>& v) {
  Bounds b;
  for (const auto& p : v) {
    b.min.x = std::min(b.min.x, p.pos.x);
    b.min.y = std::min(b.min.y, p.pos.y);
    b.max.x = std::max(b.max.x, p.pos.x);
    b.max.y = std::max(b.max.y, p.pos.y);
  }
  return b;
}

TEST(Icons, SizeFollowsTheSmallerSideAndStaysCentred) {
  testing::Headless ui;
  for (int k = 0; k < kIconKindCount; ++k) {
    auto kind = static_cast<IconKind>(k);
    Bounds square = bounds_of(
        draw(ui, [&](ImDrawList* dl) { paint_icon(dl, ImVec2(100, 100), ImVec2(124, 124), kind, IM_COL32_WHITE); }));
    Bounds wide = bounds_of(
        draw(ui, [&](ImDrawList* dl) { paint_icon(dl, ImVec2(100, 100), ImVec2(148, 124), kind, IM_COL32_WHITE); }));
    EXPECT_NEAR(wide.max.x - wide.min.x, square.max.x - square.min.x, 0.05) << k;
    EXPECT_NEAR(wide.min.x - square.min.x, 12, 0.05) << k;
    // Everything stays within 1.15 s (+ half the stroke and its feathering) of the centre.
    float reach = 1.15f * 7.68f + 2.0f;
    EXPECT_LE(square.max.x, 112 + reach) << k;
    EXPECT_GE(square.min.y, 112 - reach) << k;
  }
}

TEST(Icons, ArrowRightIsForwardAndLockCornersDoNotScale) {
  testing::Headless ui;
  auto forward =
      draw(ui, [](ImDrawList* dl) { paint_icon(dl, ImVec2(0, 0), ImVec2(32, 32), IconKind::Forward, IM_COL32_WHITE); });
  auto arrow = draw(
      ui, [](ImDrawList* dl) { paint_icon(dl, ImVec2(0, 0), ImVec2(32, 32), IconKind::ArrowRight, IM_COL32_WHITE); });
  ASSERT_EQ(forward.size(), arrow.size());
  for (std::size_t i = 0; i < forward.size(); ++i) {
    EXPECT_EQ(forward[i].pos.x, arrow[i].pos.x);
    EXPECT_EQ(forward[i].pos.y, arrow[i].pos.y);
  }
  // The toolkit spends the same number of arc vertices on a 2-point corner
  // at any icon size; a scaled radius would need more at the larger size.
  auto small =
      draw(ui, [](ImDrawList* dl) { paint_icon(dl, ImVec2(0, 0), ImVec2(24, 24), IconKind::Lock, IM_COL32_WHITE); });
  auto large =
      draw(ui, [](ImDrawList* dl) { paint_icon(dl, ImVec2(0, 0), ImVec2(96, 96), IconKind::Lock, IM_COL32_WHITE); });
  EXPECT_EQ(small.size(), large.size());
}

TEST(Gradients, BrandColoursTruncate) {
  struct Case {
    float t;
    ImU32 color;
  } cases[] = {{0, IM_COL32(92, 36, 206, 255)},
               {1, IM_COL32(255, 106, 0, 255)},
               {0.12f, IM_COL32(111, 44, 181, 255)},
               {-3, IM_COL32(92, 36, 206, 255)},
               {7, IM_COL32(255, 106, 0, 255)}};
  for (const auto& c : cases) EXPECT_EQ(brand_color(c.t), c.color) << c.t;

  testing::Headless ui;
  auto pill = draw(ui, [](ImDrawList* dl) { paint_gradient_pill(dl, ImVec2(10, 10), ImVec2(110, 44), 0.12f, 1); });
  auto leftmost = std::min_element(pill.begin(), pill.end(), [](auto& a, auto& b) { return a.pos.x < b.pos.x; });
  EXPECT_EQ(leftmost->col & IM_COL32(255, 255, 255, 0), IM_COL32(111, 44, 181, 0));
  auto rightmost = std::max_element(pill.begin(), pill.end(), [](auto& a, auto& b) { return a.pos.x < b.pos.x; });
  EXPECT_EQ(rightmost->col & IM_COL32(255, 255, 255, 0), IM_COL32(255, 106, 0, 0));
}

TEST(Gradients, ASquarePillBlendsAcrossInsteadOfShowingItsRightEnd) {
  // The avatars and marks of the pages are pills on squares: every vertex
  // takes the gradient at its own x, so the left half leans to the left end.
  testing::Headless ui;
  auto disc = draw(ui, [](ImDrawList* dl) { paint_gradient_pill(dl, ImVec2(10, 10), ImVec2(46, 46), 0, 1); });
  ASSERT_FALSE(disc.empty());
  for (const ImDrawVert& v : disc) {
    const ImU32 expected = brand_color((v.pos.x - 10) / 36);
    for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT})
      EXPECT_NEAR(static_cast<int>((v.col >> shift) & 0xFF), static_cast<int>((expected >> shift) & 0xFF), 2)
          << v.pos.x;
  }
}

TEST(Gradients, RingMeshAndOrientation) {
  testing::Headless ui;
  int indices = 0;
  std::vector<ImDrawVert> ring;
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    int v0 = dl->VtxBuffer.Size, i0 = dl->IdxBuffer.Size;
    paint_gradient_ring(dl, ImVec2(0, 0), ImVec2(200, 100), 0);
    ring.assign(dl->VtxBuffer.begin() + v0, dl->VtxBuffer.end());
    indices = dl->IdxBuffer.Size - i0;
  });
  ASSERT_EQ(ring.size(), 130u);
  EXPECT_EQ(indices, 128 * 3);
  // The most orange outer vertex lies at 45 degrees: below and right of the centre.
  auto red = [](const ImDrawVert& v) { return v.col & 0xFF; };
  auto best = std::max_element(ring.begin(), ring.end(), [&](auto& a, auto& b) { return red(a) < red(b); });
  float angle = std::atan2(best->pos.y - 50, best->pos.x - 100);
  EXPECT_NEAR(angle, std::numbers::pi / 4, 0.1);
  EXPECT_NEAR(std::hypot(ring[0].pos.x - 100, ring[0].pos.y - 50), 50, 1e-3);
  EXPECT_NEAR(std::hypot(ring[1].pos.x - 100, ring[1].pos.y - 50), 26, 1e-3);
}

TEST(Gradients, RectanglesColourTheirCorners) {
  testing::Headless ui;
  const ImU32 a = IM_COL32(10, 20, 30, 255), b = IM_COL32(200, 100, 50, 255);
  auto h = draw(ui, [&](ImDrawList* dl) { paint_gradient_rect(dl, ImVec2(0, 0), ImVec2(10, 10), a, b); });
  auto v = draw(ui, [&](ImDrawList* dl) { paint_vertical_gradient(dl, ImVec2(0, 0), ImVec2(10, 10), a, b); });
  ASSERT_EQ(h.size(), 4u);
  ASSERT_EQ(v.size(), 4u);
  // Top-left, top-right, bottom-right, bottom-left.
  EXPECT_EQ(h[0].col, a);
  EXPECT_EQ(h[1].col, b);
  EXPECT_EQ(h[2].col, b);
  EXPECT_EQ(h[3].col, a);
  EXPECT_EQ(v[0].col, a);
  EXPECT_EQ(v[1].col, a);
  EXPECT_EQ(v[2].col, b);
  EXPECT_EQ(v[3].col, b);
}

TEST(Icons, PermissionIconStrokeHasAFloor) {
  testing::Headless ui;
  // A thick line is a quad whose width is the stroke: compare the microphone
  // stand (a vertical line) at sizes where size/11 is below and above 1.5.
  auto stand_width = [&](float size) {
    auto verts = draw(ui, [&](ImDrawList* dl) {
      dl->Flags &= ~ImDrawListFlags_AntiAliasedLines;
      paint_permission_icon(dl, 100, 100, size, PermissionIconKind::Microphone, IM_COL32_WHITE);
    });
    auto last = std::vector<ImDrawVert>(verts.end() - 4, verts.end());
    return bounds_of(last).max.x - bounds_of(last).min.x;
  };
  EXPECT_NEAR(stand_width(12), 1.5f, 0.05);
  EXPECT_NEAR(stand_width(44), 4.0f, 0.05);
}

}  // namespace
}  // namespace kelvarin::ui
