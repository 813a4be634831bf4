#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "handler_bodies.h"
#include "kelvarin/engine/page_text.h"
#include "kelvarin/engine/download_handoff.h"
#include "kelvarin/engine/engine.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/testing/temp_dir.h"
#include "started_engine.h"

namespace kelvarin::engine {
namespace {

using namespace std::chrono_literals;
using test::StartedEngine;

// Pixels whose bytes tell their place: B = x, G = y, R = 0x80, A = 0xFF.
std::vector<uint8_t> labelled(int w, int h, uint8_t red = 0x80) {
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = out.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = red;
      p[3] = 0xFF;
    }
  return out;
}

std::array<uint8_t, 4> pixel(const ReadBackFrame& f, size_t x, size_t y) {
  const uint8_t* p = f.pixels.data() + (y * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(ReadBack, CopiesANewFrameOnceAsRgba) {
  StartedEngine e;
  const int id = e.open(1);
  e.backend.paint(id, PET_VIEW, 4, 3, labelled(4, 3));
  e.backend.pump();
  auto frame = read_back_frame(*e.engine, 1, 1000, 700, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 4u);
  EXPECT_EQ(frame->height, 3u);
  EXPECT_EQ(pixel(*frame, 3, 2), (std::array<uint8_t, 4>{0x80, 2, 3, 0xFF}));
  EXPECT_EQ(e.engine->rendered_frames, 1u);
  // No paint since: nothing to copy, and the skip is counted.
  EXPECT_FALSE(read_back_frame(*e.engine, 1, 1000, 700, 1.0f));
  EXPECT_EQ(e.engine->skipped_frame_copies, 1u);
  // A crashed tab or an unknown key gives nothing.
  EXPECT_FALSE(read_back_frame(*e.engine, 99, 1000, 700, 1.0f));
  {
    std::lock_guard lock(e.engine->shared->crashed_mutex);
    e.engine->shared->crashed_tabs.insert(1);
  }
  e.backend.paint(id, PET_VIEW, 4, 3, labelled(4, 3));
  e.backend.pump();
  EXPECT_FALSE(read_back_frame(*e.engine, 1, 1000, 700, 1.0f));
}

TEST(ReadBack, TheAreaAndScaleBecomeTheViewSizeWithinLimits) {
  struct Case {
    uint32_t width, height;
    float scale;
    int32_t view_width, view_height;
    float view_scale;
  };
  const Case cases[] = {
      {5000, 3000, 2.0f, 1920, 1080, 2.0f},  // capped at 3840 x 2160 pixels
      {800, 600, 0.25f, 1600, 1200, 0.5f},   // the scale counts as 0.5 at least
      {0, 0, 1.0f, 1, 1, 1.0f},              // 0 counts as 1
      {1001, 701, 2.0f, 501, 351, 2.0f},     // halves round away from zero
  };
  for (const Case& c : cases) {
    StartedEngine e;
    const int id = e.open(1);
    read_back_frame(*e.engine, 1, c.width, c.height, c.scale);
    auto view = e.view(1);
    std::lock_guard lock(view->geometry_mutex);
    EXPECT_EQ(view->view_width, c.view_width) << c.width;
    EXPECT_EQ(view->view_height, c.view_height) << c.width;
    EXPECT_EQ(view->scale, c.view_scale) << c.width;
    EXPECT_EQ(e.backend.browser(id).resized, 1) << c.width;
    EXPECT_EQ(e.backend.browser(id).screen_info_changes, c.view_scale != 1.0f ? 1 : 0) << c.width;
  }
  // The same area again tells the engine nothing.
  StartedEngine e;
  const int id = e.open(1);
  read_back_frame(*e.engine, 1, 1000, 700, 1.0f);
  read_back_frame(*e.engine, 1, 1000, 700, 1.0f);
  EXPECT_EQ(e.backend.browser(id).resized, 0);
}

TEST(ReadBack, APopupWidgetIsDrawnOverTheFrameAtItsScaledPlaceAndClipped) {
  StartedEngine e;
  const int id = e.open(1);
  read_back_frame(*e.engine, 1, 60, 60, 1.5f);
  e.backend.paint(id, PET_VIEW, 60, 60, labelled(60, 60));
  e.backend.popup_size(id, cef_rect_t{10, 20, 50, 4});
  e.backend.paint(id, PET_POPUP, 50, 4, labelled(50, 4, 0x11));
  e.backend.popup_show(id, true);
  e.backend.pump();
  auto frame = read_back_frame(*e.engine, 1, 60, 60, 1.5f);
  ASSERT_TRUE(frame);
  // Rect (10, 20) at scale 1.5 lands at pixel (15, 30).
  EXPECT_EQ(pixel(*frame, 15, 30), (std::array<uint8_t, 4>{0x11, 0, 0, 0xFF}));
  EXPECT_EQ(pixel(*frame, 14, 30), (std::array<uint8_t, 4>{0x80, 30, 14, 0xFF}));
  EXPECT_EQ(pixel(*frame, 59, 33), (std::array<uint8_t, 4>{0x11, 3, 44, 0xFF}));  // clipped at the right edge
  EXPECT_EQ(pixel(*frame, 16, 34), (std::array<uint8_t, 4>{0x80, 34, 16, 0xFF}));
  // A hidden widget is not drawn.
  e.backend.popup_show(id, false);
  e.backend.pump();
  frame = read_back_frame(*e.engine, 1, 60, 60, 1.5f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 15, 30), (std::array<uint8_t, 4>{0x80, 30, 15, 0xFF}));
}

// The window's read-back copies nothing: it gets the view's own RGBA
// pixels for the frame and gives them back, pop-up and all put right.
TEST(ReadBack, LendsTheViewsOwnPixelsAndTakesThemBackAsTheyWere) {
  StartedEngine e;
  const int id = e.open(1);
  read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  e.backend.paint(id, PET_VIEW, 60, 60, labelled(60, 60));
  e.backend.popup_size(id, cef_rect_t{50, 10, 20, 4});  // runs off the right edge
  e.backend.paint(id, PET_POPUP, 20, 4, labelled(20, 4, 0x11));
  e.backend.popup_show(id, true);
  e.backend.pump();
  auto view = e.view(1);
  const uint8_t* held;
  {
    std::lock_guard lock(view->frame_mutex);
    held = view->frame.pixels.data();
  }
  ReadBackFrame out;
  ASSERT_TRUE(read_back_frame_into(*e.engine, 1, 60, 60, 1.0f, out));
  EXPECT_EQ(out.pixels.data(), held) << "lent, not copied";
  EXPECT_EQ(pixel(out, 50, 10), (std::array<uint8_t, 4>{0x11, 0, 0, 0xFF}));
  EXPECT_EQ(pixel(out, 59, 13), (std::array<uint8_t, 4>{0x11, 3, 9, 0xFF}));
  EXPECT_EQ(pixel(out, 49, 10), (std::array<uint8_t, 4>{0x80, 10, 49, 0xFF}));
  // While lent the view has no frame to give again.
  set_active_tab(*e.engine, 1);
  ReadBackFrame other;
  EXPECT_FALSE(read_back_frame_into(*e.engine, 1, 60, 60, 1.0f, other));
  give_back_frame(*e.engine, 1, out);
  EXPECT_TRUE(out.pixels.empty());
  {
    std::lock_guard lock(view->frame_mutex);
    ASSERT_EQ(view->frame.pixels.data(), held);
    // What the widget covered is the page's again.
    const uint8_t* p = held + (10 * 60 + 50) * 4;
    EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), (std::array<uint8_t, 4>{0x80, 10, 50, 0xFF}));
  }
  e.backend.popup_show(id, false);
  e.backend.pump();
  auto frame = read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 50, 10), (std::array<uint8_t, 4>{0x80, 10, 50, 0xFF}));
  EXPECT_EQ(pixel(*frame, 59, 13), (std::array<uint8_t, 4>{0x80, 13, 59, 0xFF}));
}

