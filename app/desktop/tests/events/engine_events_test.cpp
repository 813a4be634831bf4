/*
 * Checks what the reports of a page engine do to the app's state, with no engine running behind
 * them. Applying events changes tabs, load progress, warnings, icons and notices at once, but puts
 * work such as opening tabs and viewers on deferred lists. A second call then works those lists
 * off, so a test that looks for the new tabs has to make both calls in that order. The later tests
 * fill the lists by hand to check the follow-up work alone. Time is a plain value that the tests
 * move themselves.
 */
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "kelvarin/core/profile_database.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/foundation/textures.h"
#include "common/ui_names.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::without_engine;

struct Events {
  // The profile has to be declared before the app, whose initializer opens it; it is also
  // destroyed after the app.
  TestProfile profile;
  std::unique_ptr<BrowserApp> app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
  DeferredEventLists lists;
  TimePoint now = Clock::now();

  std::uint64_t open(std::string address) {
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. A newly opened tab becomes the active one, which is how its id is found.
    EXPECT_TRUE(tabs::open_tab(app->profile.tabs, address));
    return app->profile.tabs.active;
  }
  core::Tab& tab(std::uint64_t id) {
    for (core::Tab& t : app->profile.tabs.tabs)
      if (t.id == id) return t;
    // An unknown id throws, which GoogleTest reports as a failure of the running test.
    throw std::runtime_error("no tab");
  }
  void apply(std::vector<engine::EngineEvent> events) { apply_engine_events(*app, std::move(events), lists, now); }
  std::size_t visits(const std::string& address) {
    // The search may also return addresses that merely contain the text, so only exact matches are
    // counted. A failed search counts as 0 visits.
    auto rows = core::search_history(app->profile.database, address);
    std::size_t n = 0;
    if (rows)
      for (const auto& r : *rows) n += r.url == address;
    return n;
  }
};

TEST(EngineEvents, AddressChangesKeepViewerAndMatchingSourceAddresses) {
  // A source view stays when the reported address is the one it shows, with a trailing slash
  // making no difference; for another page it gives way. The PDF viewer keeps its own address,
  // whose src is the percent-encoded form of the reported one. An ordinary tab just takes the new
  // address.
  const struct {
    std::string tab_address;
    std::string reported;
    std::string kept;
  } cases[] = {
      {"view-source:https://a.test/page/", "https://a.test/page", "view-source:https://a.test/page/"},
      {"view-source:https://a.test/page/", "https://a.test/other", "https://a.test/other"},
      {"kelvarin://pdf?src=https%3A%2F%2Fa.test%2Fdoc.pdf", "https://a.test/doc.pdf",
       "kelvarin://pdf?src=https%3A%2F%2Fa.test%2Fdoc.pdf"},
      {"https://a.test/", "https://b.test/", "https://b.test/"},
  };
  for (const auto& c : cases) {
    Events e;
    const std::uint64_t id = e.open(c.tab_address);
    e.apply({engine::AddressChanged{id, c.reported}});
    EXPECT_EQ(e.tab(id).address, c.kept) << c.tab_address << " <- " << c.reported;
  }
}

TEST(EngineEvents, TitlesGoToTabsPopupWindowsAndTheHistoryQueue) {
  Events e;
  const std::uint64_t web = e.open("https://a.test/");
  const std::uint64_t pdf = e.open("kelvarin://pdf?src=x");
  e.tab(pdf).title = "PDF: x";
  // Pop-up windows share the id field of the events with tabs, so the window is stored under the
  // key that its title event will carry.
  const std::uint64_t popup = engine::popup_window_key(1);
  e.app->page.popup_windows.push_back(
      PopupWindow{std::nullopt, "https://a.test/pop", {}, popup, 300, 200, false, false, "https://a.test/pop"});
  // The last id belongs to no tab and no pop-up window, and its title has to be dropped quietly.
  e.apply({engine::TitleChanged{web, "Web"}, engine::TitleChanged{pdf, "Inner"}, engine::TitleChanged{popup, "Pop"},
           engine::TitleChanged{987654, "Gone"}});
  EXPECT_EQ(e.tab(web).title, "Web");
  EXPECT_EQ(e.tab(pdf).title, "PDF: x");
  EXPECT_EQ(e.app->page.popup_windows[0].title, "Pop");
  // Only the web page's title is queued for the history, not the viewer's or the pop-up's. The
  // entry is keyed by tab and keeps the address along with the title.
  ASSERT_EQ(e.app->navigation.queued_history_titles.size(), 1u);
  EXPECT_EQ(e.app->navigation.queued_history_titles.at(web),
            (std::pair<std::string, std::string>{"https://a.test/", "Web"}));
}

