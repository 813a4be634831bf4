/*
 * Drives the render and display callbacks, either through the scripted back end of a RunningEngine
 * or by calling the handler bodies directly, and then reads what they left in PageView and
 * EngineShared. With the back end, the tests pump after their calls and before they look at the
 * result. Frame, popup, geometry and address are each guarded by their own mutex, which a test
 * takes while it touches them.
 */
#include "kelvarin/engine/render_display.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "handler_bodies.h"

namespace kelvarin::engine {
namespace {

using test::RunningEngine;

// The cast comes first so that the whole product is computed as size_t, not int.
std::vector<uint8_t> bgra(int w, int h, uint8_t fill) { return std::vector<uint8_t>(size_t(w) * h * 4, fill); }

// Looking also clears: erase returns 1 only if the tab was marked, and the mark is then gone, so a
// later call can only see a newer paint.
bool fresh(RunningEngine& e, uint64_t tab) {
  std::lock_guard lock(e.shared->frames_mutex);
  return e.shared->fresh_frames.erase(tab) == 1;
}

TEST(RenderCallbacks, PaintsReplaceTheViewFrameAndReuseItsBuffer) {
  RunningEngine e;
  auto page = e.open_page(7);
  e.backend.pump();
  // Drops the requests made while the page opened, so the counts below cover the paints alone.
  e.repaints.taken();

  e.backend.paint(page.id, PET_VIEW, 40, 30, bgra(40, 30, 0x11));
  e.backend.pump();
  EXPECT_TRUE(fresh(e, 7));
  EXPECT_EQ(e.repaints.taken().size(), 1u);
  const uint8_t* buffer;
  {
    std::lock_guard lock(page.view->frame_mutex);
    EXPECT_EQ(page.view->frame.width, 40);
    EXPECT_EQ(page.view->frame.pixels.size(), 40u * 30 * 4);
    // Kept only to compare addresses: the next picture needs 20 x 10 x 4 = 800 bytes, which fit in
    // the 4800 already held.
    buffer = page.view->frame.pixels.data();
  }
  // A smaller picture fits the same buffer; nothing broken is kept.
  e.backend.paint(page.id, PET_VIEW, 20, 10, bgra(20, 10, 0x22));
  e.backend.paint(page.id, PET_VIEW, 0, 10, {});
  e.backend.paint(page.id, PET_VIEW, 10, 0, {});
  e.backend.pump();
  {
    std::lock_guard lock(page.view->frame_mutex);
    EXPECT_EQ(page.view->frame.width, 20);
    EXPECT_EQ(page.view->frame.height, 10);
    EXPECT_EQ(page.view->frame.pixels.size(), 20u * 10 * 4);
    EXPECT_EQ(page.view->frame.pixels.data(), buffer);
    EXPECT_EQ(page.view->frame.pixels[0], 0x22);
  }
  EXPECT_EQ(e.repaints.taken().size(), 1u) << "empty paints ask for nothing";
}

// Both pictures are kept as the window's texture takes them: R, G, B, A.
TEST(RenderCallbacks, PaintsAreKeptAsRgba) {
  RunningEngine e;
  auto page = e.open_page(4);
  const std::vector<uint8_t> one_pixel = {1, 2, 3, 4};  // B, G, R, A
  e.backend.paint(page.id, PET_VIEW, 1, 1, one_pixel);
  e.backend.paint(page.id, PET_POPUP, 1, 1, one_pixel);
  e.backend.pump();
  {
    std::lock_guard lock(page.view->frame_mutex);
    EXPECT_EQ(page.view->frame.pixels, (std::vector<uint8_t>{3, 2, 1, 4}));
  }
  std::lock_guard lock(page.view->popup_mutex);
  EXPECT_EQ(page.view->popup.pixels, (std::vector<uint8_t>{3, 2, 1, 4}));
}

// Pixels and place arrive in separate calls and in either order. A paint sets width to 5 but
// leaves rect_width at 0 until a size comes.
TEST(RenderCallbacks, PopupWidgetKeepsItsPixelsPlaceAndShownFlag) {
  RunningEngine e;
  auto page = e.open_page(3);
  e.backend.paint(page.id, PET_POPUP, 5, 4, bgra(5, 4, 0x33));  // before any size
  e.backend.pump();
  {
    std::lock_guard lock(page.view->popup_mutex);
    EXPECT_EQ(page.view->popup.width, 5);
    EXPECT_EQ(page.view->popup.rect_width, 0);
  }
  e.backend.popup_size(page.id, cef_rect_t{10, 20, 50, 60});
  // A size call without a rectangle leaves the last place standing.
  e.backend.popup_size(page.id, std::nullopt);
  e.backend.popup_show(page.id, true);
  e.backend.pump();
  std::lock_guard lock(page.view->popup_mutex);
  EXPECT_TRUE(page.view->popup.visible);
  EXPECT_EQ(page.view->popup.rect_x, 10);
  EXPECT_EQ(page.view->popup.rect_height, 60);
}

TEST(RenderCallbacks, ScreenInfoIsNeverEmpty) {
  auto view = std::make_shared<PageView>(1);
  {
    std::lock_guard lock(view->geometry_mutex);
    view->view_width = 0;
    view->view_height = 0;
    view->scale = 2.0f;
  }
  // No engine is needed here: the body works on a view and shared state made by hand.
  bodies::ViewData data{std::make_shared<EngineShared>(), view};
  cef_screen_info_t info{};
  // Set beforehand to show that the call fills in the struct without resetting the depth it was
  // given.
  info.depth = 24;
  EXPECT_EQ(bodies::provide_screen_info(data, &info), 1);
  // The view is 0 x 0, yet a side of at least 1 is reported.
  EXPECT_EQ(info.rect.width, 1);
  EXPECT_EQ(info.available_rect.height, 1);
  EXPECT_EQ(info.device_scale_factor, 2.0f);
  EXPECT_EQ(info.depth, 24);
  EXPECT_EQ(bodies::provide_screen_info(data, nullptr), 0);
}

TEST(DisplayCallbacks, TitlesAndMainFrameAddressesBecomeEvents) {
  RunningEngine e;
  auto page = e.open_page(9, std::nullopt);
  e.backend.pump();
  e.take_events();
  e.backend.address_change(page.id, "https://Example.TEST/a b");
  e.backend.address_change(page.id, "https://sub.test/", /*main_frame=*/false);
  e.backend.address_change(page.id, "data:text/html,hi");
  e.backend.address_change(page.id, "not an address");
  e.backend.title_change(page.id, std::string(300, 'x'));
  e.backend.pump();
  auto events = e.take_events();
  // Of the five calls only the first and the last give events; the subframe, the data: address and
  // the unreadable text add none. The address is kept normalised, with its host in lower case and
  // the space as %20.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<AddressChanged>(events[0]).address, "https://example.test/a%20b");
  EXPECT_EQ(std::get<TitleChanged>(events[1]).title, std::string(256, 'x'));
  std::lock_guard lock(page.view->address_mutex);
  ASSERT_TRUE(page.view->address);
  EXPECT_EQ(page.view->address->href(), "https://example.test/a%20b") << "a data: page keeps the page it was for";
}

TEST(DisplayCallbacks, TitlesAreCutByCharactersNotBytes) {
  std::string hindi;
  for (int i = 0; i < 300; ++i) hindi += "\xe0\xa4\x95";  // U+0915
  // Each of these characters takes three bytes, so 256 of them are 768 bytes. A cut at 256 bytes
  // would end inside a character, since 85 x 3 is 255.
  EXPECT_EQ(first_code_points(hindi, 256).size(), 256u * 3);
  EXPECT_EQ(first_code_points("abc", 256), "abc");
}

TEST(DisplayCallbacks, DevToolsDockTitlesNameTheInspectedTab) {
  auto shared = std::make_shared<EngineShared>();
  // The view carries the key of the developer tools, but the events must name tab 12, the one
  // being inspected.
  auto view = std::make_shared<PageView>(devtools_key(12));
  bodies::ViewData data{shared, view};
  // What follows the prefix is passed on, even when it is empty; a title without the prefix gives
  // no event.
  for (const char* title : {"kelvarin-dock:left", "kelvarin-dock:", "DevTools - example.test"}) {
    CefText text = to_cef_text(title);
    bodies::report_devtools_dock(data, text.get());
  }
  ASSERT_EQ(shared->events.size(), 2u);
  EXPECT_EQ(std::get<DevToolsDockRequested>(shared->events[0]), (DevToolsDockRequested{12, "left"}));
  EXPECT_EQ(std::get<DevToolsDockRequested>(shared->events[1]), (DevToolsDockRequested{12, ""}));
}

TEST(SecurityFormatting, HexByteList) {
  EXPECT_TRUE(hex_byte_list({}).empty());
  // Each byte becomes two upper-case digits, with a leading zero where needed: 10 gives 0A.
  const uint8_t bytes[] = {0, 171, 10, 255};
  EXPECT_EQ(hex_byte_list(bytes), (std::vector<std::string>{"00", "AB", "0A", "FF"}));
}

}  // namespace
}  // namespace kelvarin::engine