// A paint that comes while the frame is lent wins: the view keeps the new
// picture and the reader's buffer stays the reader's.
TEST(ReadBack, APaintDuringTheLoanIsKeptAndShownNext) {
  StartedEngine e;
  const int id = e.open(1);
  e.backend.paint(id, PET_VIEW, 4, 3, labelled(4, 3));
  e.backend.pump();
  ReadBackFrame out;
  ASSERT_TRUE(read_back_frame_into(*e.engine, 1, 1000, 700, 1.0f, out));
  e.backend.paint(id, PET_VIEW, 5, 2, labelled(5, 2, 0x22));
  e.backend.pump();
  give_back_frame(*e.engine, 1, out);
  EXPECT_EQ(out.width, 4u);
  EXPECT_EQ(pixel(out, 3, 2), (std::array<uint8_t, 4>{0x80, 2, 3, 0xFF}));
  auto frame = read_back_frame(*e.engine, 1, 1000, 700, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 5u);
  EXPECT_EQ(pixel(*frame, 4, 1), (std::array<uint8_t, 4>{0x22, 1, 4, 0xFF}));
  // A tab that went while its frame was out: the reader keeps the bytes.
  e.backend.paint(id, PET_VIEW, 5, 2, labelled(5, 2, 0x33));
  e.backend.pump();
  ReadBackFrame lent;
  ASSERT_TRUE(read_back_frame_into(*e.engine, 1, 1000, 700, 1.0f, lent));
  forget_tab(*e.engine, 1);
  give_back_frame(*e.engine, 1, lent);
  EXPECT_EQ(pixel(lent, 4, 1), (std::array<uint8_t, 4>{0x33, 1, 4, 0xFF}));
}

