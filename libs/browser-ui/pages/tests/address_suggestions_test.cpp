// The address suggestion list: its rows from each source as tables, and the
// list driven through the real window with synthetic keys and clicks, its
// phrases fetched from a loopback suggestion service of the test's own.
#include "kelvarin/ui/pages/address_suggestions.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kelvarin/testing/http_server.h"
#include "support/headless.h"
#include "support/window_frames.h"

namespace kelvarin::ui {
namespace {

using namespace std::chrono_literals;
using ui::InputEvent;
using ui::KeyEvent;

// Tests the suggestion rows on two levels. The first tests call the query filters and
// build_suggestions directly with fixed tabs, bookmarks, history and phrases. The others run whole
// window frames through Window, whose state and input last from frame to frame, and check the list
// in that state and the commands each frame returns. The service tests also depend on real time,
// because a request leaves only after a pause in the typing.
constexpr std::int32_t kScanDown = 81, kScanUp = 82, kScanEscape = 41, kScanEnter = 40;

std::vector<std::string> labels(const std::vector<Suggestion>& rows) {
  std::vector<std::string> out;
  for (const Suggestion& r : rows) out.push_back(r.label);
  return out;
}

// The queries used here, such as "exa", match tabs 2, 3 and 4. Tab 2 is active, so it should be
// missing from the rows, which leaves "Example shop" and "Example three".
WindowInput window() {
  WindowInput in;
  in.tabs = {{1, "Morning news", "https://news.test/", false},
             {2, "Example docs", "https://docs.test/", false},
             {3, "Example shop", "https://shop.test/", false},
             {4, "Example three", "https://example.com/three", false},
             {5, "Other", "https://other.test/", false}};
  in.active = 2;
  return in;
}

TEST(Suggestions, QueryIsTrimmedAndOnlyModestTextsAskTheService) {
  EXPECT_EQ(suggestion_query("  kel \t"), "kel");
  EXPECT_EQ(suggestion_query("\xE3\x80\x80kel\xC2\xA0"), "kel");  // ideographic and no-break spaces
  EXPECT_EQ(suggestion_query(" \n "), "");
  struct Case {
    std::string query;
    bool asks;
  };
  // 120 bytes without a space may ask and 121 may not. A space lowers the limit: 79 letters and a
  // space, 80 bytes, still ask, while 80 letters followed by " b", 82 bytes, do not. The text with
  // a scheme and the empty text are refused as well.
  for (const Case& c : {Case{"k", true}, Case{std::string(120, 'a'), true}, Case{std::string(121, 'a'), false},
                        Case{"https://x", false}, Case{std::string(79, 'a') + " ", true},
                        Case{std::string(80, 'a') + " b", false}, Case{std::string(100, 'a'), true}, Case{"", false}}) {
    EXPECT_EQ(remote_fetch_qualifies(c.query), c.asks) << c.query.size();
  }
}

TEST(Suggestions, RowsComeFromEachSourceInOrderWithinTheirLimits) {
  WindowInput in = window();
  in.search_bookmarks = [](std::string_view) {
    return std::vector<FoundPage>{
        {"B1", "https://b1/"}, {"B2", "https://b2/"}, {"B3", "https://shared/"}, {"B4", "https://b4/"}};
  };
  in.search_history = [](std::string_view) {
    return std::vector<FoundPage>{{"", "https://h1/"},
                                  {"Shared", "https://shared/"},
                                  {"H3", "https://h3/"},
                                  {"H4", "https://h4/"},
                                  {"H5", "https://h5/"}};
  };
  // Without "EXAMPLE", which equals the query apart from case, seven phrases remain, and the limit
  // of six drops p7.
  const std::vector<std::string> phrases = {"EXAMPLE", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
  const std::vector<Suggestion> rows = build_suggestions("example", phrases, in);
  // The phrase equal to the query is left out; the active tab (2) is never
  // offered; tab 3 matches by title and address and shows once; the history
  // row with the bookmark's address is dropped and counts among the four;
  // a history row without a title shows its address.
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5", "p6", "Example shop", "Example three",
                                                    "B1", "B2", "B3", "https://h1/", "H3", "H4"}));
  // The rows are addressed by position: 0 to 5 are phrases, 6 and 7 tabs, 8 to 10 bookmarks and 11
  // to 13 history.
  EXPECT_EQ(rows[6].detail, "Switch to tab \xC2\xB7 https://shop.test/");
  EXPECT_EQ(std::get<command::SelectTab>(rows[6].command).id, 3u);
  EXPECT_EQ(std::get<command::Navigate>(rows[0].command).text, "p1");
  EXPECT_EQ(rows[8].kind, SuggestionKind::BookmarkMatch);
  EXPECT_EQ(rows[11].kind, SuggestionKind::HistoryMatch);
  // One byte: phrases only.
  EXPECT_EQ(labels(build_suggestions("e", phrases, in)).size(), 6u);
  EXPECT_EQ(build_suggestions("e", phrases, in)[5].kind, SuggestionKind::SearchPhrase);
}

