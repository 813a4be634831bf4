/*
 * Checks how console messages from a page turn into browser events, and which ones are refused. A
 * message is consumed when it starts with its own tab's tag, but a page report raises an event
 * only if the token after the tag belongs to the document now showing. The ConsoleBridge tests
 * send raw messages on tab 5, let the backend run its queued work with pump(), then drain the
 * events with take_events(). The other tests call the parsers directly or drive page loads and
 * load errors.
 */
#include "kelvarin/engine/page_bridge.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "handler_bodies.h"
#include "kelvarin/engine/password_report.h"
#include "kelvarin/shield/adult.h"
#include "kelvarin/shield/threat_lists.h"

namespace kelvarin::engine {
namespace {

using test::RunningEngine;

// A second call for the same tab must return the same text, since page_tag() builds the prefix
// from it and a script already in the page goes on writing the one it was given.
TEST(PageNonce, SixteenHexDigitsStablePerTab) {
  const std::string a = page_nonce(101);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(page_nonce(101), a);
  EXPECT_NE(page_nonce(102), a);
  EXPECT_EQ(page_tag(101), "__kelvarin_pw__" + a + ":");
}

// Unknown keys such as "other" are skipped. The array form is read by position, so the 1 in fourth
// place is hidden_frames.
TEST(PageSignals, StrictReadingOfTheSafetyReport) {
  auto ok =
      parse_page_signals(R"({"title":"Sign in","miner":true,"hidden_frames":3,"other":[1],"foreign_form":"x.test"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->title, "Sign in");
  EXPECT_TRUE(ok->miner);
  EXPECT_EQ(ok->hidden_frames, 3u);
  EXPECT_EQ(ok->foreign_form, "x.test");
  auto arr = parse_page_signals(R"(["h","t",false,1])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->hidden_frames, 1u);
  // Each of these is refused as a whole, not repaired: 4294967296 is one more than 32 unsigned
  // bits hold, a boolean must be written as one, and a repeated key or text after the value spoils
  // the report.
  for (const char* bad :
       {R"({"hidden_frames":-1})", R"({"hidden_frames":1.5})", R"({"obfuscated":4294967296})", R"({"miner":1})",
        R"({"title":"a","title":"b"})", R"([1,2,3,4,5,6,7,8,9,10])", R"({"miner":true} x)", "\"text\"", "{"}) {
    EXPECT_FALSE(parse_page_signals(bad)) << bad;
  }
}

TEST(PasswordReports, OwnReaderTakesFlatObjectsOnly) {
  // Keys other than u and p may hold a number, boolean or null and are passed over; a nested
  // object as the password makes the reader refuse.
  auto r = read_password_report(R"({"u":"ann","p":"s\u00e9cr\"et","n":1,"b":true,"z":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user, "ann");
  // The literal is split because a hex escape takes every hex digit that follows: \xa9 directly
  // before cr would swallow the c.
  EXPECT_EQ(r->password.view(),
            "s\xc3\xa9"
            "cr\"et");
  auto no_user = read_password_report(R"({"p":"x"})");
  ASSERT_TRUE(no_user);
  EXPECT_EQ(no_user->user, "");
  for (const char* bad : {"", "{", R"({"p":{"x":1}})", R"({"p":"x"} trailing)", R"({"p":"\ud800"})", R"([1])"}) {
    EXPECT_FALSE(read_password_report(bad)) << bad;
  }
}

class ConsoleBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests' page_tag(5) refers to this tab id. The last take_events() throws away what
    // opening the page raised, so each test counts its own events only.
    page = e.open_page(5, "https://site.test/login");
    e.backend.pump();
    e.backend.address_change(page.id, "https://site.test/login");
    e.backend.pump();
    e.take_events();
  }
  std::optional<int> send(const std::string& text) {
    // The answer is read after the pump, which lets the handler run; 1 means the message was
    // consumed, 0 that it was not.
    auto ticket = e.backend.console_message(page.id, text);
    e.backend.pump();
    return e.backend.answer(ticket);
  }
  // What the page agent of the tab's current document writes before a report.
  std::string agent_tag() { return page_tag(5) + document_token(*page.view) + ":"; }
  RunningEngine e;
  test::Page page;
};

// Another tab's tag is treated like ordinary page text and answered 0, while the tab's own tag is
// consumed even when what follows is unknown and raises nothing.
TEST_F(ConsoleBridge, OnlyThisTabsTagIsConsumed) {
  EXPECT_EQ(send("hello from the page"), 0);
  EXPECT_EQ(send(page_tag(6) + "form{\"has\":true}"), 0);
  EXPECT_EQ(send(page_tag(5) + "nonsense{}"), 1);
  EXPECT_TRUE(e.take_events().empty());
}

TEST_F(ConsoleBridge, ReportsBecomeCappedEvents) {
  const std::string tag = agent_tag();
  note_user_input(*page.view);  // the video report opens a tab
  // Nine reports give seven events: the save without p and the blob: video are dropped. A "has"
  // that isn't the boolean true counts as false, 700 selected characters are cut to 600, a
  // 600-character password to 512, and 10.7 becomes 10.
  send(tag + "form");
  send(tag + "form{\"has\":1}");
  send(tag + "form{\"has\":true}");
  send(tag + "sel{\"t\":\"\"}");
  send(tag + "sel{\"t\":\"" + std::string(700, 'a') + "\",\"x\":10.7,\"y\":4}");
  send(tag + "save{\"u\":\"ann\"}");
  send(tag + "save{\"p\":\"" + std::string(600, 'p') + "\"}");
  send(tag + "vid{\"u\":\"blob:https://site.test/x\"}");
  send(tag + "vid{\"u\":\"HTTPS://Site.TEST/v.mp4\"}");
  auto events = e.take_events();
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(std::get<PasswordFormSeen>(events[0]).present, false);
  EXPECT_EQ(std::get<PasswordFormSeen>(events[1]).present, false);
  EXPECT_EQ(std::get<PasswordFormSeen>(events[2]).present, true);
  EXPECT_EQ(std::get<TextSelected>(events[3]), (TextSelected{5, "", 0, 0, current_document(*page.view).serial}));
  EXPECT_EQ(std::get<TextSelected>(events[4]).text.size(), 600u);
  EXPECT_EQ(std::get<TextSelected>(events[4]).x, 10);
  const auto& saved = std::get<PasswordSubmitted>(events[5]);
  EXPECT_EQ(saved.username, "");
  EXPECT_EQ(saved.password.view().size(), 512u);
  EXPECT_EQ(std::get<VideoFailed>(events[6]).address, "https://site.test/v.mp4");
}

TEST_F(ConsoleBridge, ForgedTrustAndAllowChangeNothing) {
  const std::string tag = page_tag(5);
  // A web page knows the tag but not a token the browser issued.
  send(tag + "trust{\"h\":\"site.test\"}");
  send(tag + "trust{\"h\":\"site.test\",\"t\":\"00000000000000000000000000000000\"}");
  send(tag + "allow{\"h\":\"evil.test\",\"t\":\"guess\"}");
  {
    // Locked in a block of its own, so that the mutex is free again when the next send() runs the
    // handler.
    std::lock_guard lock(e.shared->exceptions_mutex);
    EXPECT_TRUE(e.shared->certificate_exceptions.empty());
  }
  // A token is bound to its tab, kind and host, and works once.
  const std::string token = issue_page_token(*e.shared, {5, "trust", "site.test", "ab12"});
  send(tag + "allow{\"h\":\"site.test\",\"t\":\"" + token + "\"}");
  send(tag + "trust{\"h\":\"other.test\",\"t\":\"" + token + "\"}");
  {
    std::lock_guard lock(e.shared->exceptions_mutex);
    EXPECT_TRUE(e.shared->certificate_exceptions.empty());
  }
  // A new token, so the result doesn't depend on whether the first one outlives its two
  // mismatches. The value ab12 isn't in the message: it reaches the exception key from what was
  // issued with the token. The host matches whatever its case.
  const std::string again = issue_page_token(*e.shared, {5, "trust", "site.test", "ab12"});
  send(tag + "trust{\"h\":\"SITE.test\",\"t\":\"" + again + "\"}");
  send(tag + "trust{\"h\":\"site.test\",\"t\":\"" + again + "\"}");
  std::lock_guard lock(e.shared->exceptions_mutex);
  EXPECT_EQ(e.shared->certificate_exceptions, (std::set<std::string>{certificate_exception_key("site.test", "ab12")}));
}

TEST_F(ConsoleBridge, SwitchedOffChecksAreConsumedAndSilent) {
  // Each switch is off while the matching report arrives. The tag carries the current document's
  // token, so the silence is due to the switches and not to a stale document.
  page_flags().warn_pages = false;
  shield::set_adult_keywords(false, {});
  page_flags().better_video_controls = false;
  const std::string tag = agent_tag();
  EXPECT_EQ(send(tag + "sec{\"miner\":true}"), 1);
  EXPECT_EQ(send(tag + "adult{\"title\":\"xxx videos\",\"text\":\"porn\"}"), 1);
  EXPECT_EQ(send(tag + "plyr{}"), 1);
  EXPECT_TRUE(e.take_events().empty());
  EXPECT_TRUE(e.backend.browser(page.id).scripts.empty());

  // The switch takes effect on the next report, without a new load.
  page_flags().warn_pages = true;
  send(tag + "sec{\"host\":\"forged.test\",\"miner\":true}");
  auto events = e.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PageDangerFound>(events[0]).level, shield::WarningLevel::Danger);
}

// A page spamming forged reports while it navigates away: nothing it sends
// after the next document started counts, and the next document's own
// agent is heard.
TEST_F(ConsoleBridge, ReportsOfADocumentBeingLeftCountForNothing) {
  // Kept as a copy, since agent_tag() follows the current document and changes once the next one
  // starts.
  const std::string leaving = agent_tag();
  EXPECT_EQ(send(leaving + "form{\"has\":true}"), 1);
  ASSERT_EQ(e.take_events().size(), 1u);
  e.backend.load_start(page.id);
  e.backend.address_change(page.id, "https://victim.test/");
  e.backend.pump();
  e.take_events();
  const std::string reports[] = {"sec{\"miner\":true}", "save{\"u\":\"ann\",\"p\":\"pw\"}", "form{\"has\":true}",
                                 "sel{\"t\":\"x\"}", "adult{\"title\":\"porn\",\"text\":\"porn\"}"};
  for (const std::string& r : reports) {
    EXPECT_EQ(send(leaving + r), 1) << r;      // still ours, never logged
    EXPECT_EQ(send(page_tag(5) + r), 1) << r;  // the old format carries no document
  }
  EXPECT_TRUE(e.take_events().empty());
  EXPECT_NE(agent_tag(), leaving);
  send(agent_tag() + "sec{\"miner\":true}");
  auto events = e.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PageDangerFound>(events[0]).tab, 5u);
  // The injected agent carries that same document's token.
  auto frame = CefPtr<cef_frame_t>::adopt(e.backend.make_frame(page.id, true, "https://victim.test/"));
  auto browser = CefPtr<cef_browser_t>::adopt(e.backend.browser_ref(page.id));
  bodies::inject_page_agent({e.shared, page.view}, browser.get(), frame.get(), 200);
  const auto scripts = e.backend.browser(page.id).scripts;
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts.back().find(page_nonce(5) + ":" + document_token(*page.view)), std::string::npos);
}