// A paint naming a part writes that part over the last picture, so the view
// must hold the last picture whole: after its loan came back, or, while the
// reader still has it (the view holds the reader's older buffer then), the
// whole new picture goes in. Each picture read back whole is the last one
// painted, pixel for pixel.
TEST(ReadBack, APartPaintedLeavesTheViewHoldingTheWholeLastPicture) {
  StartedEngine e;
  const int id = e.open(1);
  // The page's pictures in turn: each is the one before with a box of its
  // own turned another red.
  std::vector<uint8_t> picture = labelled(60, 60);
  auto paint_box = [&](cef_rect_t box, uint8_t red) {
    for (int y = box.y; y < box.y + box.height; ++y)
      for (int x = box.x; x < box.x + box.width; ++x) picture[(size_t(y) * 60 + size_t(x)) * 4 + 2] = red;
    e.backend.paint(id, PET_VIEW, 60, 60, picture, {box});
    e.backend.pump();
  };
  auto shows_last = [&](const ReadBackFrame& f) {
    if (f.width != 60 || f.height != 60) return false;
    for (size_t i = 0; i < 60 * 60; ++i) {
      const uint8_t* want = picture.data() + i * 4;
      const uint8_t* got = f.pixels.data() + i * 4;
      if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != want[3]) return false;
    }
    return true;
  };
  e.backend.paint(id, PET_VIEW, 60, 60, picture);
  e.backend.pump();
  ReadBackFrame lent;
  ASSERT_TRUE(read_back_frame_into(*e.engine, 1, 60, 60, 1.0f, lent));
  paint_box({0, 0, 20, 20}, 0x22);  // during the loan: the view had no buffer of its size
  give_back_frame(*e.engine, 1, lent);
  ASSERT_TRUE(read_back_frame_into(*e.engine, 1, 60, 60, 1.0f, lent));
  paint_box({40, 40, 10, 10}, 0x33);  // during the loan: the view holds the first picture
  give_back_frame(*e.engine, 1, lent);
  auto frame = read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(shows_last(*frame)) << "a part painted while the reader had the picture";
  paint_box({5, 30, 50, 2}, 0x44);  // the loan came back: the view holds the last picture
  paint_box({30, 5, 2, 50}, 0x55);
  frame = read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(shows_last(*frame)) << "parts painted over a picture given back";
}

