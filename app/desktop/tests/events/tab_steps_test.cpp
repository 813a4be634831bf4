// Back and Forward through what a tab showed, viewers included: a viewer
// opened by its address with no page engine behind it, and a document a
// web page opened in the viewer on the scripted engine.
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/tabs/tab_list.h"
#include "events/page_events.h"
#include "scripted_engine_window.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::without_engine;

std::string active_address(const BrowserApp& app) { return tabs::active_tab(app.profile.tabs).address; }

TEST(TabSteps, BackAndForwardLeaveAndReturnToAViewerOpenedByAddress) {
  for (const char* viewer : {"pdf", "player"}) {
    TestProfile profile;
    auto app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
    const std::string shown = search::viewer_address(viewer, "https://docs.test/a.pdf");
    ASSERT_EQ(active_address(*app), tabs::kHomeAddress);
    dispatch_command(*app, command::Navigate{shown});
    ASSERT_EQ(active_address(*app), shown);
    dispatch_command(*app, command::GoBack{});
    EXPECT_EQ(active_address(*app), tabs::kHomeAddress) << viewer;
    EXPECT_TRUE(app->ui.address_text.empty());  // the field follows the tab
    dispatch_command(*app, command::GoForward{});
    EXPECT_EQ(active_address(*app), shown) << viewer;
    EXPECT_EQ(app->ui.address_text, "https://docs.test/a.pdf");
    // Nothing further either way stays put.
    dispatch_command(*app, command::GoForward{});
    EXPECT_EQ(active_address(*app), shown);
    dispatch_command(*app, command::GoBack{});
    dispatch_command(*app, command::GoBack{});
    EXPECT_EQ(active_address(*app), tabs::kHomeAddress);
  }
}

TEST(TabSteps, BackFromADocumentAPageOpenedShowsThatPageAgainWithoutReloadingIt) {
  testing_support::ScriptedEngineWindow w;
  ASSERT_TRUE(w.app->engine);
  auto [tab, id] = w.page("https://news.test/");
  w.backend.load(id, "https://news.test/", "News");
  w.window.frame(*w.app);
  DeferredEventLists lists;
  apply_engine_events(*w.app, {engine::OpenInPdfViewer{tab, "https://news.test/report.pdf"}}, lists, Clock::now());
  work_off_deferred_events(*w.app, lists, Clock::now());
  const std::string shown = search::viewer_address("pdf", "https://news.test/report.pdf");
  ASSERT_EQ(active_address(*w.app), shown);

  const std::size_t calls = w.backend.calls().size();
  dispatch_command(*w.app, command::GoBack{});
  EXPECT_EQ(active_address(*w.app), "https://news.test/");
  for (std::size_t i = calls; i < w.backend.calls().size(); ++i)
    EXPECT_TRUE(w.backend.calls()[i].find("load_url") == std::string::npos &&
                w.backend.calls()[i].find("create_browser_sync") == std::string::npos)
        << w.backend.calls()[i];
  dispatch_command(*w.app, command::GoForward{});
  EXPECT_EQ(active_address(*w.app), shown);
}

std::string active_title(const BrowserApp& app) { return tabs::active_tab(app.profile.tabs).title; }

TEST(TabSteps, EachStepShowsItsOwnTitleAndALinkFollowedAfterComingBackDropsTheViewerAhead) {
  testing_support::ScriptedEngineWindow w;
  ASSERT_TRUE(w.app->engine);
  auto [tab, id] = w.page("https://news.test/");
  w.backend.load(id, "https://news.test/", "News");
  w.window.frame(*w.app);
  ASSERT_EQ(active_title(*w.app), "News");
  DeferredEventLists lists;
  apply_engine_events(*w.app, {engine::OpenInPdfViewer{tab, "https://news.test/report.pdf"}}, lists, Clock::now());
  work_off_deferred_events(*w.app, lists, Clock::now());
  const std::string shown = search::viewer_address("pdf", "https://news.test/report.pdf");
  ASSERT_EQ(active_title(*w.app), "PDF: report.pdf");

  // Back to the page the document came from, under that page's title, and
  // Forward to the viewer under its own.
  dispatch_command(*w.app, command::GoBack{});
  EXPECT_EQ(active_address(*w.app), "https://news.test/");
  EXPECT_EQ(active_title(*w.app), "News");
  dispatch_command(*w.app, command::GoForward{});
  EXPECT_EQ(active_address(*w.app), shown);
  EXPECT_EQ(active_title(*w.app), "PDF: report.pdf");
  dispatch_command(*w.app, command::GoBack{});
  ASSERT_EQ(active_title(*w.app), "News");

  // A link on the page: the viewer is no longer a step ahead.
  w.backend.load(id, "https://news.test/story", "Story");
  w.window.frame(*w.app);
  ASSERT_EQ(active_address(*w.app), "https://news.test/story");
  EXPECT_EQ(active_title(*w.app), "Story");
  dispatch_command(*w.app, command::GoForward{});
  EXPECT_EQ(active_address(*w.app), "https://news.test/story");
  EXPECT_EQ(active_title(*w.app), "Story");
}

}  // namespace
}  // namespace kelvarin::app
