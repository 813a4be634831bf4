/*
 * Follows a site's permission request from its arrival to the reply. Saved settings may decide it
 * at once; otherwise it joins app->page.permission_requests, from which a frame fills the prompt
 * view for the active tab, and an answer goes back by request id. The first tests call these
 * functions directly without an engine, while the later ones send prompts through a scripted back
 * end and read the replies it recorded. The last two check how an extension popup closes and how
 * popup windows are limited and removed.
 */
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "app_test_support.h"
#include "scripted_engine_window.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/engine/permission_callbacks.h"
#include "kelvarin/tabs/tab_list.h"
#include "events/page_events.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

// Decisions that need no engine: what is asked, refused or granted.
TEST(SiteQuestions, SettingsDecideBeforeTheUserIsAsked) {
  using core::PermissionKind;
  // Each case asks for kinds 0 and 1 together, so one refused kind refuses the whole request: in
  // the first case only the microphone is blocked, yet the notice names both. Being granted
  // without a question needs a stored yes for both kinds. In the last case the microphone has no
  // stored choice, so the user is asked, and about both kinds.
  const struct {
    std::vector<std::string> blocked_everywhere;
    std::vector<std::pair<PermissionKind, bool>> remembered;
    bool asked;
    std::string notice;
  } cases[] = {
      {{"microphone"},
       {},
       false,
       "Camera and Microphone request from cam.test was blocked (Settings > Site permissions)."},
      {{},
       {{PermissionKind::Camera, true}, {PermissionKind::Microphone, false}},
       false,
       "Camera and Microphone blocked for cam.test (you chose to remember this; change it in Site info)"},
      {{}, {{PermissionKind::Camera, true}, {PermissionKind::Microphone, true}}, false, ""},
      {{}, {{PermissionKind::Camera, true}}, true, ""},
  };
  for (const auto& c : cases) {
    TestProfile profile;
    auto app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
    app->window.notice.clear();  // the engine's absence
    app->profile.settings.blocked_permissions = c.blocked_everywhere;
    // Choices are stored under the same origin string the request carries below; with another
    // spelling they would not be found.
    for (auto [kind, allow] : c.remembered)
      core::set_site_permission(app->profile.settings, "https://cam.test", kind, allow);
    ask_site_permission(*app, engine::PermissionRequested{app->profile.tabs.active, "https://cam.test", {0, 1}, 41},
                        Clock::now());
    EXPECT_EQ(app->page.permission_requests.size(), c.asked ? 1u : 0u) << c.notice;
    EXPECT_EQ(app->window.notice, c.notice);
    if (c.asked) { EXPECT_EQ(app->page.permission_requests[0].kinds, (std::vector<std::uint8_t>{0, 1})); }
  }
}

TEST(SiteQuestions, PromptsShowTheActiveTabsFirstQuestionWithItsCount) {
  TestProfile profile;
  TestWindow window;
  auto app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
  const std::uint64_t a = app->profile.tabs.active;
  ASSERT_TRUE(tabs::open_tab(app->profile.tabs, "https://b.test/"));
  const std::uint64_t b = app->profile.tabs.active;
  // Opening a tab makes it the active one, so the first tab is put back in front before the
  // questions arrive.
  app->profile.tabs.active = a;
  // Tab a gets questions 1 and 3, tab b gets question 2 in between. The two questions of tab a
  // differ in kind (2 and 0), because a repeat of the same kind would join the pending one and the
  // count would be 1 instead of 2.
  for (auto [tab, id, kind] : {std::tuple{a, 1ull, 2}, {b, 2ull, 2}, {a, 3ull, 0}})
    ask_site_permission(*app, engine::PermissionRequested{tab, "https://x.test", {static_cast<std::uint8_t>(kind)}, id},
                        Clock::now());
  // The prompt view is filled while a frame runs, so every change below needs another frame before
  // the view is read again.
  window.frame(*app);
  ASSERT_TRUE(app->ui.prompts.permission_view);
  EXPECT_EQ(app->ui.prompts.permission_view->request_id, 1u);
  EXPECT_EQ(app->ui.prompts.permission_view->pending, 2u);
  // The values are the request id, whether to allow, and whether to remember. Nothing is
  // remembered here, which the check for empty site_permissions at the end relies on.
  dispatch_command(*app, command::AnswerPermissionRequest{1, true, false});
  window.frame(*app);
  EXPECT_EQ(app->ui.prompts.permission_view->request_id, 3u);
  EXPECT_EQ(app->ui.prompts.permission_view->pending, 1u);
  dispatch_command(*app, command::SelectTab{b});
  window.frame(*app);
  EXPECT_EQ(app->ui.prompts.permission_view->request_id, 2u);
  // Withdrawn by the engine: gone, and a late answer changes nothing.
  withdraw_permission_request(*app, 2);
  // This answer asks to allow and remember, so if the withdrawn id were still accepted, a choice
  // for x.test would show up in site_permissions.
  dispatch_command(*app, command::AnswerPermissionRequest{2, true, true});
  window.frame(*app);
  EXPECT_FALSE(app->ui.prompts.permission_view);
  EXPECT_TRUE(app->profile.settings.site_permissions.empty());
}