// Press and release arrive in the same frame, so the key is not held into the next one.
std::vector<InputEvent> press(std::int32_t scancode) {
  return {KeyEvent{0, scancode, 0, true, false}, KeyEvent{0, scancode, 0, false, false}};
}

struct Window {
  ui::testing::Headless gui{ImVec2(1200, 800)};
  UiState state;
  WindowInput in = window();
  std::vector<UiCommand> frame(std::vector<InputEvent> events = {}) {
    return ui::testing::window_frames(gui, state, in, std::move(events));
  }
  // Sends one byte per frame, so each counts as an edit of its own. This suits ASCII only, since a
  // longer UTF-8 character would be split.
  void type(std::string_view text) {
    for (char c : text) frame({ui::TextInputEvent{std::string(1, c)}});
  }
  // The assertion returns from this helper only; the calling test goes on after a failure.
  void focus() {
    frame();
    state.focus_address = true;
    frame();
    ASSERT_TRUE(state.address_focused);
  }
};

TEST(SuggestionList, ArrowKeysChooseARowAndEnterPushesIt) {
  Window w;
  w.focus();
  w.type("exa");
  ASSERT_EQ(labels(w.state.suggestion_list.suggestions), (std::vector<std::string>{"Example shop", "Example three"}));
  EXPECT_EQ(w.state.suggestion_list.suggestion_rows.size(), 2u);
  w.frame(press(kScanUp));  // nothing chosen: the last row
  EXPECT_EQ(w.state.suggestion_list.suggestion_selected, 1u);
  w.frame(press(kScanDown));  // wraps to the first
  EXPECT_EQ(w.state.suggestion_list.suggestion_selected, 0u);
  EXPECT_TRUE(w.state.address_focused);  // the field kept the focus and its text
  EXPECT_EQ(w.state.address_text, "exa");
  // Exactly one command is expected: Enter on a chosen row must not also navigate to the typed
  // text.
  const std::vector<UiCommand> commands = w.frame(press(kScanEnter));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::SelectTab>(commands[0]).id, 3u);
  EXPECT_TRUE(w.state.suggestion_list.suggestions.empty());
}

TEST(SuggestionList, EscapeClosesItUntilTheTextChangesAndEnterThenNavigatesToTheText) {
  Window w;
  w.focus();
  w.type("exa");
  w.frame(press(kScanDown));
  w.frame(press(kScanEscape));
  EXPECT_TRUE(w.state.suggestion_list.suggestions.empty());
  EXPECT_TRUE(w.state.address_focused);
  EXPECT_EQ(w.state.address_text, "exa");  // Escape did not undo the typing
  // A further frame without input shows that the list stays closed and is not simply rebuilt.
  w.frame();
  EXPECT_TRUE(w.state.suggestion_list.suggestions.empty());
  w.type("m");
  // "exam" still matches the same two tabs, so the list comes back with both rows.
  EXPECT_EQ(w.state.suggestion_list.suggestions.size(), 2u);
  EXPECT_FALSE(w.state.suggestion_list.suggestion_selected.has_value());  // an edit forgets the choice
  const std::vector<UiCommand> commands = w.frame(press(kScanEnter));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, "exam");
}