// The window uploads and presents only what changed since its last
// read-back: the box around every paint's dirty rectangles since then (a
// paint during the loan included), the pop-up widget where it is and where
// it was, and all of it after a paint of another size or one naming none.
TEST(ReadBack, TellsThePartPaintedSinceTheLastReadBack) {
  StartedEngine e;
  const int id = e.open(1);
  auto rect = [](const ReadBackFrame& f) {
    return std::array<uint64_t, 4>{f.changed.x, f.changed.y, f.changed.width, f.changed.height};
  };
  read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  e.backend.paint(id, PET_VIEW, 60, 60, labelled(60, 60), {{5, 6, 10, 4}});
  e.backend.pump();
  auto frame = read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(rect(*frame), (std::array<uint64_t, 4>{0, 0, 60, 60})) << "the first frame of its size";

  e.backend.paint(id, PET_VIEW, 60, 60, labelled(60, 60), {{5, 6, 10, 4}});
  e.backend.paint(id, PET_VIEW, 60, 60, labelled(60, 60), {{30, 40, 2, 2}, {50, 55, 20, 20}});
  e.backend.pump();
  ReadBackFrame lent;
  ASSERT_TRUE(read_back_frame_into(*e.engine, 1, 60, 60, 1.0f, lent));
  EXPECT_EQ(rect(lent), (std::array<uint64_t, 4>{5, 6, 55, 54})) << "cut at the frame's edge";
  e.backend.paint(id, PET_VIEW, 60, 60, labelled(60, 60), {{1, 2, 1, 1}});
  e.backend.pump();
  give_back_frame(*e.engine, 1, lent);
  e.backend.paint(id, PET_VIEW, 60, 60, labelled(60, 60), {{20, 20, 3, 3}});
  e.backend.pump();
  frame = read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(rect(*frame), (std::array<uint64_t, 4>{1, 2, 22, 21}));

  e.backend.popup_size(id, cef_rect_t{40, 10, 10, 4});
  e.backend.paint(id, PET_POPUP, 10, 4, labelled(10, 4, 0x11));
  e.backend.popup_show(id, true);
  e.backend.pump();
  frame = read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(rect(*frame), (std::array<uint64_t, 4>{40, 10, 10, 4})) << "the widget shown";
  e.backend.popup_show(id, false);
  e.backend.pump();
  frame = read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(rect(*frame), (std::array<uint64_t, 4>{40, 10, 10, 4})) << "the widget gone";

  e.backend.paint(id, PET_VIEW, 60, 60, labelled(60, 60));
  e.backend.pump();
  frame = read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(rect(*frame), (std::array<uint64_t, 4>{0, 0, 60, 60})) << "a paint naming no rectangle";
  e.backend.paint(id, PET_VIEW, 50, 60, labelled(50, 60), {{1, 1, 1, 1}});
  e.backend.pump();
  frame = read_back_frame(*e.engine, 1, 60, 60, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(rect(*frame), (std::array<uint64_t, 4>{0, 0, 50, 60})) << "a paint of another size";
}

TEST(ActiveTab, ShowsAndFocusesOnlyTheActivePageAndCopiesItsLastFrameAgain) {
  StartedEngine e;
  const int one = e.open(1), two = e.open(2);
  open_extension_popup(*e.engine, "chrome-extension://abc/popup.html", 300, 200);
  const int popup = e.id(kExtensionPopupKey);
  e.backend.paint(one, PET_VIEW, 2, 2, labelled(2, 2));
  e.backend.pump();
  set_active_tab(*e.engine, 1);
  ASSERT_TRUE(read_back_frame(*e.engine, 1, 1000, 700, 1.0f));
  set_active_tab(*e.engine, 2);
  EXPECT_TRUE(e.backend.browser(one).hidden);
  EXPECT_FALSE(e.backend.browser(two).hidden);
  EXPECT_TRUE(e.backend.browser(two).focused);
  EXPECT_FALSE(e.backend.browser(popup).hidden);
  e.backend.clear_calls();
  set_active_tab(*e.engine, 2);
  EXPECT_EQ(e.backend.calls().size(), 0u) << "unchanged: nothing is told";
  // Back on tab 1: its last frame comes again though nothing was painted.
  set_active_tab(*e.engine, 1);
  EXPECT_TRUE(read_back_frame(*e.engine, 1, 1000, 700, 1.0f));
}

// Thirty background tabs would each hold a whole page-area picture: only
// the tabs shown last keep theirs, an older one gives its buffer back and
// shows again with its page's next paint.
TEST(ActiveTab, OnlyTheTabsShownLastKeepTheirPicturesAnOlderOneShowsItsNextPaint) {
  StartedEngine e;
  constexpr uint64_t kTabs = kKeptBackgroundPictures + 3;
  std::map<uint64_t, int> ids;
  // As a person opens them: the new tab shown, then its address loaded.
  for (uint64_t t = 1; t <= kTabs; ++t) {
    set_active_tab(*e.engine, t);
    ids[t] = e.open(t);
    e.backend.paint(ids[t], PET_VIEW, 8, 6, labelled(8, 6, uint8_t(t)));
    e.backend.pump();
    ASSERT_TRUE(read_back_frame(*e.engine, t, 1000, 700, 1.0f));
  }
  auto holds = [&](uint64_t t) {
    auto view = e.view(t);
    std::lock_guard lock(view->frame_mutex);
    return view->frame.pixels.capacity() > 0;
  };
  for (uint64_t t = 1; t <= kTabs; ++t) EXPECT_EQ(holds(t), t >= kTabs - kKeptBackgroundPictures) << "tab " << t;
  // One shown lately comes back at once, as it was.
  set_active_tab(*e.engine, kTabs - 1);
  auto frame = read_back_frame(*e.engine, kTabs - 1, 1000, 700, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 7, 5), (std::array<uint8_t, 4>{uint8_t(kTabs - 1), 5, 7, 0xFF}));
  // An older one has nothing to show until its page paints again.
  set_active_tab(*e.engine, 1);
  EXPECT_FALSE(read_back_frame(*e.engine, 1, 1000, 700, 1.0f));
  e.backend.paint(ids[1], PET_VIEW, 8, 6, labelled(8, 6, 0x41));
  e.backend.pump();
  frame = read_back_frame(*e.engine, 1, 1000, 700, 1.0f);
  ASSERT_TRUE(frame);
  EXPECT_EQ(pixel(*frame, 7, 5), (std::array<uint8_t, 4>{0x41, 5, 7, 0xFF}));
  EXPECT_EQ(frame->changed.width, 8u) << "the whole picture is new";
  // Its coming back pushed out the tab shown longest ago of those kept.
  EXPECT_FALSE(holds(kTabs - kKeptBackgroundPictures));
  EXPECT_TRUE(holds(kTabs - kKeptBackgroundPictures + 1));
  EXPECT_TRUE(holds(1));
}

