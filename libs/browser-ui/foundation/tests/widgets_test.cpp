/*
 * Checks the widgets by what they report and draw inside headless ImGui frames, and checks the
 * password row filter on plain data. The widget tests mostly share one pattern: a first frame lays
 * a widget out and yields its rectangle, then later frames feed synthetic pointer input aimed at
 * that rectangle. The aim holds only while the later frames draw the same items in the same order.
 * A click's result shows up one frame after its events, so input lists end in empty frames.
 */
#include "kelvarin/ui/foundation/widgets.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "support/headless.h"

namespace kelvarin::ui {
namespace {

using testing::click_at;
using testing::Headless;
using testing::move_to;

ImVec2 centre(const Response& r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); }

// Runs `body` for a few frames with the given input per frame and collects
// what the widget reported in each.
template <typename Body>
std::vector<bool> run(Headless& ui, Body body, std::vector<std::vector<InputEvent>> frames) {
  std::vector<bool> results;
  // One call of `body` per entry keeps results[i] paired with frames[i]. An empty entry still runs
  // a frame, which is how a result that comes late gets collected.
  for (auto& events : frames) ui.frame([&] { results.push_back(body()); }, events);
  return results;
}

// Compares the whole packed colour, alpha included, so two shades that differ only in alpha are
// counted apart.
std::size_t vertices_with(const ImDrawList* dl, ImU32 color) {
  std::size_t n = 0;
  for (const auto& v : dl->VtxBuffer) n += v.col == color;
  return n;
}

TEST(Widgets, SizesFollowTheirTexts) {
  Headless ui;
  const ThemeColors c = theme_colors(false);
  ImVec2 chip_min, chip_max, empty_min, empty_max, grad_min, grad_max;
  float w = 0, w13 = 0;
  ui.frame([&] {
    // ImGui keeps the rectangle of the last item only, so each one must be read before the next
    // widget is drawn.
    chip_button(c, "Cancel", ChipStyle::Accent);
    chip_min = ImGui::GetItemRectMin();
    chip_max = ImGui::GetItemRectMax();
    chip_button(c, "", ChipStyle::Theme);
    empty_min = ImGui::GetItemRectMin();
    empty_max = ImGui::GetItemRectMax();
    gradient_button("Restart now");
    grad_min = ImGui::GetItemRectMin();
    grad_max = ImGui::GetItemRectMax();
    w = translated_text_width("Cancel", 12.5f);
    w13 = translated_text_width("Restart now", 13);
  });
  EXPECT_FLOAT_EQ(chip_max.x - chip_min.x, w + 26);
  EXPECT_FLOAT_EQ(chip_max.y - chip_min.y, 28);
  // An empty text has no width, so what remains is the chip's fixed 26 pixels around its label.
  EXPECT_FLOAT_EQ(empty_max.x - empty_min.x, 26);
  EXPECT_FLOAT_EQ(grad_max.x - grad_min.x, w13 + 38);
  EXPECT_FLOAT_EQ(grad_max.y - grad_min.y, 34);
}

TEST(Widgets, ClickedOnlyInTheFrameOfTheClick) {
  Headless ui;
  Response r;
  ui.frame([&] { r = icon_button(IconKind::Reload, "Reload"); });
  // A press and release inside one frame still make one click, reported once.
  auto clicks = run(ui, [] { return icon_button(IconKind::Reload, "Reload").clicked; },
                    {click_at(centre(r)), {}, {}, click_at(ImVec2(500, 500)), {}});
  // The click fed in frame 0 is reported in frame 1 and not again in frame 2. The one at (500,
  // 500) in frame 3 misses the button, so frame 4 reports nothing.
  EXPECT_EQ(clicks, (std::vector<bool>{false, true, false, false, false}));
}

// ImGui derives an item's id from its label, so equal labels in one window would share an id, and
// with it their clicks, unless the widget keeps them apart.
TEST(Widgets, SameLabelledWidgetsEachTakeTheirOwnClicks) {
  Headless ui;
  const ThemeColors c = theme_colors(false);
  // One "Remove" chip per row and one close button per tab, as lists and tab strips draw them.
  std::vector<Response> chips(3), closes(3);
  auto draw = [&](std::vector<bool>& chip_clicks, std::vector<bool>& close_clicks) {
    chip_clicks.assign(3, false);
    close_clicks.assign(3, false);
    for (int i = 0; i < 3; ++i) {
      chip_clicks[i] = chip_button(c, "Remove", ChipStyle::Danger);
      // The chip returns just a bool, so its rectangle is taken from the last item, before the
      // close button replaces it.
      chips[i] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
      ImGui::SameLine();
      Response r = icon_button(IconKind::Close, "Close tab");
      close_clicks[i] = r.clicked;
      closes[i] = r;
    }
  };
  std::vector<bool> chip_clicks, close_clicks;
  // Fills `chips` and `closes`, so that the loop below has rectangles to aim at.
  ui.frame([&] { draw(chip_clicks, close_clicks); });
  for (int target = 0; target < 3; ++target) {
    for (bool chip : {true, false}) {
      std::vector<bool> chip_seen(3, false), close_seen(3, false);
      // `draw` overwrites the element behind this reference in each frame; the click position is
      // computed once, before the first of the three frames.
      const Response& r = chip ? chips[target] : closes[target];
      for (auto& events : std::vector<std::vector<InputEvent>>{click_at(centre(r)), {}, {}}) {
        ui.frame([&] { draw(chip_clicks, close_clicks); }, events);
        for (int i = 0; i < 3; ++i) {
          // Gathered over all three frames, so a click counts whichever frame reports it, and a
          // stray one on a neighbour is caught too.
          chip_seen[i] = chip_seen[i] || chip_clicks[i];
          close_seen[i] = close_seen[i] || close_clicks[i];
        }
      }
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chip_seen[i], chip && i == target) << "chip " << i << " target " << target;
        EXPECT_EQ(close_seen[i], !chip && i == target) << "close " << i << " target " << target;
      }
    }
  }
}

