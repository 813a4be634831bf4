// Navigation, request, pop-up, permission and download decisions of a page
// tab, driven through the scripted engine.
#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"
#include "handler_bodies.h"
#include "kelvarin/engine/error_pages.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/engine/page_text.h"
#include "kelvarin/engine/permission_callbacks.h"
#include "kelvarin/engine/permission_prompts.h"
#include "kelvarin/filters/filter_list.h"
#include "kelvarin/filters/request_matching.h"
#include "kelvarin/shield/threat_lists.h"

namespace kelvarin::engine {
namespace {

using test::RunningEngine;

class PageDecisions : public ::testing::Test {
 protected:
  // Leaves a settled page behind: opened, moved to /story, with the events of both dropped, so a
  // test sees only what it causes itself. The address matters to the tests that judge same-site
  // against cross-site.
  void SetUp() override {
    shield::TextSet hosts{"malware.test"};
    // The threat lists belong to the process, not to this engine, so they must be set for each
    // test here and emptied again in TearDown.
    shield::threat_lists().replace(std::move(hosts), {}, {}, 1);
    page_flags().site_blocking = true;
    page = e.open_page(11, "https://news.test/");
    e.backend.pump();
    e.backend.address_change(page.id, "https://news.test/story");
    e.backend.pump();
    // Without this the opening and address events would be counted by the first assertion on the
    // number of events.
    e.take_events();
  }
  // Puts empty lists back, so malware.test does not stay listed for whichever test runs next in
  // the process.
  void TearDown() override { shield::threat_lists().replace({}, {}, {}, 0); }

  // Asks whether a navigation may start and returns the handler's answer: 0 lets it go on, 1
  // cancels it. A call that got no answer gives an empty optional, which equals neither number, so
  // the comparisons in the tests fail instead of passing by accident.
  std::optional<int> browse(const std::string& url, bool main = true) {
    auto t = e.backend.before_browse(page.id, url, main);
    // The ticket is read only after the queued work has run.
    e.backend.pump();
    return e.backend.answer(t);
  }
  // Counts the page loads put off until later, under the mutex that guards them. Tests use it to
  // tell a refusal that brings up the blocked-site page from a silent one.
  size_t pending_pages() {
    std::lock_guard lock(e.shared->deferred_mutex);
    return e.shared->deferred_loads.size();
  }

  // Declared before page, so it is destroyed after it: the page never outlives the engine it was
  // opened in.
  RunningEngine e;
  test::Page page;
};

// Runs each address through browse() as a main-frame navigation and checks both the answer and the
// single event that explains a refusal. Viewer and player addresses are cancelled too, because the
// application opens them elsewhere.
TEST_F(PageDecisions, MainFrameNavigationsFollowTheTable) {
  struct Case {
    std::string url;
    int cancelled;
    std::string event;  // kind of the one event pushed, or ""
  };
  // Neighbouring rows mark the edges of a rule. Report.PDF?x=1 goes to the viewer, so case and
  // query do not matter, while .pdfx does not. Plain http is refused for public.test but passes
  // for 192.168.1.1. A view-source address is judged by what it wraps: a listed host gives the
  // Shield notice, and an inner text that is no address gives a plain refusal.
  const Case cases[] = {
      {"https://other.test/a", 0, ""},
      {"about:blank", 1, "RequestBlocked"},
      {"file:///etc/passwd", 1, "RequestBlocked"},
      {"kelvarin://settings", 1, "RequestBlocked"},
      {"javascript:alert(1)", 1, "RequestBlocked"},
      {"https://user:pw@other.test/", 1, "RequestBlocked"},
      {"http://public.test/", 1, "RequestBlocked"},  // https_only by default
      {"http://192.168.1.1/", 0, ""},
      {"https://docs.test/Report.PDF?x=1", 1, "OpenInPdfViewer"},
      {"https://docs.test/report.pdfx", 0, ""},
      {"https://video.test/clip.M4V", 1, "OpenInPlayer"},
      {"https://video.test/clip.MKV", 0, ""},
      {"https://sub.malware.test/x", 1, "BlockNotice"},
      {"view-source:https://malware.test/", 1, "BlockNotice"},
      {"view-source:nothing", 1, "RequestBlocked"},
      {"data:text/html,forged", 1, "RequestBlocked"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browse(c.url), c.cancelled) << c.url;
    // Taken in each round, so the events belong to this address alone.
    auto events = e.take_events();
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty()) << c.url;
      continue;
    }
    // Must stop the test on failure, since the next line indexes events[0].
    ASSERT_EQ(events.size(), 1u) << c.url;
    EXPECT_EQ(event_kind_name(events[0]), c.event) << c.url;
    // Only the about:blank row gets here. Its event carries a fixed phrase in the address field,
    // as there is no host to name.
    if (auto* blocked = std::get_if<RequestBlocked>(&events[0]); blocked && c.url.starts_with("about")) {
      EXPECT_EQ(blocked->address, "restricted protocol");
    }
  }
  // The two are the BlockNotice rows, sub.malware.test and the view-source of malware.test; the
  // RequestBlocked, viewer and player rows queue nothing.
  EXPECT_EQ(pending_pages(), 2u) << "each Shield refusal queues the blocked-site page";
  EXPECT_EQ(browse("https://malware.test/", /*main=*/false), 0) << "sub-frames are judged per request";
}