// The history keeps no entry for the games page or a source view, so their
// titles are no error: the tab takes the title and no message follows.
TEST(EngineEvents, TitlesOfPagesTheHistoryDoesNotKeepRaiseNoMessage) {
  Events e;
  const std::uint64_t games = e.open("kelvarin://games");
  const std::uint64_t source = e.open("view-source:https://a.test/");
  e.app->profile.status.reset();  // the missing engine's own sentence
  e.apply({engine::TitleChanged{games, "Kelvarin Games"}, engine::TitleChanged{source, "a.test"}});
  // Titles are only queued while events are applied, so an error from writing them could show in
  // the status line only after this flush.
  flush_history_titles(*e.app);
  EXPECT_EQ(e.tab(games).title, "Kelvarin Games");
  EXPECT_EQ(e.tab(source).title, "a.test");
  EXPECT_FALSE(e.app->profile.status) << *e.app->profile.status;
}

TEST(EngineEvents, FinishedLoadsRecordVisitsOfWebPagesOnly) {
  Events e;
  const std::uint64_t web = e.open("http://127.0.0.1:9/page");
  const std::uint64_t unreachable = e.open("http://127.0.0.1:9/down");
  const std::uint64_t home = e.open("kelvarin://home");
  e.tab(web).title = "A page";
  // This title is what sets the failed load apart from the good one, as both report the same
  // finished event. The apostrophe is the typographic U+2019, not the ASCII one.
  e.tab(unreachable).title = "This site can\u2019t be reached";
  e.apply({engine::LoadingFinished{web}, engine::LoadingFinished{unreachable}, engine::LoadingFinished{home}});
  EXPECT_EQ(e.visits("http://127.0.0.1:9/page"), 1u);
  EXPECT_EQ(e.visits("http://127.0.0.1:9/down"), 0u);
  // The home page is not a web page, but its load progress is still marked finished.
  EXPECT_TRUE(e.app->navigation.load_progress.at(home).finished);
}

TEST(EngineEvents, LoadProgressStartsCommitsFinishesAndIsForgotten) {
  Events e;
  const std::uint64_t id = e.open("https://a.test/");
  // The warning is put in by hand to show that a new load in the tab removes it.
  e.app->page.warnings[id] = PageWarning{"Risky", {}, id, shield::WarningLevel::Danger, false};
  e.apply({engine::LoadingStarted{id, false}});
  EXPECT_FALSE(e.app->page.warnings.contains(id));
  const TimePoint started = *e.app->navigation.load_progress.at(id).started;
  e.now += 1s;
  // The second value marks the commit of a load already begun: the start time stays, and the
  // commit time is the moved clock, 1 s later.
  e.apply({engine::LoadingStarted{id, true}});
  EXPECT_EQ(e.app->navigation.load_progress.at(id).started, started);
  EXPECT_EQ(e.app->navigation.load_progress.at(id).committed, e.now);
  e.apply({engine::PageCrashed{id}});
  // A crash clears the start time but keeps the tab's entry, as at() would throw without it. Only
  // the engine's stop below empties the whole map.
  EXPECT_FALSE(e.app->navigation.load_progress.at(id).started);
  EXPECT_EQ(e.app->profile.status, "The page engine stopped. Reload the tab to try again.");
  e.apply({engine::EngineStopped{}});
  EXPECT_TRUE(e.app->navigation.load_progress.empty());
  EXPECT_EQ(e.app->profile.status, "The browser engine stopped. Close and reopen Kelvarin to continue.");
}