TEST(SiteQuestions, AResetChoiceIsAskedAgain) {
  TestProfile profile;
  auto app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());
  ask_site_permission(*app, engine::PermissionRequested{app->profile.tabs.active, "https://x.test", {2}, 5},
                      Clock::now());
  answer_permission_request(*app, 5, true, true);
  // Request 6 is settled by the choice remembered from request 5, so it never enters the list.
  ask_site_permission(*app, engine::PermissionRequested{app->profile.tabs.active, "https://x.test", {2}, 6},
                      Clock::now());
  EXPECT_TRUE(app->page.permission_requests.empty());
  // The command names the permission by the word "location" while requests carry the number 2.
  // Both must mean the same stored choice, or request 7 would be granted silently like request 6.
  dispatch_command(*app, command::ResetSitePermission{"https://x.test", "location"});
  ask_site_permission(*app, engine::PermissionRequested{app->profile.tabs.active, "https://x.test", {2}, 7},
                      Clock::now());
  ASSERT_EQ(app->page.permission_requests.size(), 1u);
  EXPECT_EQ(app->page.permission_requests[0].request_id, 7u);
}

// An answer carries only a request id, so two questions sharing one could receive each other's
// answer. The ids are drawn in the order engine, window, engine to catch a clash on either side of
// the window's own.
TEST(SiteQuestions, TheWindowsOwnQuestionsNeverTakeAnEngineId) {
  const std::uint64_t engine_id = engine::next_permission_request_id();
  const std::uint64_t own = new_permission_request_id();
  EXPECT_NE(own, engine_id);
  EXPECT_NE(engine::next_permission_request_id(), own);
}

// ---- with the engine on the scripted back end ----

struct EngineWindow : testing_support::ScriptedEngineWindow {
  // Compares whole strings, so a search for prompt 1 does not also count prompt 10. A count rather
  // than a yes or no lets the tests demand exactly one reply.
  std::size_t answers_with(std::string_view text) {
    std::size_t n = 0;
    for (const std::string& a : backend.callback_answers()) n += a == text;
    return n;
  }
};

TEST(SiteQuestionsOnTheEngine, AnAnswerRepliesToThePageAndIsRememberedAsChosen) {
  EngineWindow w;
  ASSERT_TRUE(w.app->engine);
  // The tab id is what the app's commands take; the second id names the browser to the scripted
  // back end.
  auto [tab, id] = w.page("https://maps.test/");
  w.backend.permission_prompt(id, 7, "https://maps.test", CEF_PERMISSION_TYPE_GEOLOCATION);
  w.window.frame(*w.app);
  ASSERT_TRUE(w.app->ui.prompts.permission_view);
  EXPECT_EQ(w.app->ui.prompts.permission_view->kinds, std::vector<std::uint8_t>{2});
  const std::uint64_t request = w.app->ui.prompts.permission_view->request_id;
  // A kind-5 question of the same tab draws from the same counter.
  EXPECT_NE(new_permission_request_id(), request);

  dispatch_command(*w.app, command::AnswerPermissionRequest{request, false, true});
  EXPECT_EQ(w.answers_with("prompt 7 cont " + std::to_string(CEF_PERMISSION_RESULT_DENY)), 1u);
  // No frame has run since the answer, so the view still holds the answered question and its site
  // can be read from it.
  EXPECT_EQ(core::site_permission(w.app->profile.settings, w.app->ui.prompts.permission_view->site,
                                  core::PermissionKind::Location),
            core::StoredPermission::Blocked);
  // The next request from the site is decided without asking.
  w.backend.permission_prompt(id, 8, "https://maps.test", CEF_PERMISSION_TYPE_GEOLOCATION);
  w.window.frame(*w.app);
  EXPECT_FALSE(w.app->ui.prompts.permission_view);
  EXPECT_EQ(w.answers_with("prompt 8 cont " + std::to_string(CEF_PERMISSION_RESULT_DENY)), 1u);
  // Neither prompt may leave its callback behind: the first is released by the user's answer, the
  // second by the remembered one.
  EXPECT_EQ(engine::kept_permission_callbacks(), 0u);
}