// A data: address is normally refused for the main frame, as the table above shows. The exception
// is an exact match with the address the tab is waiting to show, and it ends once that load is
// over.
TEST_F(PageDecisions, OurGeneratedPageMayLoadOnlyWhileItIsBeingShown) {
  const std::string address = data_url_page("<p>ours</p>");
  {
    std::lock_guard lock(page.view->pending_mutex);
    // Stands in for the engine having just started to show its own page. The lock is released
    // before browse(), whose handler may need it.
    page.view->pending_address = address;
  }
  EXPECT_EQ(browse(address), 0);
  // Reports that loading has finished, which ends the exception; the same address is then refused
  // like a forged one.
  e.backend.loading_state(page.id, false);
  e.backend.pump();
  EXPECT_EQ(browse(address), 1);
}

// Walks the whole way from refusal to allowance: the refusal creates a token, the blocked page
// sends it back in a console message, and the host then passes.
TEST_F(PageDecisions, OpenItAnywayLetsTheHostThroughForTheRun) {
  // The allowance lasts for the whole process: a host of its own keeps it
  // from the other tests that run in the same process.
  EXPECT_EQ(browse("https://risky.malware.test/"), 1);
  std::string token;
  {
    std::lock_guard lock(e.shared->tokens_mutex);
    // The engine is new for this test, so the one token present must come from the refusal just
    // above.
    ASSERT_EQ(e.shared->page_tokens.size(), 1u);
    token = e.shared->page_tokens.begin()->first;
  }
  // The message is the tab's tag, the word allow and a small JSON object with the host (h) and the
  // token (t). It travels as console output, the channel the generated page uses to talk to the
  // application.
  auto ticket =
      e.backend.console_message(page.id, page_tag(11) + "allow{\"h\":\"risky.malware.test\",\"t\":\"" + token + "\"}");
  e.backend.pump();
  // An answer of 1 means the message was taken as a command and does not go on to the console.
  EXPECT_EQ(e.backend.answer(ticket), 1);
  e.take_events();
  // The allowance is exact in both directions: the subdomain below it stays refused, and so does
  // the listed parent malware.test.
  EXPECT_EQ(browse("https://risky.malware.test/"), 0);
  EXPECT_EQ(browse("https://sub.risky.malware.test/"), 1) << "only the exact host was allowed";
  EXPECT_EQ(browse("https://malware.test/"), 1);
}

// Address and reason come from outside and end up inside HTML, so their markup characters must
// arrive as entities.
TEST_F(PageDecisions, BlockedSitePageEscapesWhatItShows) {
  const std::string html = blocked_site_page("https://a.test/<b>&\"", "Listed <x>", "TAG", "tok");
  // The raw run of characters from the address must not appear anywhere in the page, whichever
  // element shows the address.
  EXPECT_EQ(html.find("<b>&"), std::string::npos);
  EXPECT_NE(html.find("Listed &lt;x&gt;"), std::string::npos);
  EXPECT_NE(html.find("I understand the risk, open it anyway"), std::string::npos);
}

// Checks the three stages a sub-resource passes, in answer, reason, request headers and counters.
// The answer is in the outcome as soon as request() returns, so no pump is needed.
TEST_F(PageDecisions, SubResourcesPassPolicyShieldAndFiltersAndAreCounted) {
  struct Case {
    std::string url;
    cef_resource_type_t type;
    cef_return_value_t answer;
    std::string reason;
  };
  // One row per outcome: let through, let through without a network address (data: and blob:),
  // then one refusal each by the tracking rule, the Shield list and the HTTPS-only policy.
  const Case cases[] = {
      {"https://cdn.news.test/app.js", RT_SCRIPT, RV_CONTINUE, ""},
      {"data:image/png;base64,AAAA", RT_IMAGE, RV_CONTINUE, ""},
      {"blob:https://news.test/1", RT_MEDIA, RV_CONTINUE, ""},
      {"https://www.google-analytics.com/collect", RT_XHR, RV_CANCEL, "local tracking rule"},
      {"https://malware.test/payload.js", RT_SCRIPT, RV_CANCEL, "known malware or miner"},
      {"http://cdn.other.test/x.png", RT_IMAGE, RV_CANCEL, "HTTPS-only policy"},
  };
  for (const Case& c : cases) {
    cef::testing::RequestSpec spec;
    spec.url = c.url;
    spec.type = c.type;
    auto outcome = e.backend.request(page.id, spec);
    EXPECT_EQ(outcome.before_load, c.answer) << c.url;
    auto events = e.take_events();
    if (c.reason.empty()) {
      EXPECT_TRUE(events.empty()) << c.url;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.url;
      EXPECT_EQ(std::get<RequestBlocked>(events[0]).reason, c.reason);
    }
    // Only the first row starts this way, since the other cdn address is plain http. The privacy
    // headers are expected on a request that goes out to the network.
    if (c.url.starts_with("https://cdn")) {
      EXPECT_EQ(outcome.headers["Sec-GPC"], "1");
      EXPECT_EQ(outcome.headers["DNT"], "1");
    }
    // A data: address never leaves the browser, so no header is added to it.
    if (c.url.starts_with("data:")) { EXPECT_FALSE(outcome.headers.contains("Sec-GPC")); }
  }
  // Unlike a refused main-frame navigation, which queues a page to show instead.
  EXPECT_EQ(pending_pages(), 0u) << "a listed sub-resource is refused silently";
  std::lock_guard lock(e.shared->stats_mutex);
  const auto& stats = e.shared->request_stats[11];
  // All six rows count as requests, data: and blob: included. Three were refused, but only the
  // google-analytics one counts as a tracker: a listed host and a plain http address are refusals
  // of another kind.
  EXPECT_EQ(stats.requests, 6u);
  EXPECT_EQ(stats.blocked, 3u);
  EXPECT_EQ(stats.trackers, 1u);
}