TEST(EngineEvents, BlockedPopupsAreKeptOnceAndAtMostSix) {
  Events e;
  const std::uint64_t id = e.open("https://a.test/");
  std::vector<engine::EngineEvent> events;
  // Seven different addresses, /0 to /6, and then /0 again. The first six stay in order, so index
  // 5 is /5; /6 finds the list full and the repeat adds nothing.
  for (int i = 0; i < 7; ++i) events.push_back(engine::PopupBlocked{id, "https://ads.test/" + std::to_string(i)});
  events.push_back(engine::PopupBlocked{id, "https://ads.test/0"});
  e.apply(std::move(events));
  ASSERT_EQ(e.app->page.blocked_popups.size(), 6u);
  EXPECT_EQ(e.app->page.blocked_popups[5].address, "https://ads.test/5");
}

TEST(EngineEvents, SmallRecordsFromPageReports) {
  Events e;
  const std::uint64_t active = e.open("https://a.test/");
  const std::uint64_t other = e.open("https://b.test/");
  e.app->profile.tabs.active = active;
  // The size is brought into range: a width of 100 is raised to 260 and a height of 1000 is
  // lowered to 600. The dock and menu requests come from the tab in the background and must change
  // nothing.
  e.apply({engine::PopupSizeReported{100, 1000}, engine::DevToolsDockRequested{other, "left"},
           engine::BlockNotice{"ads.test", "pop-up", active},
           engine::ContextMenuRequested{other, 1, 2, std::nullopt, std::nullopt, "", false}});
  EXPECT_EQ(e.app->extensions.popup_size[0], 260);
  EXPECT_EQ(e.app->extensions.popup_size[1], 600);
  EXPECT_EQ(e.app->window.devtools_dock, 0);
  // The kind of block picks the wording: a pop-up is called an ad pop-up from its host, while the
  // miner below gets the general Shield sentence.
  EXPECT_EQ(e.app->window.notice, "Blocked an ad pop-up from ads.test");
  EXPECT_EQ(e.app->window.notice_until, e.now + 6s);
  EXPECT_FALSE(e.app->page.context_menu);

  e.apply({engine::DevToolsDockRequested{active, "right"}, engine::BlockNotice{"miner.test", "crypto-miner", active},
           engine::ContextMenuRequested{active, 5, 6, "https://a.test/link", std::nullopt, "words", true},
           engine::TextSelected{active, "some text", 10, 20}});
  EXPECT_EQ(e.app->window.devtools_dock, 2);
  EXPECT_EQ(e.app->window.notice, "Shield blocked miner.test");
  ASSERT_TRUE(e.app->page.context_menu);
  // The event does not carry the page's address; it is taken from the tab.
  EXPECT_EQ(e.app->page.context_menu->page_address, "https://a.test/");
  EXPECT_EQ(e.app->page.context_menu->link, "https://a.test/link");
  ASSERT_TRUE(e.app->page.text_selection);
  EXPECT_EQ(e.app->page.text_selection->text, "some text");
  // An empty text takes the selection away, and an unknown side puts the dock back to 0.
  e.apply({engine::TextSelected{active, "", 0, 0}, engine::DevToolsDockRequested{active, "sideways"}});
  EXPECT_FALSE(e.app->page.text_selection);
  EXPECT_EQ(e.app->window.devtools_dock, 0);
}

TEST(EngineEvents, WarningsNameAtMostFourAdultTerms) {
  Events e;
  const std::uint64_t id = e.open("https://a.test/");
  e.apply({engine::PageDangerFound{id, "Dangerous page", {"fake login"}, shield::WarningLevel::Danger}});
  EXPECT_EQ(e.app->page.warnings.at(id).level, shield::WarningLevel::Danger);
  EXPECT_FALSE(e.app->page.warnings.at(id).adult);
  // A tab holds one warning, so this replaces the one above and the level goes from Danger to
  // Warning. Of the six terms only the first four, a to d, are named.
  e.apply({engine::AdultContentFound{id, {"a", "b", "c", "d", "e", "f"}}});
  ASSERT_TRUE(e.app->page.warnings.contains(id));
  EXPECT_EQ(e.app->page.warnings.at(id).text, "This page may contain adult content.");
  EXPECT_EQ(e.app->page.warnings.at(id).reasons,
            std::vector<std::string>{"It mentions \u201ca\u201d, \u201cb\u201d, \u201cc\u201d, \u201cd\u201d. "
                                     "Kelvarin's adult-content warning is on in Security settings."});
  EXPECT_TRUE(e.app->page.warnings.at(id).adult);
  EXPECT_EQ(e.app->page.warnings.at(id).level, shield::WarningLevel::Warning);
}