TEST(SuggestionList, AClickOnARowPushesItsCommandOnce) {
  Window w;
  w.focus();
  w.type("exa");
  ASSERT_EQ(w.state.suggestion_list.suggestion_rows.size(), 2u);
  // Takes the rectangle recorded when the row was drawn and clicks its centre, so the test does
  // not depend on the layout. The second row is "Example three", tab 4.
  const PageRect second = w.state.suggestion_list.suggestion_rows[1];
  const std::vector<UiCommand> commands =
      w.frame(ui::testing::click_at(ImVec2((second.left + second.right) / 2, (second.top + second.bottom) / 2)));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::SelectTab>(commands[0]).id, 4u);
  EXPECT_TRUE(w.state.suggestion_list.suggestions_hidden);
}

// Tries for about three seconds, 300 times 10 ms. The condition is called once more for the
// result, so it must stay true when repeated.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(SuggestionList, PhrasesOfTheServiceShowForTheLastTextTyped) {
  // Echoes the query string as the second phrase, so the list itself shows which text was asked
  // for: "kel" gives "q=kel".
  kelvarin::testing::HttpTestServer service([](const kelvarin::testing::TestRequest& r) {
    return kelvarin::testing::TestResponse{.body = R"([{"phrase":"kelvarin browser"},{"phrase":")" + r.query + "\"}]"};
  });
  Window w;
  w.in.search_suggestions = true;
  w.in.suggestion_endpoint = service.base_url();
  w.focus();
  w.type("kel");  // three edits well within the service's wait
  ASSERT_TRUE(wait_until([&] { return !service.requests().empty(); }));
  // Longer than the worker's pause of 120 ms, so a second request for the same typing would have
  // time to arrive before the count is checked.
  std::this_thread::sleep_for(150ms);
  // The list changes only while a frame runs, so the condition draws one on each try. No tab
  // matches "kel", so both rows must be phrases.
  ASSERT_TRUE(wait_until([&] {
    w.frame();
    return w.state.suggestion_list.suggestions.size() == 2;
  }));
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].query, "q=kel");
  EXPECT_EQ(labels(w.state.suggestion_list.suggestions), (std::vector<std::string>{"kelvarin browser", "q=kel"}));
  EXPECT_EQ(w.state.suggestion_list.suggestions[0].kind, SuggestionKind::SearchPhrase);
  // A text the service is not asked about empties the phrases at once.
  w.type("://");
  EXPECT_TRUE(w.state.suggestion_list.suggestions.empty());
  EXPECT_EQ(service.requests().size(), 1u);
}

// Each round has one reason not to ask: first a private window with suggestions on, then an
// ordinary window with suggestions off.
TEST(SuggestionList, APrivateWindowOrSuggestionsOffNeverAsksTheService) {
  for (const bool is_private : {true, false}) {
    kelvarin::testing::HttpTestServer service([](const kelvarin::testing::TestRequest&) {
      return kelvarin::testing::TestResponse{.body = R"([{"phrase":"leak"}])"};
    });
    Window w;
    w.in.private_window = is_private;
    w.in.search_suggestions = !is_private ? false : true;
    w.in.suggestion_endpoint = service.base_url();
    w.focus();
    w.type("kel");
    // Well past the 120 ms pause, so a request would have reached the service by now, and its
    // phrase "leak" could show up as a row.
    std::this_thread::sleep_for(300ms);
    w.frame();
    EXPECT_TRUE(service.requests().empty()) << is_private;
    EXPECT_TRUE(w.state.suggestion_list.suggestions.empty()) << is_private;
  }
}

}  // namespace
}  // namespace kelvarin::ui