// Plain sub-resource addresses are judged on their text without being
// parsed; a sub-frame takes the parsed road. Both must give every answer,
// reason and count the parsed address would.
TEST_F(PageDecisions, PlainAndParsedRequestsGiveTheSameVerdicts) {
  shield::TextSet hosts{"malware.test"};
  // Links are matched as full addresses, not as prefixes. The first has no query and the second
  // does, so the cases below can test both forms.
  shield::TextSet links{"https://files.test/get", "https://files.test/dl/setup.exe?id=7"};
  shield::threat_lists().replace(std::move(hosts), std::move(links), {}, 1);
  filters::FilterEngine rules;
  // In filter syntax, || anchors a rule at a host or its subdomains, ^ stands for a separator, @@
  // makes an exception and * matches any run of characters. $domain limits a rule to pages of the
  // sites listed, with ~ leaving one out, and $third-party limits it to requests from another
  // site. The page is on news.test, so the widgets.test rule applies and the other-widgets.test
  // rule does not.
  filters::parse_filter_list(rules,
                             "||ads.test^\n"
                             "@@||ads.test/allowed/\n"
                             "/banner/*/top.\n"
                             "||widgets.test^$domain=news.test|~sport.news.test\n"
                             "||other-widgets.test^$domain=elsewhere.test\n"
                             "/track?id=$third-party\n");
  // Installs the rules for the whole process, which is why the test clears them at its end.
  filters::install_filter_engine(std::move(rules));

  struct Case {
    std::string url;
    std::string reason;  // "" when let through
    // What the third-party counter should add for this row, whether or not the request is refused:
    // ads.test is refused and still counts.
    bool third_party;
  };
  // Groups of rows pin down one comparison each. Host case is ignored (ADS.test), link path case
  // is not (/GET passes), yet filter patterns ignore it (/Banner/). A fragment, a trailing slash
  // or an empty query still matches the listed link, while ?x=1 makes it another address.
  // notads.test shows that a host rule needs a label boundary. coinhive.com and
  // google-analytics.com are refused although the lists installed here do not name them.
  const Case cases[] = {
      {"https://cdn.news.test/app.js", "", false},
      {"https://CDN.News.TEST/App.JS#part", "", false},
      {"HTTPS://news.test/a?b=C&d#e", "", false},
      {"https://ads.test/x.js", "ad filter list", true},
      {"https://ADS.test/x.js", "ad filter list", true},
      {"https://sub.ads.test/x", "ad filter list", true},
      {"https://notads.test/x", "", true},
      {"https://ads.test/allowed/x.js", "", true},
      {"https://img.test/banner/a/top.png", "ad filter list", true},
      {"https://img.test/Banner/a/top.png", "ad filter list", true},
      {"https://widgets.test/w.js", "ad filter list", true},
      {"https://other-widgets.test/w.js", "", true},
      {"https://news.test/track?id=1", "", false},
      {"https://stats.test/track?id=1", "ad filter list", true},
      {"https://malware.test/a", "known malware or miner", true},
      {"https://deep.sub.MALWARE.test/a", "known malware or miner", true},
      {"https://files.test/get", "known malware or miner", true},
      {"https://files.test/get/", "known malware or miner", true},
      {"https://files.test/get?", "known malware or miner", true},
      {"https://Files.Test/get#now", "known malware or miner", true},
      {"https://files.test/get?x=1", "", true},
      {"https://files.test/GET", "", true},
      {"https://files.test/dl/setup.exe?id=7", "known malware or miner", true},
      {"https://coinhive.com/lib.js", "known malware or miner", true},
      {"https://x.coinhive.com/lib.js", "known malware or miner", true},
      {"https://www.google-analytics.com/collect", "local tracking rule", true},
      {"http://cdn.news.test/x.png", "HTTPS-only policy", true},  // a site is its scheme too
      {"https://user:pw@cdn.news.test/x.png", "embedded credentials", false},
      {"https://cdn.news.test:8443/x.png", "", false},
      {"https://xn--bcher-kva.test/x.png", "", true},
      {"https://1.2.3.4/x.png", "", true},
      {"https://cdn.news.test./x.png", "", true},  // the dot stays part of the site
      {"https://ads.test./x.png", "ad filter list", true},
      {"https://cdn.news.test/a/../b.png", "", false},
  };
  // The image takes the road that reads the address as text, the sub-frame the one that parses it.
  // Running the same table through both is what proves them equal.
  for (cef_resource_type_t type : {RT_IMAGE, RT_SUB_FRAME}) {
    {
      std::lock_guard lock(e.shared->stats_mutex);
      // Starts the counters afresh, so the totals below cover one pass over the table and not the
      // sum of two.
      e.shared->request_stats.erase(11);
    }
    size_t blocked = 0, third = 0;
    for (const Case& c : cases) {
      cef::testing::RequestSpec spec;
      spec.url = c.url;
      spec.type = type;
      auto outcome = e.backend.request(page.id, spec);
      auto events = e.take_events();
      EXPECT_EQ(outcome.before_load, c.reason.empty() ? RV_CONTINUE : RV_CANCEL) << c.url << " type " << type;
      if (c.reason.empty()) {
        EXPECT_TRUE(events.empty()) << c.url;
      } else {
        ++blocked;
        ASSERT_EQ(events.size(), 1u) << c.url;
        const auto& refused = std::get<RequestBlocked>(events[0]);
        EXPECT_EQ(refused.reason, c.reason) << c.url << " type " << type;
        // The expected host comes from the parser, so the text road must produce the same
        // spelling, for instance for ADS.test or cdn.news.test:8443.
        EXPECT_EQ(refused.address, base::parse_url(c.url)->hostname()) << c.url;
      }
      // Adds 1 for true and 0 for false, building the expected total from the table itself.
      third += c.third_party;
      // Expected on refused requests too, so the header is set whatever the verdict.
      EXPECT_EQ(outcome.headers["Sec-GPC"], "1") << c.url;
    }
    // Held only to the end of this round; the next round locks the same mutex again to erase the
    // counters.
    std::lock_guard lock(e.shared->stats_mutex);
    const auto& stats = e.shared->request_stats[11];
    EXPECT_EQ(stats.requests, std::size(cases)) << "type " << type;
    EXPECT_EQ(stats.blocked, blocked) << "type " << type;
    EXPECT_EQ(stats.third_party, third) << "type " << type;
  }
  // Takes the process-wide rules away again, so that later tests are not judged by them.
  filters::clear_filter_engine();
}