TEST(EngineEvents, AFaviconReplacesTheOldOneWhichIsReleasedNextFrame) {
  Events e;
  const std::uint64_t id = e.open("https://a.test/");
  // 4 by 4 pixels of 4 bytes each, 64 bytes in all.
  const std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
  e.apply({engine::FaviconLoaded{id, pixels, 4, 4}});
  const ImTextureID first = e.app->window.favicons.at(id);
  e.apply({engine::FaviconLoaded{id, pixels, 4, 4}});
  EXPECT_NE(e.app->window.favicons.at(id), first);
  // The old texture is only queued here. ImGui draw lists refer to textures by id until they are
  // rendered, so freeing it at once could break a frame still to be drawn.
  EXPECT_EQ(e.app->window.textures_to_free, std::vector<ImTextureID>{first});
}

TEST(EngineEvents, DeferredKindsWaitForTheEndOfTheLoop) {
  Events e;
  const std::uint64_t id = e.open("https://a.test/");
  e.apply({engine::NewTabRequested{"https://b.test/"}, engine::VideoFailed{id, "https://a.test/v.webm"},
           engine::OpenInPdfViewer{id, "https://a.test/d.pdf"},
           engine::PopupWindowRequested{"https://a.test/p", 300, 200}, engine::PdfSaved{"/nowhere/x.pdf", false},
           engine::PasswordFormSeen{id, true}, engine::PermissionRequested{id, "https://a.test", {2}, 77},
           engine::RequestBlocked{id, "x", "y"}});
  // The two tabs are the one the app starts with and the one opened above.
  EXPECT_EQ(e.app->profile.tabs.tabs.size(), 2u);  // nothing opened yet
  EXPECT_EQ(e.lists.new_tabs.size(), 1u);
  EXPECT_EQ(e.lists.failed_videos.size(), 1u);
  EXPECT_EQ(e.lists.viewers.size(), 1u);
  EXPECT_EQ(e.lists.popup_windows.size(), 1u);
  EXPECT_EQ(e.lists.printed_pdfs.size(), 1u);
  EXPECT_EQ(e.lists.password_forms.size(), 1u);
  EXPECT_EQ(e.lists.permissions.size(), 1u);
  work_off_deferred_events(*e.app, e.lists, e.now);
  EXPECT_TRUE(e.lists.new_tabs.empty() && e.lists.viewers.empty() && e.lists.permissions.empty());
  // New tab, then the player tab of the failed video.
  EXPECT_EQ(e.app->profile.tabs.tabs.size(), 4u);
  // The PDF viewer takes over the tab that asked for it, so it does not add to the count of tabs.
  EXPECT_EQ(e.tab(id).title, "PDF: d.pdf");
  EXPECT_TRUE(e.app->page.popup_windows.empty());  // no engine: no window
  EXPECT_EQ(e.app->page.permission_requests.size(), 1u);
  EXPECT_EQ(e.app->profile.status, "The page could not be saved as a PDF.");
}

TEST(OpenInViewer, TitlesAreTheFirst40CharactersOfTheLastSegment) {
  Events e;
  const std::uint64_t id = e.open("https://a.test/");
  const std::string long_name = std::string(20, 'a') + "\u00e9" + std::string(39, 'b');
  open_in_viewer(*e.app, id, "pdf", "https://a.test/docs/" + long_name);
  EXPECT_EQ(e.tab(id).title, "PDF: " + std::string(20, 'a') + "\u00e9" + std::string(19, 'b'));
  EXPECT_TRUE(e.tab(id).address.starts_with("kelvarin://pdf?src=https%3A%2F%2Fa.test%2Fdocs%2F"));
  open_in_viewer(*e.app, id, "player", "https://a.test/clip.webm");
  EXPECT_EQ(e.tab(id).title, "Video: clip.webm");
  // The address field shows the video's own address, not the viewer address that the tab holds.
  EXPECT_EQ(e.app->ui.address_text, "https://a.test/clip.webm");
}