TEST(SiteQuestionsOnTheEngine, RepeatsOfAPendingQuestionJoinItAndGetItsAnswer) {
  EngineWindow w;
  ASSERT_TRUE(w.app->engine);
  auto [tab, id] = w.page("https://loop.test/");
  // A page asking in a loop, and one question of another kind between.
  for (int prompt = 1; prompt <= 40; ++prompt)
    w.backend.permission_prompt(id, prompt, "https://loop.test", CEF_PERMISSION_TYPE_GEOLOCATION);
  w.backend.permission_prompt(id, 41, "https://loop.test", CEF_PERMISSION_TYPE_NOTIFICATIONS);
  w.backend.permission_prompt(id, 42, "https://loop.test", CEF_PERMISSION_TYPE_GEOLOCATION);
  w.window.frame(*w.app);
  ASSERT_TRUE(w.app->ui.prompts.permission_view);
  EXPECT_EQ(w.app->ui.prompts.permission_view->pending, 2u);
  EXPECT_EQ(w.app->ui.prompts.permission_view->kinds, std::vector<std::uint8_t>{2});
  // Joined prompts share one question but each keeps its own callback: 41 for location (1 to 40,
  // and 42) plus one for notifications, behind only two pending questions.
  ASSERT_EQ(engine::kept_permission_callbacks(), 42u);

  // Chromium withdraws the first: the question stays for the others.
  w.backend.dismiss_permission_prompt(id, 1);
  w.window.frame(*w.app);
  ASSERT_TRUE(w.app->ui.prompts.permission_view);
  EXPECT_EQ(w.app->ui.prompts.permission_view->pending, 2u);
  const std::uint64_t request = w.app->ui.prompts.permission_view->request_id;
  dispatch_command(*w.app, command::AnswerPermissionRequest{request, true, false});
  const std::string accept = " cont " + std::to_string(CEF_PERMISSION_RESULT_ACCEPT);
  // The single answer must reach each remaining location prompt exactly once. Prompt 1 was
  // withdrawn and gets no reply.
  for (int prompt = 2; prompt <= 40; ++prompt)
    EXPECT_EQ(w.answers_with("prompt " + std::to_string(prompt) + accept), 1u);
  EXPECT_EQ(w.answers_with("prompt 42" + accept), 1u);
  EXPECT_EQ(w.answers_with("prompt 1" + accept), 0u);
  w.window.frame(*w.app);
  ASSERT_TRUE(w.app->ui.prompts.permission_view);
  EXPECT_EQ(w.app->ui.prompts.permission_view->kinds, std::vector<std::uint8_t>{3});
  // The callback still kept belongs to prompt 41, whose question of kind 3 now moves to the front.
  EXPECT_EQ(engine::kept_permission_callbacks(), 1u);
  dispatch_command(*w.app,
                   command::AnswerPermissionRequest{w.app->ui.prompts.permission_view->request_id, false, false});
  EXPECT_EQ(engine::kept_permission_callbacks(), 0u);
}

TEST(SiteQuestionsOnTheEngine, AQuestionOfAClosedTabIsRefusedAndReleased) {
  EngineWindow w;
  ASSERT_TRUE(w.app->engine);
  auto [tab, id] = w.page("https://cam.test/");
  w.backend.permission_prompt(id, 9, "https://cam.test", CEF_PERMISSION_TYPE_GEOLOCATION);
  w.window.frame(*w.app);
  ASSERT_EQ(w.app->page.permission_requests.size(), 1u);
  ASSERT_EQ(engine::kept_permission_callbacks(), 1u);

  dispatch_command(*w.app, command::CloseTab{tab});
  // Closing the tab must both drop the question and send a denial; dropping it alone would leave
  // the page waiting and the callback kept.
  w.window.frame(*w.app);
  EXPECT_TRUE(w.app->page.permission_requests.empty());
  EXPECT_EQ(w.answers_with("prompt 9 cont " + std::to_string(CEF_PERMISSION_RESULT_DENY)), 1u);
  EXPECT_EQ(engine::kept_permission_callbacks(), 0u);
}