TEST(EngineTick, WithNothingPendingItOnlyPumps) {
  StartedEngine e;
  e.backend.clear_calls();
  engine_tick(*e.engine);
  EXPECT_EQ(e.backend.calls(), std::vector<std::string>{"cef_do_message_loop_work"});
}

TEST(EngineTick, TheEngineGoingIsReportedOnceWithOrWithoutOpenBrowsers) {
  for (size_t open : {0u, 2u}) {
    SCOPED_TRACE(open);
    kelvarin::testing::TempDir profile;
    auto backend = test::TestBackend::install();
    EngineStart start;
    start.profile_folder = profile.path();
    start.log = start_diagnostics(profile.path());
    auto engine = start_engine(std::move(start));
    ASSERT_TRUE(engine) << engine.error();
    for (uint64_t tab = 1; tab <= open; ++tab)
      create_page_browser(**engine, tab, *base::parse_url("https://example.test/"), false);
    backend.pump();
    drain_engine_events(**engine);
    backend.engine_gone("Chromium has gone");
    for (int i = 0; i < 3; ++i) engine_tick(**engine);
    auto events = drain_engine_events(**engine);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<EngineStopped>(events[0]));
    {
      std::lock_guard lock((*engine)->shared->crashed_mutex);
      EXPECT_EQ((*engine)->shared->crashed_tabs.size(), open) << "no browser of the gone engine is used again";
    }
    std::ifstream in(profile.path() / "diagnostics" / "stability.log");
    std::stringstream text;
    text << in.rdbuf();
    const std::string line = " Engine stopped: Chromium has gone\n";
    const size_t first = text.str().find(line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.str().find(line, first + 1), std::string::npos) << "written once";
  }
}

TEST(EngineTick, DeferredLoadsGoToTheirTabsBrowserWithAPendingAddress) {
  StartedEngine e;
  const int id = e.open(3);
  queue_generated_page(*e.engine->shared, 3, "<p>x</p>");
  queue_generated_page(*e.engine->shared, 8, "<p>gone</p>");  // a tab without a browser
  engine_tick(*e.engine);
  const auto loaded = e.backend.browser(id).loaded_urls;
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0], data_url_page("<p>x</p>"));
  std::lock_guard lock(e.view(3)->pending_mutex);
  EXPECT_EQ(e.view(3)->pending_address, loaded[0]);
  EXPECT_TRUE(e.engine->shared->deferred_loads.empty());
}