TEST(PageFollowUps, AVideoThatFailedTwiceOpensOnePlayerTab) {
  Events e;
  const std::uint64_t page = e.open("https://a.test/");
  // The same address twice must give one player, so three tabs remain: the starting one, the page
  // and the player.
  e.lists.failed_videos = {"https://a.test/v.webm", "https://a.test/v.webm"};
  work_off_page_follow_ups(*e.app, e.lists);
  ASSERT_EQ(e.app->profile.tabs.tabs.size(), 3u);
  const core::Tab& player = e.app->profile.tabs.tabs.back();
  EXPECT_EQ(player.address, "kelvarin://player?src=https%3A%2F%2Fa.test%2Fv.webm");
  EXPECT_EQ(player.title, "Video: v.webm");
  EXPECT_EQ(e.app->profile.tabs.active, player.id);
  EXPECT_NE(player.id, page);
}

TEST(PageFollowUps, PrintedPagesAndSavedPdfsByWhereTheyWereWritten) {
  EXPECT_TRUE(path_inside("/tmp/kelvarin-print-1/sub/page-1.pdf", "/tmp/kelvarin-print-1"));
  EXPECT_TRUE(path_inside("/tmp/kelvarin-print-1/page-1.pdf", "/tmp/kelvarin-print-1/"));
  // This path begins with the same text as the folder, so comparing prefixes is not enough; the
  // match has to end at a path separator. The next case leads out again through "..", and the last
  // shows that a folder is not inside itself.
  EXPECT_FALSE(path_inside("/tmp/kelvarin-print-1x/page-1.pdf", "/tmp/kelvarin-print-1"));
  EXPECT_FALSE(path_inside("/tmp/kelvarin-print-1/../elsewhere.pdf", "/tmp/kelvarin-print-1"));
  EXPECT_FALSE(path_inside("/tmp/kelvarin-print-1", "/tmp/kelvarin-print-1"));
}

TEST(PageFollowUps, PasswordFormsAreKeptPerTabWithTheirSite) {
  Events e;
  const std::uint64_t web = e.open("https://login.test/signin");
  const std::uint64_t blank = e.open("about:blank");
  // Only the first tab gets an entry, stored as its site without the path. about:blank has no
  // site, and no tab has the third id.
  e.lists.password_forms = {{web, true}, {blank, true}, {424242, true}};
  work_off_page_follow_ups(*e.app, e.lists);
  EXPECT_EQ(e.app->page.password_forms, (std::map<std::uint64_t, std::string>{{web, "https://login.test"}}));
  // A report that the form is gone removes the tab's entry.
  e.lists.password_forms = {{web, false}};
  work_off_page_follow_ups(*e.app, e.lists);
  EXPECT_TRUE(e.app->page.password_forms.empty());
}

TEST(PageFollowUps, OnlyAQualifyingSubmissionBecomesTheSaveOffer) {
  for (bool is_private : {false, true}) {
    TestProfile profile;
    auto app = create_app(profile.open(is_private), StartOptions{}, nullptr, without_engine());
    ASSERT_TRUE(tabs::open_tab(app->profile.tabs, "https://login.test/signin"));
    const std::uint64_t id = app->profile.tabs.active;
    DeferredEventLists lists;
    // Two submissions come from the same tab and the later one wins. The third is last in the
    // list, but its tab does not exist, so it must not displace the second.
    lists.passwords.push_back({id, "first", engine::SecretText("one")});
    lists.passwords.push_back({id, "second", engine::SecretText("two")});
    lists.passwords.push_back({999, "closed", engine::SecretText("three")});
    work_off_page_follow_ups(*app, lists);
    // A private window never offers to save a password, even for a submission that would qualify
    // otherwise.
    if (is_private) {
      EXPECT_FALSE(app->page.save_offer);
      continue;
    }
    ASSERT_TRUE(app->page.save_offer);
    EXPECT_EQ(app->page.save_offer->username, "second");
    EXPECT_EQ(app->page.save_offer->password.view(), "two");
    // The submission carries only the tab's id, so the site of the offer comes from the tab's
    // address, without its path.
    EXPECT_EQ(app->page.save_offer->site, "https://login.test");
  }
}

}  // namespace
}  // namespace kelvarin::app