// The IO thread keeps what it learnt of each origin and page; a list
// swapped in, a host allowed, a setting flipped or a page left must count
// from the very next request of that thread, which asked before.
TEST_F(PageDecisions, ChangesCountFromTheNextRequestOfAThreadThatAskedBefore) {
  // Replaces the list from SetUp, so the steps start with nothing listed.
  shield::threat_lists().replace({}, {}, {}, 1);
  // Changes one setting by copying the whole policy, editing the copy and storing it back, so the
  // other settings keep the values the earlier steps gave them.
  auto policy = [&](auto change) {
    privacy::PrivacyPolicy p = e.shared->privacy.load();
    change(p);
    e.shared->privacy = p;
  };
  // Builds a new filter engine from the text and installs it in place of the last one; rules from
  // an earlier step do not carry over.
  auto rules = [](std::string text) {
    filters::FilterEngine engine;
    filters::parse_filter_list(engine, text);
    filters::install_filter_engine(std::move(engine));
  };
  // One change followed by one address to ask for. An empty change means that only the address
  // differs from the step before.
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string url;
    std::string reason;  // "" when let through
  };
  // The steps build on each other and must stay in this order. After list 6, for example,
  // allowed-later.test is refused; the next step allows the host without touching the list, and it
  // passes. Most addresses come back after a change, so that an answer remembered from before
  // would show up as a failure.
  const Step steps[] = {
      {"nothing listed", [] {}, "https://later.test/a.js", ""},
      {"its host listed", [] { shield::threat_lists().replace({"later.test"}, {}, {}, 2); }, "https://later.test/a.js",
       "known malware or miner"},
      {"a parent listed", [] { shield::threat_lists().replace({"calm.test"}, {}, {}, 3); },
       "https://cdn.calm.test/b.js", "known malware or miner"},
      {"the lists emptied", [] { shield::threat_lists().replace({}, {}, {}, 4); }, "https://later.test/a.js", ""},
      {"one of its links listed", [] { shield::threat_lists().replace({}, {"https://later.test/a.js"}, {}, 5); },
       "https://later.test/a.js", "known malware or miner"},
      {"another link of that origin", [] {}, "https://later.test/b.js", ""},
      {"listed, then allowed", [] { shield::threat_lists().replace({"allowed-later.test"}, {}, {}, 6); },
       "https://allowed-later.test/x", "known malware or miner"},
      {"the host allowed", [] { shield::allow_host("allowed-later.test"); }, "https://allowed-later.test/x", ""},
      {"a tracker", [] {}, "https://www.google-analytics.com/collect", "local tracking rule"},
      {"tracker blocking off", [&] { policy([](auto& p) { p.tracker_blocking = false; }); },
       "https://www.google-analytics.com/collect", ""},
      {"tracker blocking on", [&] { policy([](auto& p) { p.tracker_blocking = true; }); },
       "https://www.google-analytics.com/collect", "local tracking rule"},
      {"plain http", [] {}, "http://cdn.news.test/x.png", "HTTPS-only policy"},
      {"HTTPS-only off", [&] { policy([](auto& p) { p.https_only = false; }); }, "http://cdn.news.test/x.png", ""},
      {"another site's image", [] {}, "https://cdn.other.test/x.png", ""},
      {"third-party blocking on", [&] { policy([](auto& p) { p.block_third_party = true; }); },
       "https://cdn.other.test/x.png", "cross-site resource policy"},
      {"the page moved to that site",
       [&] {
         e.backend.address_change(page.id, "https://www.other.test/");
         e.backend.pump();
       },
       "https://cdn.other.test/x.png", ""},
      {"the page moved back",
       [&] {
         e.backend.address_change(page.id, "https://news.test/story");
         e.backend.pump();
       },
       "https://cdn.other.test/x.png", "cross-site resource policy"},
      {"third-party blocking off", [&] { policy([](auto& p) { p.block_third_party = false; }); },
       "https://later-ads.test/ad.js", ""},
      {"a filter list with it", [&] { rules("||later-ads.test^\n"); }, "https://later-ads.test/ad.js",
       "ad filter list"},
      {"the ad filters off", [&] { policy([](auto& p) { p.ad_filters = false; }); }, "https://later-ads.test/ad.js",
       ""},
      {"the ad filters on", [&] { policy([](auto& p) { p.ad_filters = true; }); }, "https://later-ads.test/ad.js",
       "ad filter list"},
      {"a filter list without it", [&] { rules("||elsewhere.test^\n"); }, "https://later-ads.test/ad.js", ""},
  };
  for (const Step& step : steps) {
    step.change();
    // Drops whatever the change itself pushed, such as the events of a page move, before events
    // are counted.
    e.take_events();
    cef::testing::RequestSpec spec;
    spec.url = step.url;
    spec.type = RT_SCRIPT;
    // Asked twice: the second answer comes from what the first one left.
    for (int round = 0; round < 2; ++round) {
      auto outcome = e.backend.request(page.id, spec);
      // What is remembered belongs to the IO thread, so the test means something only if the
      // request really ran there.
      EXPECT_TRUE(outcome.ran_on_io_thread);
      EXPECT_EQ(outcome.before_load, step.reason.empty() ? RV_CONTINUE : RV_CANCEL) << step.what << ", round " << round;
      auto events = e.take_events();
      if (step.reason.empty()) {
        EXPECT_TRUE(events.empty()) << step.what;
      } else {
        ASSERT_EQ(events.size(), 1u) << step.what;
        EXPECT_EQ(std::get<RequestBlocked>(events[0]).reason, step.reason) << step.what;
      }
    }
  }
  filters::clear_filter_engine();
}

