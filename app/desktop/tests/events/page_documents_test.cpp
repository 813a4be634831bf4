// Which page document an event speaks for: a page keeps reporting until the
// next site commits, and what it said must not land on that next site, in
// the same frame or after the event loop.
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "kelvarin/tabs/tab_list.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::without_engine;

struct Documents {
  TestProfile profile;
  std::unique_ptr<BrowserApp> app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
  std::uint64_t tab = 0;

  Documents() {
    EXPECT_TRUE(tabs::open_tab(app->profile.tabs, "https://forger.test/"));
    tab = app->profile.tabs.active;
    app->notice.clear();  // the engine's failed start, without a real one
  }
  // One frame's events in queue order, then what they left for after the loop.
  void frame(std::vector<engine::EngineEvent> events) {
    DeferredEventLists lists;
    apply_engine_events(*app, std::move(events), lists, Clock::now());
    work_off_deferred_events(*app, lists, Clock::now());
  }
  // The tab goes to the next site: its address, then the commit of document `serial`.
  std::vector<engine::EngineEvent> next_site(std::uint64_t serial) {
    return {engine::LoadingStarted{tab, false}, engine::AddressChanged{tab, "https://victim.test/"},
            engine::LoadingStarted{tab, true, serial}};
  }
  // Everything a page's reports can leave, from document `serial`.
  std::vector<engine::EngineEvent> reports(std::uint64_t serial) {
    return {engine::PageDangerFound{tab, "Dangerous page", {"scam"}, shield::WarningLevel::Danger, serial},
            engine::PasswordSubmitted{tab, "ann", engine::SecretText("stolen"), serial},
            engine::PasswordFormSeen{tab, true, serial},
            engine::TextSelected{tab, "words", 1, 2, serial},
            engine::PopupBlocked{tab, "https://ads.test/", serial},
            engine::BlockNotice{"ads.test", "pop-up", tab, serial}};
  }
  void expect_nothing_left() {
    EXPECT_FALSE(app->page_warnings.contains(tab));
    EXPECT_FALSE(app->save_offer);
    EXPECT_FALSE(app->password_forms.contains(tab));
    EXPECT_FALSE(app->text_selection);
    EXPECT_TRUE(app->blocked_popups.empty());
    EXPECT_EQ(app->notice, "");
  }
};

std::vector<engine::EngineEvent> operator+(std::vector<engine::EngineEvent> a, std::vector<engine::EngineEvent> b) {
  for (auto& e : b) a.push_back(std::move(e));
  return a;
}

TEST(PageDocuments, ReportsOfAnOlderDocumentAreDroppedWhereverTheyLand) {
  const struct {
    const char* name;
    std::function<void(Documents&)> run;
  } cases[] = {
      // Sent while the forger showed, handled in the frame of the commit:
      // the warning set before the commit goes with it, the rest after the
      // loop is for a page gone.
      {"before the commit in the same frame",
       [](Documents& d) {
         d.frame({engine::LoadingStarted{d.tab, true, 10}});
         std::vector<engine::EngineEvent> events = d.reports(10);
         events.pop_back();  // a notice shown while its page did is not taken back
         d.frame(std::move(events) + d.next_site(11));
       }},
      {"after the commit in the same frame",
       [](Documents& d) {
         d.frame({engine::LoadingStarted{d.tab, true, 10}});
         d.frame(d.next_site(11) + d.reports(10));
       }},
      {"in a later frame",
       [](Documents& d) {
         d.frame({engine::LoadingStarted{d.tab, true, 10}});
         d.frame(d.next_site(11));
         d.frame(d.reports(10));
       }},
      // A report of a document newer than any commit heard of makes it the
      // current one: the one before it is older all the same.
      {"older than a document that reported",
       [](Documents& d) {
         d.frame({engine::LoadingStarted{d.tab, true, 10}, engine::AddressChanged{d.tab, "https://victim.test/"},
                  engine::PasswordFormSeen{d.tab, false, 12}});
         d.frame(d.reports(11));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Documents d;
    c.run(d);
    d.expect_nothing_left();
  }
}

TEST(PageDocuments, ReportsOfTheCurrentDocumentAreApplied) {
  Documents d;
  d.frame({engine::LoadingStarted{d.tab, true, 10}});
  d.frame(d.next_site(11) + d.reports(11));
  ASSERT_TRUE(d.app->page_warnings.contains(d.tab));
  EXPECT_EQ(d.app->page_warnings.at(d.tab).text, "Dangerous page");
  ASSERT_TRUE(d.app->save_offer);
  EXPECT_EQ(d.app->save_offer->site, "https://victim.test");
  EXPECT_EQ(d.app->password_forms.at(d.tab), "https://victim.test");
  ASSERT_TRUE(d.app->text_selection);
  EXPECT_EQ(d.app->blocked_popups.size(), 1u);
  EXPECT_EQ(d.app->notice, "Blocked an ad pop-up from ads.test");

  // What the document left goes when the next one commits.
  d.frame(d.next_site(12));
  EXPECT_FALSE(d.app->page_warnings.contains(d.tab));
  EXPECT_TRUE(d.app->blocked_popups.empty());
  // A tab heard of only through its page's reports takes them as they come.
  EXPECT_TRUE(tabs::open_tab(d.app->profile.tabs, "https://other.test/"));
  const std::uint64_t other = d.app->profile.tabs.active;
  d.frame({engine::PageDangerFound{other, "Risky", {}, shield::WarningLevel::Warning, 20}});
  EXPECT_TRUE(d.app->page_warnings.contains(other));
}

}  // namespace
}  // namespace kelvarin::app
