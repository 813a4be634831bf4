/*
 * Checks frame steps on hand-made app state. Most tests build a BrowserApp without an engine, open
 * tabs, write window and page fields directly, then call one step or draw a frame and read back
 * what it left. Steps derive the ui fields from the page, window and tab state, so a test that
 * changes the state has to run the step again before it looks at the ui. Progress, DevTools layout
 * and popup placement are plain functions checked against tables of numbers. The restart tests
 * also follow the hand-over from a requested restart to the started program.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "app_test_support.h"
#include "frame/frame_steps.h"
#include "lifecycle/restart.h"
#include "events/page_events.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/foundation/textures.h"
#include "common/ui_names.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

TEST(LoadProgress, CreepsBeforeAndAfterTheCommitAndIsFullBriefly) {
  const TimePoint c = Clock::now();
  auto at = [&](double s) { return c + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  const struct {
    LoadProgress p;
    double now;
    std::optional<double> value;
  } cases[] = {
      {{at(1), std::nullopt, std::nullopt}, 1.1, 0.08 + (1 - std::exp(-0.02)) * 0.34},
      {{at(1), std::nullopt, std::nullopt}, 6.0, 0.08 + (1 - std::exp(-1.0)) * 0.34},
      {{at(1), at(9), std::nullopt}, 9.0, 0.45},  // back to the second stage's start
      {{at(1), at(2), at(3)}, 3.44, 1.0},
      {{at(1), at(2), at(3)}, 3.45, std::nullopt},
      {{std::nullopt, std::nullopt, at(3)}, 3.2, 1.0},
      {{}, 5.0, std::nullopt},
      {{at(4), std::nullopt, std::nullopt}, 2.0, 0.08},  // a clock behind the start
  };
  for (const auto& k : cases) {
    auto v = load_progress_value(k.p, c, at(k.now));
    // Asserted rather than expected, because the next line dereferences the expected value
    // whenever the actual one exists.
    ASSERT_EQ(v.has_value(), k.value.has_value()) << k.now;
    if (v) { EXPECT_NEAR(*v, *k.value, 1e-5) << k.now; }
  }
}

// The app is declared last so that it is destroyed first, while the window and the profile folder
// it was built on still exist.
struct Frames {
  TestProfile profile;
  TestWindow window;
  std::unique_ptr<BrowserApp> app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
  ImTextureID texture(std::string_view name) {
    // Two by two pixels of four bytes each, all opaque white. The content does not matter, since
    // the tests compare only texture ids.
    const std::vector<std::uint8_t> px(16, 255);
    return ui::texture_store().create(name, 2, 2, px, ui::PixelFormat::Rgba);
  }
};

// Opening a tab makes it active, so A is in the background when the step runs. The step drops A's
// page texture, the icon of 4242, which is no open tab's id, and the context menu that belonged to
// A. B's icon stays because its tab is open.
TEST(TabTextures, OnlyTheActiveTabKeepsItsPageTextureAndClosedTabsLoseFavicons) {
  Frames f;
  const std::uint64_t a = f.app->profile.tabs.active;
  ASSERT_TRUE(tabs::open_tab(f.app->profile.tabs, "https://b.test/"));
  const std::uint64_t b = f.app->profile.tabs.active;
  const ImTextureID page_a = f.texture("page-a"), page_b = f.texture("page-b"), icon_b = f.texture("icon-b");
  f.app->window.page_textures = {{a, page_a}, {b, page_b}};
  f.app->window.favicons = {{b, icon_b}, {4242, f.texture("icon-gone")}};
  f.app->page.context_menu = PageContextMenu{std::nullopt, "", std::nullopt, "", a, 0, 0, false};
  tab_textures_and_progress(*f.app, Clock::now());
  EXPECT_EQ(f.app->window.page_textures, (std::map<std::uint64_t, ImTextureID>{{b, page_b}}));
  // Dropped textures are queued here, not destroyed, so the live count falls by two only when the
  // next frame runs.
  EXPECT_EQ(f.app->window.textures_to_free.size(), 2u);  // A's page and the closed tab's icon
  EXPECT_EQ(f.app->window.favicons.size(), 1u);
  EXPECT_FALSE(f.app->page.context_menu);
  // The released textures go at the start of the next frame.
  const std::size_t live = ui::texture_store().live_count();
  f.window.frame(*f.app);
  EXPECT_EQ(ui::texture_store().live_count(), live - 2);
}

// Whether the last rendered frame drew the texture anywhere.
bool drawn(ImTextureID texture) {
  // Dear ImGui has no draw data until a frame has been rendered, so the pointer may be null and
  // the loop condition tests it first.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; data && i < data->CmdListsCount; ++i)
    for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer)
      if (cmd.TextureId == texture) return true;
  return false;
}

TEST(TabTextures, TheStripDrawsTheFaviconIdsRebuiltFromOpenTabs) {
  Frames f;
  const std::uint64_t a = f.app->profile.tabs.active;
  ASSERT_TRUE(tabs::open_tab(f.app->profile.tabs, "https://b.test/"));
  const std::uint64_t b = f.app->profile.tabs.active;
  const ImTextureID icon_a = f.texture("icon-a"), icon_b = f.texture("icon-b");
  // The entry for 4242 has no open tab, so the rebuilt ids must leave it out although its texture
  // exists.
  f.app->window.favicons = {{b, icon_b}, {a, icon_a}, {4242, f.texture("icon-gone")}};
  f.window.frame(*f.app);
  EXPECT_EQ(f.app->ui.favicon_ids, (std::map<std::uint64_t, ImTextureID>{{a, icon_a}, {b, icon_b}}));
  EXPECT_TRUE(drawn(icon_a));
  EXPECT_TRUE(drawn(icon_b));

  // A closed tab's icon is neither named nor drawn from the next frame on.
  dispatch_command(*f.app, command::CloseTab{b});
  f.window.frame(*f.app);
  EXPECT_EQ(f.app->ui.favicon_ids, (std::map<std::uint64_t, ImTextureID>{{a, icon_a}}));
  EXPECT_FALSE(drawn(icon_b));
  EXPECT_TRUE(drawn(icon_a));
}

// A notice goes once the frame's time reaches notice_until, and text and time are cleared
// together. Without a time it stays, even through a frame one hour ahead.
TEST(Notice, ExpiresAtItsTimeAndStaysWithoutOne) {
  Frames f;
  f.app->window.notice = "Downloading a.bin";
  f.app->window.notice_until = Clock::now() + 6s;
  f.window.frame(*f.app);
  EXPECT_EQ(f.app->window.notice, "Downloading a.bin");
  // The hook moves only the time this frame sees, so six seconds pass without a sleep.
  f.window.frame(*f.app, [](FrameContext& c) { c.now += 6s; });
  EXPECT_TRUE(f.app->window.notice.empty());
  EXPECT_FALSE(f.app->window.notice_until);
  f.app->window.notice = "stays";
  f.window.frame(*f.app, [](FrameContext& c) { c.now += 1h; });
  EXPECT_EQ(f.app->window.notice, "stays");
}

// Both prompts are chosen for the active tab alone. With B active, the selection made in the home
// tab gives no bubble, yet it must stay stored, because the second pick offers it once home is
// active again.
TEST(Prompts, SelectionAndBlockedPopupFollowTheActiveTab) {
  Frames f;
  const std::uint64_t home = f.app->profile.tabs.active;
  ASSERT_TRUE(tabs::open_tab(f.app->profile.tabs, "https://b.test/page"));
  const std::uint64_t b = f.app->profile.tabs.active;
  // The selection carries the address it was made on, so the home tab is given the same one; a
  // differing address would count as a new page.
  f.app->profile.tabs.tabs.front().address = "about:blank";
  f.app->page.text_selection = TextSelection{"words", home, 3, 4, "about:blank"};
  f.app->page.blocked_popups = {{b, "https://ads.test/1"}, {home, "https://ads.test/2"}};
  pick_selection_and_popup_prompts(*f.app);
  EXPECT_FALSE(f.app->ui.ask_selection);
  ASSERT_TRUE(f.app->ui.prompts.blocked_popup_view);
  EXPECT_EQ(f.app->ui.prompts.blocked_popup_view->site, "https://b.test");
  f.app->profile.tabs.active = home;
  pick_selection_and_popup_prompts(*f.app);
  ASSERT_TRUE(f.app->ui.ask_selection);
  EXPECT_EQ(f.app->ui.ask_selection->text, "words");
  EXPECT_EQ(f.app->ui.prompts.blocked_popup_view->site, "");
  EXPECT_EQ(f.app->ui.prompts.blocked_popup_view->address, "https://ads.test/2");
}

// The bubble asks about text the user can still see: it goes with the
// selection, with a new page in the tab (by address or by reload) and with
// the tab.
TEST(Prompts, TheAskBubbleGoesWithItsSelectionPageOrTab) {
  const struct {
    const char* what;
    std::function<void(Frames&, std::uint64_t)> step;
  } cases[] = {
      {"selection cleared",
       [](Frames& f, std::uint64_t t) {
         DeferredEventLists lists;
         apply_engine_events(*f.app, {engine::TextSelected{t, "", 0, 0}}, lists, Clock::now());
       }},
      {"page navigated",
       [](Frames& f, std::uint64_t t) {
         DeferredEventLists lists;
         apply_engine_events(*f.app, {engine::AddressChanged{t, "https://b.test/next"}}, lists, Clock::now());
       }},
      {"page reloaded",
       [](Frames& f, std::uint64_t t) {
         // A reload leaves the address unchanged, so comparing addresses cannot reveal it; the
         // start of loading has to end the selection itself.
         DeferredEventLists lists;
         apply_engine_events(*f.app, {engine::LoadingStarted{t, false}}, lists, Clock::now());
       }},
      {"tab closed", [](Frames& f, std::uint64_t t) { dispatch_command(*f.app, command::CloseTab{t}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Frames f;
    ASSERT_TRUE(tabs::open_tab(f.app->profile.tabs, "https://b.test/page"));
    const std::uint64_t b = f.app->profile.tabs.active;
    DeferredEventLists lists;
    apply_engine_events(*f.app, {engine::TextSelected{b, "old words", 40, 50}}, lists, Clock::now());
    pick_selection_and_popup_prompts(*f.app);
    ASSERT_TRUE(f.app->ui.ask_selection);
    c.step(f, b);
    // The bubble is worked out anew by this step, so it has to run after the change. The stored
    // selection must be gone too, or a later pick could bring the bubble back.
    pick_selection_and_popup_prompts(*f.app);
    EXPECT_FALSE(f.app->ui.ask_selection);
    EXPECT_FALSE(f.app->page.text_selection);
  }
}

TEST(Prompts, TheirCommandsWorkOnTheActiveTabsEntries) {
  Frames f;
  const std::uint64_t home = f.app->profile.tabs.active;
  // The first entry belongs to another tab, so a command that simply took the front of the list
  // would fail here. Dismiss removes the home tab's first popup, open then uses up its second, and
  // the entry for 4242 is left alone.
  f.app->page.blocked_popups = {
      {4242, "https://ads.test/other-tab"}, {home, "https://ads.test/1"}, {home, "https://ads.test/2"}};
  dispatch_command(*f.app, command::DismissBlockedPopup{});
  dispatch_command(*f.app, command::OpenBlockedPopup{});
  ASSERT_EQ(f.app->page.blocked_popups.size(), 1u);
  EXPECT_EQ(f.app->page.blocked_popups[0].tab, 4242u);
  EXPECT_EQ(tabs::active_tab(f.app->profile.tabs).address, "https://ads.test/2");
  f.app->page.text_selection = TextSelection{"x", home, 0, 0, tabs::active_tab(f.app->profile.tabs).address};
  f.app->page.warnings[home] = PageWarning{"w", {}, home, shield::WarningLevel::Warning, false};
  dispatch_command(*f.app, command::DismissAskBubble{});
  dispatch_command(*f.app, command::DismissContentWarning{home});
  EXPECT_FALSE(f.app->page.text_selection);
  EXPECT_FALSE(f.app->page.warnings.contains(home));
}

// Docked DevTools takes 42 percent of the side it shares: at the bottom of 700 that is 294,
// leaving the page 406; at the right of 1000 it is 420, leaving 580. It keeps at least 320 in
// width and 150 in height, so in a 400 wide area the 168 it would get becomes 320. Dock values 0,
// 1 and 2 mean bottom, left and right; with 3 the page keeps the whole area.
TEST(PageLayout, DevToolsTakesItsShareWithinItsLimits) {
  const struct {
    PageRect area;
    std::uint8_t dock;
    PageRect page;
    std::optional<PageRect> devtools;
  } cases[] = {
      {{0, 0, 1000, 700}, 0, {0, 0, 1000, 406}, PageRect{0, 406, 1000, 700}},
      {{0, 0, 1000, 700}, 2, {0, 0, 580, 700}, PageRect{580, 0, 1000, 700}},
      {{0, 0, 400, 200}, 1, {320, 0, 400, 200}, PageRect{0, 0, 320, 200}},
      {{0, 0, 400, 200}, 0, {0, 0, 400, 50}, PageRect{0, 50, 400, 200}},
      {{0, 0, 200, 100}, 1, {320, 0, 200, 100}, PageRect{0, 0, 320, 100}},  // too narrow: the page has none
      {{10, 20, 1010, 720}, 3, {10, 20, 1010, 720}, std::nullopt},
  };
  for (const auto& c : cases) {
    const PageLayout l = page_layout(c.area, true, c.dock);
    EXPECT_NEAR(l.page.left, c.page.left, 1e-3);
    EXPECT_NEAR(l.page.right, c.page.right, 1e-3);
    EXPECT_NEAR(l.page.bottom, c.page.bottom, 1e-3);
    ASSERT_EQ(l.devtools.has_value(), c.devtools.has_value());
    if (l.devtools) {
      EXPECT_NEAR(l.devtools->left, c.devtools->left, 1e-3);
      EXPECT_NEAR(l.devtools->top, c.devtools->top, 1e-3);
      EXPECT_NEAR(l.devtools->right, c.devtools->right, 1e-3);
    }
  }
  // Closed DevTools takes no room, whatever the dock value.
  EXPECT_FALSE(page_layout({0, 0, 1000, 700}, false, 1).devtools);
  // The floating window is 70 percent of the area, capped at 1100 by 720: 1000 by 700 gives 700 by
  // 490, while 2000 by 1200 would give 1400 by 840 and meets both caps.
  const ImVec2 small = floating_devtools_size({0, 0, 1000, 700}), big = floating_devtools_size({0, 0, 2000, 1200});
  EXPECT_NEAR(small.x, 700, 1e-3);
  EXPECT_NEAR(small.y, 490, 1e-3);
  EXPECT_EQ(big.x, 1100);
  EXPECT_EQ(big.y, 720);
}

// The popup is centred under its button: the middle of 500 to 532 is 516, less half of 400 is 316.
// It stays 8 from either window edge, so 716 is pulled back to 1000 - 400 - 8 = 592, and -180 is
// raised to 8. Its top is 8 below the button's bottom, 40 + 8 = 48.
TEST(ExtensionPopup, SitsUnderItsButtonInsideTheWindow) {
  const float size[2] = {400, 300};
  EXPECT_EQ(extension_popup_position(size, {900, 10, 932, 40}, 1000).x, 592);
  EXPECT_EQ(extension_popup_position(size, {4, 10, 36, 40}, 1000).x, 8);
  EXPECT_EQ(extension_popup_position(size, {500, 10, 532, 40}, 1000).x, 316);
  EXPECT_EQ(extension_popup_position(size, {500, 10, 532, 40}, 1000).y, 48);
}

// The program is missing, so the window must not close. The request is cleared as well, so later
// frames do not try again, and the status ends with the reason.
TEST(Restart, AStartThatFailsKeepsTheWindowOpenAndSaysSo) {
  Frames f;
  f.app->window.restart_program = f.profile.dir.path() / "no-such-program";
  f.app->window.restart_requested = true;
  bool closed = false;
  f.window.frame(*f.app, [&](FrameContext& c) { c.request_close = [&] { closed = true; }; });
  EXPECT_FALSE(closed);
  EXPECT_FALSE(f.app->window.close_requested);
  EXPECT_FALSE(f.app->window.restart_requested);
  ASSERT_TRUE(f.app->profile.status);
  EXPECT_TRUE(f.app->profile.status->starts_with("Kelvarin could not restart: ")) << *f.app->profile.status;
}

TEST(Restart, StartsTheProgramInItsOwnSessionOnlyOnceTheProfileIsLetGo) {
  Frames f;
  // A stand-in program that writes what it was given and its session.
  const auto script = f.profile.dir.path() / "fake-kelvarin";
  const auto out = f.profile.dir.path() / "started.txt";
  {
    // The stream sits in its own block so the file is closed before it is run; Linux refuses to
    // execute a file that is still open for writing. The script writes to a temporary name and
    // renames it at the end, so once started.txt exists it holds both lines.
    std::ofstream s(script);
    s << "#!/bin/sh\necho \"$@\" > " << out.string() << ".tmp\nps -o sid= -p $$ >> " << out.string() << ".tmp\nmv "
      << out.string() << ".tmp " << out.string() << "\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  f.app->window.restart_program = script;
  f.app->window.restart_requested = true;
  bool closed = false;
  f.window.frame(*f.app, [&](FrameContext& c) { c.request_close = [&] { closed = true; }; });
  EXPECT_TRUE(closed);
  // Nothing is started while this window still holds the profile.
  ASSERT_TRUE(f.app->window.restart_launch);
  EXPECT_EQ(f.app->window.restart_launch->program, script);
  // The frame only records what to launch. close_app lets go of the profile, starts the program
  // and empties the pointer it is given.
  ASSERT_TRUE(close_app(f.app));
  EXPECT_FALSE(f.app);
  // The lock is free for the started program.
  EXPECT_TRUE(f.profile.open().lock);
  // The program runs on its own, so its file is awaited for up to 300 * 10 ms, about three
  // seconds.
  for (int i = 0; i < 300 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(out);
  std::string args, sid;
  std::getline(in, args);
  std::getline(in, sid);
  EXPECT_EQ(args, "--profile Default --restarted");
  // A different session id shows that the program was detached from this process's session. ps may
  // pad the number with spaces, which stol skips.
  EXPECT_NE(std::stol(sid), static_cast<long>(getsid(0)));
}

}  // namespace
}  // namespace kelvarin::app