// Covers where a page's request for a new window ends up: a tab, a window of its own, a notice, or
// nothing at all.
TEST_F(PageDecisions, PopupsAreRoutedByGestureFeaturesAndSite) {
  using cef::testing::PopupSpec;
  // Narrower than a pop-up window may be, and with no height given: the first window below comes
  // out 240 wide and takes the default height of 600.
  cef_popup_features_t small{};
  small.isPopup = 1;
  small.width = 100;
  small.widthSet = 1;
  // Wider than allowed: 5000 is cut to 3000.
  cef_popup_features_t huge{};
  huge.isPopup = 1;
  huge.width = 5000;
  huge.widthSet = 1;
  struct Case {
    PopupSpec spec;
    std::string kind;
  };
  // Without a user gesture, another site's pop-up gives a notice and the page's own site a
  // PopupBlocked event. With a gesture it opens as a tab, unless the page asked for a pop-up and
  // gave window features. Addresses such as ftp: and javascript: are dropped without an event,
  // gesture or not.
  const Case cases[] = {
      {{"https://ads.other.test/win", "", CEF_WOD_NEW_FOREGROUND_TAB, false, std::nullopt}, "BlockNotice"},
      {{"https://news.test/more", "", CEF_WOD_NEW_FOREGROUND_TAB, false, std::nullopt}, "PopupBlocked"},
      {{"https://other.test/", "", CEF_WOD_NEW_FOREGROUND_TAB, true, std::nullopt}, "NewTabRequested"},
      {{"https://news.test/p", "", CEF_WOD_NEW_POPUP, true, small}, "PopupWindowRequested"},
      {{"https://news.test/p", "", CEF_WOD_NEW_POPUP, true, huge}, "PopupWindowRequested"},
      {{"https://news.test/p", "", CEF_WOD_NEW_POPUP, true, std::nullopt}, "NewTabRequested"},
      {{"ftp://news.test/f", "", CEF_WOD_NEW_FOREGROUND_TAB, true, std::nullopt}, ""},
      {{"javascript:alert(1)", "", CEF_WOD_NEW_FOREGROUND_TAB, true, std::nullopt}, ""},
  };
  std::vector<PopupWindowRequested> windows;
  for (const Case& c : cases) {
    auto ticket = e.backend.popup(page.id, c.spec);
    e.backend.pump();
    EXPECT_EQ(e.backend.answer(ticket), 1) << "Chromium never opens one itself";
    auto events = e.take_events();
    if (c.kind.empty()) {
      EXPECT_TRUE(events.empty()) << c.spec.url;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.spec.url;
    EXPECT_EQ(event_kind_name(events[0]), c.kind) << c.spec.url;
    // Kept for the size checks after the loop, since the table compares only the kind of event.
    if (auto* w = std::get_if<PopupWindowRequested>(&events[0])) windows.push_back(*w);
  }
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].width, 240);
  EXPECT_EQ(windows[0].height, 600);
  EXPECT_EQ(windows[1].width, 3000);
  std::lock_guard lock(e.shared->stats_mutex);
  // Only one pop-up counts as an ad, although two rows were refused for want of a gesture.
  EXPECT_EQ(e.shared->request_stats[11].ads, 1u);
}

// A pop-up reports its size through its title. The whole text after the prefix must be two numbers
// with a comma between them: a space, an x or a third number makes the title an ordinary one,
// which is ignored.
TEST(PopupSizes, TitleReportsAreStrict) {
  // The handler body needs only the shared state, so no engine is started.
  auto shared = std::make_shared<EngineShared>();
  for (const char* title :
       {"kelvarin-popup-size:320,200", "kelvarin-popup-size: 320,200", "kelvarin-popup-size:320x200",
        "kelvarin-popup-size:320,200,1", "kelvarin-popup-size:-5,+7", "Popup"}) {
    CefText t = to_cef_text(title);
    bodies::report_popup_size(shared, t.get());
  }
  ASSERT_EQ(shared->events.size(), 2u);
  EXPECT_EQ(std::get<PopupSizeReported>(shared->events[0]), (PopupSizeReported{320, 200}));
  // A sign is accepted and the numbers are passed on as they are, so whoever receives this event
  // cannot count on a positive size.
  EXPECT_EQ(std::get<PopupSizeReported>(shared->events[1]), (PopupSizeReported{-5, 7}));
}

