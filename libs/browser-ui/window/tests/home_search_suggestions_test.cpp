// The home page's search box drives the window's suggestion list: typed
// through the real window body, with phrases from a loopback suggestion
// service of the test's own, and never asked from a private window or
// with suggestions off.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "kelvarin/core/profile.h"
#include "kelvarin/testing/http_server.h"
#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/pages/address_suggestions.h"
#include "kelvarin/ui/window/browser_window.h"
#include "support/controls.h"
#include "support/headless.h"
#include "support/window_frames.h"

namespace kelvarin::ui {
namespace {

using namespace std::chrono_literals;
using ui::InputEvent;
using ui::KeyEvent;

// Physical key positions as SDL numbers them. The events built from them carry 0 as the key
// symbol, so what handles them has to go by scancode.
constexpr std::int32_t kScanDown = 81, kScanEnter = 40;

// Press and release travel in the same frame's batch of events.
std::vector<InputEvent> press(std::int32_t scancode) {
  return {KeyEvent{0, scancode, 0, true, false}, KeyEvent{0, scancode, 0, false, false}};
}

// Polls for up to 300 × 10 ms, about three seconds. The condition runs once more after the loop,
// even when it has already held, so it must bear being repeated; one caller draws a frame in it.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

class HomeSuggestions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile lives in the test's own temporary folder, so no real user's data is read or
    // changed.
    auto opened = core::open_profile_in(core::DataFolder{temp.path(), core::DataFolderSource::Environment},
                                        std::nullopt, "Default", false);
    ASSERT_TRUE(opened) << opened.error();
    profile.emplace(std::move(*opened));
    profile->settings.auto_shortcut_icons = false;
    // The second tab's title begins with "Kel", so typing "kel" matches it locally without the
    // service. It is the row that remains when the service is not asked.
    in.tabs = {{1, "", "kelvarin://home", false}, {2, "Kelp forests", "https://kelp.test/", false}};
    in.active = 1;
    // Points into the optional below, so the profile must not be replaced while the window input
    // is in use.
    in.profile = &*profile;
    in.suggestion_endpoint = service.base_url();
  }
  std::vector<UiCommand> frame(std::vector<InputEvent> events = {}) {
    return ui::testing::window_frames(gui, state, in, std::move(events), &controls);
  }
  // Leaves the box focused with the text typed. A failed assertion here ends only this helper, not
  // the test that called it.
  void focus_and_type(std::string_view text) {
    frame();
    frame();
    auto box = controls.centre("Search with Kelvarin");
    ASSERT_TRUE(box);
    frame(ui::testing::click_at(*box));
    ASSERT_TRUE(state.pages.home_search_focused);
    // One character per frame, like real typing, so the test can tell a request per key from one
    // for the whole burst. It splits by byte and so suits ASCII text only.
    for (char c : text) frame({ui::TextInputEvent{std::string(1, c)}});
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const Suggestion& s : state.suggestion_list.suggestions) out.push_back(s.label);
    return out;
  }

  // Answers with one fixed phrase and one that repeats the received query, so a suggestion's label
  // shows what was asked. The query goes into the JSON unescaped, so it must hold no quotes.
  kelvarin::testing::HttpTestServer service{[](const kelvarin::testing::TestRequest& r) {
    return kelvarin::testing::TestResponse{.body = R"([{"phrase":"kelvarin browser"},{"phrase":")" + r.query + "\"}]"};
  }};
  // Declared before the profile, so the folder is removed only after the profile has been
  // destroyed.
  kelvarin::testing::TempDir temp{"kelvarin-home-suggestions"};
  std::optional<core::Profile> profile;
  ui::testing::Headless gui{ImVec2(1200, 800)};
  ui::testing::Controls controls;
  UiState state;
  WindowInput in;
};

TEST_F(HomeSuggestions, PhrasesOfTheServiceShowUnderTheBoxAndEnterPushesTheChosenOne) {
  in.search_suggestions = true;
  focus_and_type("kel");
  // The reply arrives while the test waits, so each poll draws a frame to let the window take it
  // in. Three rows are the two phrases and the matching tab.
  ASSERT_TRUE(wait_until([&] {
    frame();
    return state.suggestion_list.suggestions.size() == 3;
  }));
  EXPECT_EQ(service.requests().size(), 1u) << "one request for the burst of keys";
  EXPECT_EQ(service.requests()[0].path, "/api/autocompletes");
  EXPECT_EQ(service.requests()[0].query, "q=kel");
  EXPECT_EQ(labels(), (std::vector<std::string>{"kelvarin browser", "q=kel", "Kelp forests"}));
  EXPECT_EQ(state.suggestion_list.suggestions_owner, kHomeSearchOwner);
  // Down selects the first row, index 0, and leaves the typed text alone. Enter then sends that
  // row's label, not "kel", and empties the list.
  frame(press(kScanDown));
  EXPECT_EQ(state.suggestion_list.suggestion_selected, 0u);
  EXPECT_EQ(state.pages.home_search_text, "kel") << "the arrow went to the list";
  const std::vector<UiCommand> commands = frame(press(kScanEnter));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, "kelvarin browser");
  EXPECT_TRUE(state.suggestion_list.suggestions.empty());
}

TEST_F(HomeSuggestions, EnterWithoutAChoiceSearchesTheTypedText) {
  in.search_suggestions = true;
  focus_and_type("otters");
  // No row was selected with an arrow key, so Enter falls back to the box's own text.
  const std::vector<UiCommand> commands = frame(press(kScanEnter));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::Navigate>(commands[0]).text, "otters");
}

TEST_F(HomeSuggestions, APrivateWindowOrSuggestionsOffNeverAsksTheService) {
  struct Case {
    bool is_private, suggestions;
  };
  // Each row turns off one condition alone: a private window with suggestions allowed, then a
  // normal window with them off.
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    // Only the UI state starts afresh. The service keeps its request log, so the second round's
    // check covers both rounds.
    state = UiState{};
    in.private_window = c.is_private;
    in.search_suggestions = c.suggestions;
    focus_and_type("kel");
    // Gives an unwanted request time to reach the service; checking at once would pass even if one
    // were on its way.
    std::this_thread::sleep_for(300ms);
    frame();
    EXPECT_TRUE(service.requests().empty()) << c.is_private;
    // Only the window's own rows: the other tab.
    EXPECT_EQ(labels(), (std::vector<std::string>{"Kelp forests"})) << c.is_private;
  }
}

}  // namespace
}  // namespace kelvarin::ui