// Each event a report raises names the document whose token the report
// passed as it arrived, and the commit that ends that document names the
// next one, in the same queue: the window can tell which document spoke.
TEST_F(ConsoleBridge, EventsNameTheDocumentTheirReportCameFrom) {
  note_user_input(*page.view);
  auto document_of = [](const EngineEvent& event) {
    // Works for every event type: one without a document member yields 0. The check that leaving
    // isn't 0 keeps such an event from passing as a match.
    return std::visit(
        [](const auto& v) -> uint64_t {
          if constexpr (requires { v.document; }) return v.document;
          return 0;
        },
        event);
  };
  const std::string reports[] = {"sec{\"miner\":true}", "save{\"u\":\"ann\",\"p\":\"pw\"}", "form{\"has\":true}",
                                 "sel{\"t\":\"x\"}", "vid{\"u\":\"https://site.test/v.mp4\"}"};
  const uint64_t leaving = current_document(*page.view).serial;
  ASSERT_NE(leaving, 0u);
  for (const std::string& r : reports) send(agent_tag() + r);
  auto events = e.take_events();
  ASSERT_EQ(events.size(), std::size(reports));
  for (const EngineEvent& ev : events) EXPECT_EQ(document_of(ev), leaving) << event_kind_name(ev);

  e.backend.load_start(page.id);
  e.backend.pump();
  events = e.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto commit = std::get<LoadingStarted>(events[0]);
  EXPECT_TRUE(commit.main_frame);
  EXPECT_GT(commit.document, leaving);
  EXPECT_EQ(commit.document, current_document(*page.view).serial);
  // The video report gets through without new input: the earlier gesture still counts, and the
  // limit of one player starts again with the new document.
  for (const std::string& r : reports) send(agent_tag() + r);
  events = e.take_events();
  ASSERT_EQ(events.size(), std::size(reports));
  for (const EngineEvent& ev : events) EXPECT_EQ(document_of(ev), commit.document) << event_kind_name(ev);
}