// Checks the pure functions behind the permission prompts: how an address becomes an origin, which
// origins may ask, and how the engine's permission bits become kinds.
TEST(PermissionRules, SitesAndKinds) {
  EXPECT_EQ(site_origin("http://localhost:8080/cam"), "http://localhost:8080");
  // The default port of the scheme is left out while 8080 above is kept, so both spellings of one
  // site give the same origin.
  EXPECT_EQ(site_origin("https://a.test:443/x"), "https://a.test");
  EXPECT_TRUE(may_ask_for_permission("http://localhost:8080"));
  EXPECT_TRUE(may_ask_for_permission("http://127.0.0.1"));
  EXPECT_TRUE(may_ask_for_permission("https://a.test"));
  EXPECT_FALSE(may_ask_for_permission("http://a.test"));
  // Plain http is accepted for the local machine only, and the host must match as a whole:
  // beginning with localhost is not enough.
  EXPECT_FALSE(may_ask_for_permission("http://localhost.evil.test"));
  EXPECT_EQ(prompt_kinds(0x2), (std::vector<uint8_t>{0}));
  // Two bits give two kinds. Different bits can share a kind: 0x2 gives kind 0, and so does 0x4
  // here and in the camera request of the next test.
  EXPECT_EQ(prompt_kinds(0x4 | 0x1000), (std::vector<uint8_t>{0, 1}));
  EXPECT_TRUE(prompt_kinds(0x200).empty());  // MIDI is never asked for
}

// Five requests take the possible ways out: refused at once (plain.test and desktop capture),
// withdrawn by the page (prompt 2), accepted by the user (prompt 3) and refused by the user (the
// last media request).
TEST_F(PageDecisions, PermissionRequestsWaitForTheUserOrAreRefusedAtOnce) {
  auto refused = e.backend.permission_prompt(page.id, 1, "http://plain.test", 0x100);
  auto camera = e.backend.permission_prompt(page.id, 2, "http://localhost:8080", 0x4);
  auto next = e.backend.permission_prompt(page.id, 3, "https://news.test", 0x8000);
  // Asking for the desktop along with the camera refuses the request as a whole; the camera part
  // is not offered to the user by itself.
  auto desktop =
      e.backend.media_access(page.id, "https://news.test",
                             CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE | CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE);
  auto media =
      e.backend.media_access(page.id, "https://news.test",
                             CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE | CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE);
  e.backend.dismiss_permission_prompt(page.id, 2);
  e.backend.pump();
  // An answer of 1 says the application deals with the request itself. That holds for those
  // refused at once too, so Chromium shows no prompt of its own.
  for (auto t : {refused, camera, next, desktop, media}) EXPECT_EQ(e.backend.answer(t), 1);
  auto events = e.take_events();
  // Three requests for the user and one dismissal. The two refused at once push no event.
  ASSERT_EQ(events.size(), 4u);
  const auto cam = std::get<PermissionRequested>(events[0]);
  EXPECT_EQ(cam.origin, "http://localhost:8080");
  EXPECT_EQ(cam.kinds, (std::vector<uint8_t>{0}));
  const auto notif = std::get<PermissionRequested>(events[1]);
  EXPECT_EQ(notif.request_id, cam.request_id + 1);
  // The microphone comes before the camera for a media request, whereas prompt_kinds above lists 0
  // before 1.
  EXPECT_EQ(std::get<PermissionRequested>(events[2]).kinds, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(std::get<PermissionDismissed>(events[3]).request_id, cam.request_id);
  // Returns true because the request is still waiting; the answer goes to the callback kept under
  // this number.
  EXPECT_TRUE(reply_permission_request(notif.request_id, true));
  EXPECT_TRUE(reply_permission_request(std::get<PermissionRequested>(events[2]).request_id, false));
  const std::string deny = std::to_string(int(CEF_PERMISSION_RESULT_DENY));
  const std::string accept = std::to_string(int(CEF_PERMISSION_RESULT_ACCEPT));
  // The first two are the immediate refusals, the last two the user's replies in the order given.
  // Prompt 2 is missing, because a withdrawn prompt gets no answer.
  EXPECT_EQ(e.backend.callback_answers(), (std::vector<std::string>{"prompt 1 cont " + deny, "media cancel",
                                                                    "prompt 3 cont " + accept, "media cancel"}));
}

// A page's own dialogs wait for the user's answer, which reaches the page
// with a prompt's text; one the page withdrew, or whose tab went, is
// withdrawn or released, never left waiting.
TEST_F(PageDecisions, PageDialogsWaitForTheUsersAnswer) {
  using cef::testing::JsDialogSpec;
  auto confirm = e.backend.js_dialog(
      page.id, JsDialogSpec{JSDIALOGTYPE_CONFIRM, false, "https://news.test/story", "Delete the draft?", ""});
  auto prompt = e.backend.js_dialog(page.id, JsDialogSpec{JSDIALOGTYPE_PROMPT, false, "", "Your name?", "Ada"});
  // The second field marks a leave-page question. It outweighs the alert type, and the dialog
  // arrives as kind 3, after 1 for the confirm and 2 for the prompt.
  auto leave = e.backend.js_dialog(page.id, JsDialogSpec{JSDIALOGTYPE_ALERT, true, "", "ignored", ""});
  e.backend.pump();
  // 1 means the application shows the dialog, so Chromium does not open its own.
  for (auto t : {confirm, prompt, leave}) EXPECT_EQ(e.backend.answer(t), 1);
  auto events = e.take_events();
  ASSERT_EQ(events.size(), 3u);
  const auto c = std::get<PageDialogRequested>(events[0]);
  EXPECT_EQ(c.tab, 11u);
  EXPECT_EQ(c.kind, 1);
  EXPECT_EQ(c.origin, "https://news.test");
  EXPECT_EQ(c.message, "Delete the draft?");
  const auto p = std::get<PageDialogRequested>(events[1]);
  EXPECT_EQ(p.kind, 2);
  EXPECT_EQ(p.default_text, "Ada");
  EXPECT_EQ(p.origin, "https://news.test");  // the page's own, when the dialog names none
  const auto l = std::get<PageDialogRequested>(events[2]);
  EXPECT_EQ(l.kind, 3);
  // One callback is kept for each open dialog until it is answered, withdrawn or released with its
  // tab.
  EXPECT_EQ(kept_permission_callbacks(), 3u);

  EXPECT_TRUE(reply_page_dialog(c.request_id, true, "not sent"));
  EXPECT_TRUE(reply_page_dialog(p.request_id, true, "Grace"));
  // A reply uses up its callback, so a second reply finds nothing and reports false, as does a
  // number that was never given out. Neither reaches the page, as the two recorded answers below
  // show.
  EXPECT_FALSE(reply_page_dialog(p.request_id, true, "twice"));
  EXPECT_FALSE(reply_page_dialog(12345, true, ""));
  EXPECT_EQ(e.backend.callback_answers(), (std::vector<std::string>{"dialog 1 not sent", "dialog 1 Grace"}));

  // The page closed its leave-page question itself: the window hears so.
  e.backend.js_dialog_closed(page.id);
  e.backend.pump();
  events = e.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PermissionDismissed>(events[0]).request_id, l.request_id);
  EXPECT_EQ(kept_permission_callbacks(), 0u);

  // A dialog of a tab that goes is cancelled and released with it.
  e.backend.js_dialog(page.id, JsDialogSpec{JSDIALOGTYPE_ALERT, false, "", "Bye", ""});
  e.backend.pump();
  EXPECT_EQ(kept_permission_callbacks(), 1u);
  // A second Engine over the same shared state is enough to call forget_tab directly, without
  // closing the browser.
  Engine engine;
  engine.shared = e.shared;
  forget_tab(engine, 11);
  EXPECT_EQ(kept_permission_callbacks(), 0u);
  // The page gets a refusal with empty text, so its script does not stay blocked on the dialog.
  EXPECT_EQ(e.backend.callback_answers().back(), "dialog 0 ");
  // No dismissal is sent here, unlike when the page closes a dialog itself.
  EXPECT_TRUE(e.take_events().empty());
}