TEST(Widgets, IconTooltipWaitsForThePointerToRest) {
  Headless ui;
  Response r;
  ui.frame([&] { r = icon_button(IconKind::Home, "Home"); });
  auto tooltip_shown = [] {
    // ImGui's internal name for its first tooltip window. The window object outlives the tooltip,
    // so finding it isn't enough: `Active` tells whether it is in use this frame.
    ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w && w->Active;
  };
  std::vector<bool> shown;
  const ImVec2 c = centre(r);
  for (int i = 0; i < 45; ++i) {
    // The pointer wiggles for the first 10 frames, then rests (1/60 s per frame).
    std::vector<InputEvent> events;
    // Alternates between two positions one pixel apart, so the pointer moves in each of these
    // frames while staying on the button.
    if (i < 10) events = move_to(ImVec2(c.x + static_cast<float>(i % 2), c.y));
    ui.frame(
        [&] {
          icon_button(IconKind::Home, "Home");
          shown.push_back(tooltip_shown());
        },
        events);
  }
  EXPECT_FALSE(shown[20]);    // rested 10 frames
  EXPECT_TRUE(shown.back());  // rested 35 frames, over half a second

  // The tooltip stays in the English the caller passed, also in Hindi.
  set_catalogue_source([](std::string_view code) -> std::string_view { return code == "hi" ? "Home\tहोम\n" : ""; });
  switch_catalogue("hi");
  // Counted after the switch of language, so only images made while drawing the next frame could
  // change it.
  const std::size_t images = ui.textures().created_count();
  bool still_shown = false;
  ui.frame([&] {
    icon_button(IconKind::Home, "Home");
    still_shown = tooltip_shown();
  });
  // The catalogue is set outside `ui` and would outlast it, so English is put back for the tests
  // that follow.
  switch_catalogue("en");
  set_catalogue_source(nullptr);
  EXPECT_TRUE(still_shown);
  EXPECT_EQ(ui.textures().created_count(), images);  // nothing was shaped for it
}