// A failed-video report opens the player in a new tab: only after the
// user's own input to the page, and once per document.
TEST_F(ConsoleBridge, VideoReportsNeedAGestureAndOpenOnePlayerPerDocument) {
  auto videos = [&] {
    size_t n = 0;
    // Taking the events empties the queue, so each call counts only what came since the last one.
    for (auto& ev : e.take_events()) n += std::holds_alternative<VideoFailed>(ev);
    return n;
  };
  for (int i = 0; i < 40; ++i) send(agent_tag() + "vid{\"u\":\"https://site.test/v" + std::to_string(i) + ".mp4\"}");
  EXPECT_EQ(videos(), 0u);
  note_user_input(*page.view);
  for (int i = 0; i < 40; ++i) send(agent_tag() + "vid{\"u\":\"https://site.test/v" + std::to_string(i) + ".mp4\"}");
  EXPECT_EQ(videos(), 1u);
  e.backend.load_start(page.id);
  e.backend.pump();
  e.take_events();
  send(agent_tag() + "vid{\"u\":\"https://site.test/next.mp4\"}");
  EXPECT_EQ(videos(), 1u);
  // Input long ago is no gesture.
  e.backend.load_start(page.id);
  e.backend.pump();
  e.take_events();
  // A new document has just started, so the one-player limit can't be the reason for the 0 below;
  // the input's age, one second past kGestureLifetime, is.
  page.view->last_input_ns =
      (std::chrono::steady_clock::now() - kGestureLifetime - std::chrono::seconds(1)).time_since_epoch().count();
  send(agent_tag() + "vid{\"u\":\"https://site.test/late.mp4\"}");
  EXPECT_EQ(videos(), 0u);
}