TEST_F(PageDecisions, DownloadsLeaveWithTheirCookies) {
  // The page's own link to a file of its site: the site's cookies go, in
  // CEF's order; the same file asked for by a frame of another site gets
  // none of them (they name no SameSite, so count as Lax).
  e.backend.set_cookies("https://news.test/", {{"sid", "42", "news.test"}, {"pref", "", "news.test"}});
  // Sends the navigation request first and then the download of the same address, as a clicked
  // link would. The order matters: the referrer and the initiator are known only from the request,
  // and the download is matched to it by address.
  auto asked = [&](const std::string& url, bool main_frame, const std::string& initiator) {
    cef::testing::RequestSpec spec;
    spec.url = url;
    spec.type = main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
    spec.main_frame = main_frame;
    spec.is_navigation = true;
    spec.initiator = initiator;
    spec.headers["Referer"] = main_frame ? "https://news.test/story" : "https://ads.test/";
    e.backend.request(page.id, spec);
    e.backend.download(page.id, url, "");
    e.backend.pump();
  };
  asked("https://news.test/a.zip", true, "https://news.test");
  // A blob: address exists only inside the page, so it must not join the pending downloads; the
  // count of two below proves it.
  e.backend.download(page.id, "blob:https://news.test/1", "x.bin");
  asked("https://news.test/b.zip", false, "https://ads.test");
  e.backend.pump();
  std::lock_guard lock(e.shared->downloads_mutex);
  ASSERT_EQ(e.shared->pending_downloads.size(), 2u);
  // The first entry is the first download asked for, as the entries are kept in that order;
  // std::next below relies on it too.
  const PendingDownload& d = e.shared->pending_downloads.begin()->second;
  EXPECT_EQ(d.address, "https://news.test/a.zip");
  // A cookie with an empty value is still sent, as its name followed by an equals sign.
  EXPECT_EQ(d.cookies, (std::vector<std::string>{"sid=42", "pref="}));
  EXPECT_TRUE(d.complete);
  EXPECT_FALSE(d.suggested_name) << "an empty name counts as none";
  EXPECT_EQ(d.referrer, "https://news.test/story");
  EXPECT_EQ(d.tab, 11u);
  const PendingDownload& framed = std::next(e.shared->pending_downloads.begin())->second;
  EXPECT_EQ(framed.address, "https://news.test/b.zip");
  EXPECT_TRUE(framed.cookies.empty());
}

TEST_F(PageDecisions, ContextMenuReportsWhatWasClicked) {
  cef::testing::ContextMenuSpec on_image;
  on_image.x = 5;
  on_image.y = 6;
  on_image.link_url = "https://news.test/l";
  on_image.source_url = "https://news.test/i.png";
  on_image.media_type = CM_MEDIATYPE_IMAGE;
  // Keeps the source address of the image case but says it belongs to a video, to show that the
  // media type decides whether an image is reported.
  cef::testing::ContextMenuSpec on_video = on_image;
  on_video.link_url = "";
  on_video.media_type = CM_MEDIATYPE_VIDEO;
  cef::testing::ContextMenuSpec in_field;
  in_field.editable = true;
  in_field.selection = "typed";
  for (const auto& spec : {on_image, on_video, in_field}) {
    auto left = e.backend.context_menu(page.id, spec);
    e.backend.pump();
    EXPECT_EQ(e.backend.answer(left), 0);
  }
  auto events = e.take_events();
  ASSERT_EQ(events.size(), 3u);
  // The fields are tab, x, y, link, image, selection and editable.
  EXPECT_EQ(std::get<ContextMenuRequested>(events[0]),
            (ContextMenuRequested{11, 5, 6, "https://news.test/l", "https://news.test/i.png", "", false}));
  // A missing link or image is reported as no value, not as empty text, so the menu can tell that
  // there is nothing to offer.
  EXPECT_EQ(std::get<ContextMenuRequested>(events[1]).image, std::nullopt);
  EXPECT_EQ(std::get<ContextMenuRequested>(events[1]).link, std::nullopt);
  EXPECT_TRUE(std::get<ContextMenuRequested>(events[2]).editable);
  EXPECT_EQ(std::get<ContextMenuRequested>(events[2]).selection, "typed");
}