TEST(ExtensionPopupOnTheEngine, ClosesLikeAMenu) {
  const struct {
    const char* what;
    float x, y;  // where the pointer is pressed; negative: Escape instead
    bool stays;
  } cases[] = {
      {"inside the popup", 800, 200, true},  // the panel spans x 716 to 1120
      {"on its button", 910, 20, true},
      {"elsewhere", 100, 600, false},
      {"Escape", -1, -1, false},
  };
  for (const auto& c : cases) {
    EngineWindow w;
    ASSERT_TRUE(w.app->engine);
    // The popup's browser lives in the engine and its record in the app, so the test sets up both
    // by hand. The checks at the end expect them to close or stay together.
    engine::open_extension_popup(*w.app->engine, "https://ext.test/popup.html", 800, 600);
    w.app->extensions.popup = "abc";
    w.app->extensions.popup_anchor = ButtonRect{900, 10, 932, 40};
    // A first frame without input lets the popup count as shown before the press arrives in the
    // next one.
    w.window.frame(*w.app);
    ASSERT_TRUE(w.app->extensions.popup) << c.what;
    EXPECT_EQ(w.app->extensions.popup_shown, "abc");
    auto press = [&](ImGuiIO& io) {
      if (c.x < 0) {
        io.KeysDown[SDL_SCANCODE_ESCAPE] = true;
      } else {
        io.MousePos = ImVec2(c.x, c.y);
        io.MouseDown[0] = true;
      }
    };
    w.window.frame(*w.app, {}, press);
    EXPECT_EQ(w.app->extensions.popup.has_value(), c.stays) << c.what;
    EXPECT_EQ(engine::has_extension_popup(*w.app->engine), c.stays) << c.what;
  }
}

TEST(PopupWindowsOnTheEngine, AtMostFourOpenAndOneWhosePageClosedIsRemoved) {
  EngineWindow w;
  ASSERT_TRUE(w.app->engine);
  std::vector<engine::PopupWindowRequested> asked;
  for (int i = 0; i < 5; ++i) asked.push_back({"https://pop.test/" + std::to_string(i), 400, 300});
  // The invalid address goes first to show that it takes none of the four places: addresses 0 to 3
  // open and 4 is turned away.
  asked.insert(asked.begin(), engine::PopupWindowRequested{"not an address", 400, 300});
  open_popup_windows(*w.app, asked);
  ASSERT_EQ(w.app->page.popup_windows.size(), 4u);
  EXPECT_EQ(w.app->page.popup_windows[0].title, "https://pop.test/0");
  for (const PopupWindow& p : w.app->page.popup_windows) {
    EXPECT_TRUE(p.key & engine::kPopupWindowBit);
    EXPECT_TRUE(w.app->engine->browsers.contains(p.key));
  }
  EXPECT_EQ(w.app->page.popup_windows[3].key, engine::popup_window_key(4));

  // The key is copied because the window list shrinks below. The entry reference after it is only
  // good until the browser is removed from the map, so it is not used after the frames run.
  const std::uint64_t second = w.app->page.popup_windows[1].key;
  auto& entry = w.app->engine->browsers.at(second);
  w.backend.close_by_page(entry.browser->get_identifier(entry.browser.get()));
  // The removal may take more than one frame, so the loop allows up to five and stops once the
  // count changes.
  for (int i = 0; i < 5 && w.app->page.popup_windows.size() == 4; ++i) w.window.frame(*w.app);
  ASSERT_EQ(w.app->page.popup_windows.size(), 3u);
  EXPECT_EQ(w.app->page.popup_windows[0].title, "https://pop.test/0");
  EXPECT_EQ(w.app->page.popup_windows[1].title, "https://pop.test/2");
  EXPECT_FALSE(w.app->engine->browsers.contains(second));
}

}  // namespace
}  // namespace kelvarin::app