TEST(PageLoading, ErrorsOfTheMainFrameQueueTheBrowsersPage) {
  RunningEngine e;
  auto page = e.open_page(8, "https://a.test/");
  e.backend.pump();
  // Three errors that must queue nothing: an aborted load, one outside the main frame, and one for
  // a data: address, the form the queued error page itself has, so a failing error page doesn't
  // call up another.
  e.backend.load_error(page.id, -3, "ERR_ABORTED", "https://a.test/");
  e.backend.load_error(page.id, -105, "ERR_NAME_NOT_RESOLVED", "https://a.test/", /*main_frame=*/false);
  e.backend.load_error(page.id, -105, "ERR_NAME_NOT_RESOLVED", "data:text/html,x");
  e.backend.pump();
  {
    std::lock_guard lock(e.shared->deferred_mutex);
    EXPECT_TRUE(e.shared->deferred_loads.empty());
  }
  e.backend.load_error(page.id, -105, "ERR_NAME_NOT_RESOLVED", "https://a.test/");
  e.backend.pump();
  std::lock_guard lock(e.shared->deferred_mutex);
  ASSERT_EQ(e.shared->deferred_loads.size(), 1u);
  EXPECT_EQ(e.shared->deferred_loads[0].first, 8u);
  EXPECT_TRUE(e.shared->deferred_loads[0].second.starts_with("data:text/html;charset=utf-8,"));
}

TEST(PageLoading, TheAgentGoesIntoWebPagesOnlyAndStatsRestart) {
  RunningEngine e;
  auto page = e.open_page(4, "https://a.test/");
  e.backend.pump();
  e.backend.load(page.id, "https://a.test/");
  e.backend.pump();
  e.backend.loading_state(page.id, true);
  e.backend.pump();
  // The tab keeps its web address while one of our data: pages shows.
  auto frame = CefPtr<cef_frame_t>::adopt(e.backend.make_frame(page.id, true, "data:text/html,x"));
  auto browser = CefPtr<cef_browser_t>::adopt(e.backend.browser_ref(page.id));
  bodies::inject_page_agent({e.shared, page.view}, browser.get(), frame.get(), 200);
  const auto scripts = e.backend.browser(page.id).scripts;
  // Still the one script from the web page's load: the injection into the data: frame added none.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find(page_nonce(4) + ":" + document_token(*page.view)), std::string::npos);
  EXPECT_EQ(scripts[0].find("__NONCE__"), std::string::npos);

  auto other = e.open_page(9, "about:blank");
  e.backend.pump();
  e.backend.load(other.id, "about:blank");
  e.backend.pump();
  EXPECT_TRUE(e.backend.browser(other.id).scripts.empty());

  int started = 0;
  // The queue hasn't been drained since tab 4 was opened. The filter leaves out commits, which
  // have main_frame set, and the events of tab 9.
  for (auto& ev : e.take_events())
    if (auto* s = std::get_if<LoadingStarted>(&ev); s && !s->main_frame && s->tab == 4) ++started;
  EXPECT_EQ(started, 2);
}

}  // namespace
}  // namespace kelvarin::engine