// A page may name several icons, but only the first is fetched, and its pixels reach the
// application as raw bytes.
TEST_F(PageDecisions, TheFirstFaviconArrivesAsPixels) {
  e.backend.favicon_urls(page.id, {"https://news.test/a.ico", "https://news.test/b.ico", "https://news.test/c.ico"});
  e.backend.pump();
  // Four bytes for each pixel: 16 * 16 * 4 = 1024, the size checked below.
  e.backend.finish_image_downloads(cef::testing::ImageSpec{16, 16, std::vector<uint8_t>(16 * 16 * 4, 9)});
  e.backend.pump();
  auto events = e.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& icon = std::get<FaviconLoaded>(events[0]);
  EXPECT_EQ(icon.pixels.size(), 1024u);
  EXPECT_EQ(icon.width, 16u);
  // The arguments after the address say that it is a favicon, that the largest size wanted is 32,
  // and that the cache may be used.
  EXPECT_EQ(
      e.backend.count_calls("host[" + std::to_string(page.id) + "].download_image(https://news.test/a.ico,1,32,0)"),
      1u);
  // Counting by the bare prefix takes in any address, so this shows that b.ico and c.ico were not
  // fetched.
  EXPECT_EQ(e.backend.count_calls("host[" + std::to_string(page.id) + "].download_image("), 1u);
}

// A renderer crash has two results: an event for the application and the tab's number in
// crashed_tabs.
TEST_F(PageDecisions, CrashesAreLoggedAndMarkTheTab) {
  e.backend.crash(page.id, TS_PROCESS_CRASHED, 7, "");
  e.backend.pump();
  auto events = e.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PageCrashed>(events[0]).tab, 11u);
  std::lock_guard lock(e.shared->crashed_mutex);
  EXPECT_TRUE(e.shared->crashed_tabs.contains(11));
}

TEST_F(PageDecisions, TheEngineGoingIsOneEngineStoppedNotACrashPerPage) {
  // When the engine's process goes, every browser reports it: the
  // application hears of it once, and no page claims a crash of its own.
  auto second = e.open_page(12, "https://other.test/");
  e.backend.pump();
  e.take_events();
  // The status is the same as for a page's own crash; only the code tells that the whole engine
  // has gone.
  for (int id : {page.id, second.id}) e.backend.crash(id, TS_PROCESS_CRASHED, kEngineGoneCode, "Chromium has gone");
  e.backend.pump();
  auto events = e.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<EngineStopped>(events[0]));
  {
    std::lock_guard lock(e.shared->crashed_mutex);
    EXPECT_EQ(e.shared->crashed_tabs, (std::set<uint64_t>{11, 12})) << "no browser of the gone engine is used again";
  }
  // A renderer's own crash is still the page's.
  e.backend.crash(second.id, TS_PROCESS_CRASHED, 11, "");
  e.backend.pump();
  events = e.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PageCrashed>(events[0]).tab, 12u);
}

// Asks about the same host three times: with no exception, with one for the certificate seen, and
// with one for a different certificate.
TEST_F(PageDecisions, CertificateExceptionsHoldForTheCertificateSeen) {
  // The refusal remembers which certificate was shown (none, where the
  // engine gives none while it waits); the warning's token carries it, and
  // only that certificate is let through afterwards.
  auto first = e.backend.certificate_error(page.id, ERR_CERT_AUTHORITY_INVALID, "https://Self.test/");
  e.backend.pump();
  EXPECT_EQ(e.backend.answer(first), 0);
  std::string seen;
  {
    std::lock_guard lock(e.shared->exceptions_mutex);
    // Refused certificates are kept by tab. at() throws if the refusal was not recorded, which
    // fails the test here instead of adding an empty entry.
    seen = e.shared->refused_certificates.at(11).second;
    // The host is written in small letters although the refused address said Self.test, so the
    // handler must bring the host to one spelling before it builds its key.
    e.shared->certificate_exceptions.insert(certificate_exception_key("self.test", seen));
  }
  // Another path on the same host: the exception covers the host with its certificate, not a
  // single address.
  auto again = e.backend.certificate_error(page.id, ERR_CERT_AUTHORITY_INVALID, "https://self.test/x");
  e.backend.pump();
  EXPECT_EQ(e.backend.answer(again), 1);
  {
    std::lock_guard lock(e.shared->exceptions_mutex);
    // Assigns the whole set, so the earlier exception is gone and only one for another certificate
    // remains. The host alone must not be enough.
    e.shared->certificate_exceptions = {certificate_exception_key("self.test", "another certificate")};
  }
  auto other = e.backend.certificate_error(page.id, ERR_CERT_AUTHORITY_INVALID, "https://self.test/x");
  e.backend.pump();
  EXPECT_EQ(e.backend.answer(other), 0);
}

}  // namespace
}  // namespace kelvarin::engine