TEST(Widgets, SwitchesFlipOncePerClickAndMoveTheKnobNextFrame) {
  Headless ui;
  const ThemeColors c = theme_colors(false);
  bool value = false;
  ImVec2 where;
  ui.frame([&] {
    toggle_switch(c.line, value);
    where = ImGui::GetItemRectMin();
  });
  ImVec2 p(where.x + 22, where.y + 12);
  std::vector<bool> values;
  auto changed = run(ui,
                     [&] {
                       // The value is read right after the call, which shows that it flips in the
                       // same frame that reports the change and then stays flipped.
                       bool ch = toggle_switch(c.line, value);
                       values.push_back(value);
                       return ch;
                     },
                     {click_at(p), {}, {}});
  EXPECT_EQ(changed, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(values, (std::vector<bool>{false, true, true}));

  // The whole menu row is the target, also far right of its label.
  bool row = false;
  ImVec2 rmin, rmax;
  ui.frame([&] {
    menu_toggle_row(c, "Dark appearance", row);
    rmin = ImGui::GetItemRectMin();
    rmax = ImGui::GetItemRectMax();
  });
  EXPECT_FLOAT_EQ(rmax.y - rmin.y, 36);
  run(ui, [&] { return menu_toggle_row(c, "Dark appearance", row); }, {click_at(ImVec2(rmax.x - 5, rmin.y + 5)), {}});
  EXPECT_TRUE(row);
}

TEST(Widgets, MenuItemRowIsTheTargetAndShortcutIsOptional) {
  Headless ui;
  const ThemeColors c = theme_colors(false);
  ImVec2 rmin, rmax;
  int without = 0, with = 0;
  ui.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The draw list grows as items are added, so the difference in size is what one row drew.
    int n0 = dl->VtxBuffer.Size;
    menu_item(c.text, c.hover, IconKind::Gear, "Settings", "");
    without = dl->VtxBuffer.Size - n0;
    rmin = ImGui::GetItemRectMin();
    rmax = ImGui::GetItemRectMax();
    n0 = dl->VtxBuffer.Size;
    menu_item(c.text, c.hover, IconKind::Gear, "Settings again", "Ctrl+,");
    with = dl->VtxBuffer.Size - n0;
  });
  EXPECT_FLOAT_EQ(rmax.y - rmin.y, 36);
  EXPECT_GT(with, without);
  // Draws the first row alone; it stands where it was measured, so the rectangle still fits.
  auto clicks = run(ui, [&] { return menu_item(c.text, c.hover, IconKind::Gear, "Settings", ""); },
                    {click_at(ImVec2(rmax.x - 3, rmax.y - 3)), {}});
  EXPECT_EQ(clicks, (std::vector<bool>{false, true}));
}

TEST(Widgets, ChipLooksByStyleAndHover) {
  Headless ui;
  for (bool dark : {false, true}) {
    const ThemeColors c = theme_colors(dark);
    ImVec2 danger_min, theme_min;
    ui.frame(
        [&] {
          chip_button(c, "Delete", ChipStyle::Danger);
          danger_min = ImGui::GetItemRectMin();
          chip_button(c, "Change", ChipStyle::Theme);
          theme_min = ImGui::GetItemRectMin();
        },
        move_to(ImVec2(700, 500)));
    // Fill and border share their red and differ in alpha alone, 28 against 90. Away from the
    // pointer only the border may appear; hovering adds the fill.
    const ImU32 danger_fill = IM_COL32(214, 36, 36, 28), danger_line = IM_COL32(214, 36, 36, 90);
    EXPECT_EQ(vertices_with(ui.last_draw_list(), danger_fill), 0u);
    EXPECT_GT(vertices_with(ui.last_draw_list(), danger_line), 0u);
    EXPECT_GT(vertices_with(ui.last_draw_list(), c.line), 0u);  // the Theme chip's border in both themes
    EXPECT_EQ(vertices_with(ui.last_draw_list(), c.hover), 0u);

    ui.frame(
        [&] {
          chip_button(c, "Delete", ChipStyle::Danger);
          chip_button(c, "Change", ChipStyle::Theme);
        },
        move_to(ImVec2(danger_min.x + 5, danger_min.y + 14)));
    EXPECT_GT(vertices_with(ui.last_draw_list(), danger_fill), 0u);
    ui.frame(
        [&] {
          chip_button(c, "Delete", ChipStyle::Danger);
          chip_button(c, "Change", ChipStyle::Theme);
        },
        move_to(ImVec2(theme_min.x + 5, theme_min.y + 14)));
    EXPECT_GT(vertices_with(ui.last_draw_list(), c.hover), 0u);
  }
}

struct Row {
  std::string id, origin, username;
  std::int64_t updated = 0;
};

TEST(PasswordFilter, MatchesLowerCasedOriginOrUsername) {
  const std::vector<Row> rows = {{"1", "https://Example.com", "Ana", 0},
                                 {"2", "https://mail.test", "BOB@Mail.test", 0},
                                 {"3", "https://ÉCOLE.fr", "zoé", 0}};
  struct Case {
    const char* search;
    std::vector<std::string> ids;
  } cases[] = {{"", {"1", "2", "3"}}, {"example", {"1"}}, {"mail", {"2"}}, {"bob@", {"2"}},
               {"école", {"3"}},      {"Example", {}},    {"zzz", {}}};
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The filter moves this iterator past the row it returns, so the next call resumes there; an
    // empty result ends the loop.
    auto it = rows.begin();
    while (auto row = next_matching_row(it, rows.end(), c.search)) got.push_back(row->id);
    EXPECT_EQ(got, c.ids) << c.search;
  }
}

}  // namespace
}  // namespace kelvarin::ui