TEST(DownloadHandoff, CookiesBoundToTheirHostOrNoneOnceTheVisitIsOver) {
  StartedEngine e;
  const int id = e.open(5, "https://shop.example.test/item");
  e.backend.set_cookies("https://files.example.test/", {{"a", "1", "files.example.test"},
                                                        {"s", "2", "files.example.test", "/", true, true},
                                                        {"c", "3", "files.example.test"}});
  (void)id;
  download_url_from_tab(*e.engine, 5, "https://files.example.test/get.zip");
  download_url_from_tab(*e.engine, 5, "https://nocookies.test/b.bin");
  download_url_from_tab(*e.engine, 77, "https://files.example.test/x");  // no browser: nothing
  engine_tick(*e.engine);                                                // both visits answer
  auto handed = e.events_of<DownloadHandoff>();
  // Without cookies the visitor is only let go: that visit is over all the
  // same, so its download does not wait either.
  ASSERT_EQ(handed.size(), 2u);
  std::sort(handed.begin(), handed.end(), [](auto& x, auto& y) { return x.address < y.address; });
  const DownloadHandoff& first = handed[0];
  EXPECT_EQ(first.tab, 5u);
  EXPECT_EQ(first.address, "https://files.example.test/get.zip");
  // Another origin of the same site: its cookies go, the Referer is the origin only.
  EXPECT_EQ(first.referrer, "https://shop.example.test/");
  EXPECT_EQ(first.cookies, "a=1; s=2; c=3");
  EXPECT_EQ(first.cookie_host, "files.example.test");
  EXPECT_EQ(first.user_agent, kEngineUserAgent);
  EXPECT_EQ(first.suggested_name, std::nullopt);
  const DownloadHandoff& second = handed[1];
  EXPECT_EQ(second.address, "https://nocookies.test/b.bin");
  EXPECT_EQ(second.cookies, std::nullopt);
  EXPECT_EQ(second.cookie_host, std::nullopt);
  engine_tick(*e.engine);
  EXPECT_TRUE(e.events_of<DownloadHandoff>().empty()) << "each is handed on once";
}

// The document that asked decides, not the tab's page: a frame of another
// site, the tab sent on by another site, or an asker nobody can name gets
// none of the site's Strict or Lax cookies (a cookie naming none is Lax).
TEST(DownloadHandoff, CookiesFollowTheDocumentThatAskedNotTheTabsPage) {
  StartedEngine e;
  e.open(5, "https://shop.example.test/item");
  e.backend.set_cookies("https://files.example.test/", {{"a", "1", "files.example.test"}});
  const struct {
    std::string name;
    std::optional<DocumentRequest> requested;  // what Chromium said of the file's request
    bool sent;
  } cases[] = {
      {"the page's own link", DocumentRequest{"", "https://shop.example.test", true}, true},
      {"a frame of the site", DocumentRequest{"", "https://www.example.test", false}, true},
      {"the browser's own navigation of the tab", DocumentRequest{"", "", true}, true},
      {"a frame of another site", DocumentRequest{"", "https://other.test", false}, false},
      {"the tab sent on by another site", DocumentRequest{"", "http://other.test:8080", true}, false},
      {"a document that withheld its address", DocumentRequest{"", "null", true}, false},
      {"a frame nobody named", DocumentRequest{"", "", false}, false},
      {"never requested by the page", std::nullopt, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string file = "https://files.example.test/" + std::to_string(i) + ".bin";
    if (cases[i].requested) {
      std::lock_guard lock(e.view(5)->documents_mutex);
      e.view(5)->document_requests[file] = *cases[i].requested;
    }
    begin_download_handoff(e.engine->shared, *e.view(5), file, std::nullopt);
    engine_tick(*e.engine);
    auto handed = e.events_of<DownloadHandoff>();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].address, file);
    EXPECT_EQ(handed[0].cookies, cases[i].sent ? std::optional<std::string>("a=1") : std::nullopt);
  }
}

TEST(DownloadHandoff, WithoutACookieStoreItFollowsInTheNextFrameAndDevToolsDownloadsBelongToTheTab) {
  StartedEngine e(std::nullopt, true);
  e.open(6);
  PageView devtools(devtools_key(6));
  begin_download_handoff(e.engine->shared, devtools, "https://a.test/1", std::string("one.txt"));
  begin_download_handoff(e.engine->shared, *e.view(6), "https://a.test/2", std::nullopt);
  engine_tick(*e.engine);
  auto events = e.events_of<DownloadHandoff>();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].address, "https://a.test/1");  // keys n and n + 1, in order
  EXPECT_EQ(events[0].tab, 6u);
  EXPECT_EQ(events[0].suggested_name, "one.txt");
  EXPECT_EQ(events[1].address, "https://a.test/2");
}

TEST(ExtensionPopup, OneAtATimeClosedOnesLeaveOnTheNextTick) {
  StartedEngine e;
  open_extension_popup(*e.engine, "chrome-extension://abc/one.html", 800, 600);
  const int first = e.id(kExtensionPopupKey);
  {
    auto view = e.view(kExtensionPopupKey);
    std::lock_guard lock(view->geometry_mutex);
    EXPECT_EQ(view->view_width, 800);
  }
  EXPECT_EQ(e.engine->browsers.at(kExtensionPopupKey).applied_width, 0);
  open_extension_popup(*e.engine, "chrome-extension://abc/two.html", 800, 600);
  const int second = e.id(kExtensionPopupKey);
  EXPECT_NE(first, second);
  EXPECT_EQ(e.backend.browser(first).close_requests, 1);
  EXPECT_TRUE(has_extension_popup(*e.engine));
  open_extension_popup(*e.engine, "not an address", 800, 600);  // closes, opens nothing
  EXPECT_FALSE(has_extension_popup(*e.engine));
  close_extension_popup(*e.engine);  // nothing to close

  open_extension_popup(*e.engine, "chrome-extension://abc/three.html", 800, 600);
  const int third = e.id(kExtensionPopupKey);
  const int page = e.open(1);
  e.backend.close_by_page(third);
  e.backend.close_by_page(page);
  e.backend.pump();
  engine_tick(*e.engine);
  EXPECT_FALSE(has_extension_popup(*e.engine));
  EXPECT_TRUE(e.engine->browsers.contains(1)) << "page tabs leave through forget_tab only";

  e.backend.fail_browser_creation();
  open_extension_popup(*e.engine, "chrome-extension://abc/four.html", 800, 600);
  EXPECT_FALSE(has_extension_popup(*e.engine));
  EXPECT_TRUE(e.events_of<PageCrashed>().empty()) << "a popup fails quietly";
}

TEST(PageBrowser, StartsHiddenUnlessActiveAndReportsAFailedCreation) {
  StartedEngine e;
  set_active_tab(*e.engine, 2);
  const int background = e.open(1);
  const int active = e.open(2);
  EXPECT_TRUE(e.backend.browser(background).hidden);
  EXPECT_FALSE(e.backend.browser(background).focused);
  EXPECT_FALSE(e.backend.browser(active).hidden);
  EXPECT_TRUE(e.backend.browser(active).focused);
  EXPECT_EQ(e.backend.browser(active).windowless_frame_rate, 60);
  EXPECT_EQ(e.backend.browser(active).windowless_rendering_enabled, 1);
  EXPECT_EQ(e.engine->browsers.at(2).applied_width, 1000);
  {
    std::lock_guard lock(e.view(1)->pending_mutex);
    EXPECT_EQ(e.view(1)->pending_address, std::nullopt);
  }
  create_page_browser(*e.engine, 3, *base::parse_url("data:text/html,x"), true);
  {
    std::lock_guard lock(e.view(3)->pending_mutex);
    EXPECT_EQ(e.view(3)->pending_address, "data:text/html,x");
  }
  e.events();
  e.backend.fail_browser_creation();
  create_page_browser(*e.engine, 4, *base::parse_url("https://example.test/"), false);
  EXPECT_FALSE(e.engine->browsers.contains(4));
  EXPECT_EQ(e.events_of<PageCrashed>(), std::vector<PageCrashed>{PageCrashed{4}});
}

}  // namespace
}  // namespace kelvarin::engine
