// A page's own dialogs in the window, on the scripted engine: shown in the
// prompt card for the active tab and answered by the user, never by the
// browser; a page that asks again and again can be stopped.
#include <gtest/gtest.h>

#include "kelvarin/engine/permission_callbacks.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "common/ui_names.h"
#include "events/page_events.h"
#include "scripted_engine_window.h"

namespace kelvarin::app {
namespace {

using cef::testing::JsDialogSpec;

struct DialogWindow : testing_support::ScriptedEngineWindow {
  ui::AccessRecorder recorder;
  DialogWindow() { ui::set_access_recorder(&recorder); }
  ~DialogWindow() { ui::set_access_recorder(nullptr); }
  void frame() {
    recorder.begin_frame();
    window.frame(*app);
  }
  // Enough frames (1/60 s each) for the card's press guard to open.
  void settle() {
    for (int i = 0; i < 40; ++i) frame();
  }
  const ui::AccessNode* node(std::string_view name) const {
    for (const ui::AccessNode& n : recorder.nodes())
      if (n.name == name) return &n;
    return nullptr;
  }
  void press(std::string_view name) {
    const ui::AccessNode* n = node(name);
    ASSERT_TRUE(n) << "nothing named " << name;
    recorder.press(n->id);
    frame();
    frame();
  }
  std::vector<std::string> answers() const { return backend.callback_answers(); }
  const std::optional<ui::PageDialogView>& shown() const { return app->ui.prompts.page_dialog_view; }
};

TEST(PageDialogs, EachKindIsShownAndAnsweredByTheUser) {
  const struct {
    JsDialogSpec spec;
    std::vector<std::string> buttons;
    std::string pressed;
    std::string answer;
  } cases[] = {
      {{JSDIALOGTYPE_ALERT, false, "https://notes.test/", "Saved.", ""}, {"OK"}, "OK", "dialog 1 "},
      {{JSDIALOGTYPE_CONFIRM, false, "https://notes.test/", "Delete the draft?", ""},
       {"Cancel", "OK"},
       "Cancel",
       "dialog 0 "},
      {{JSDIALOGTYPE_PROMPT, false, "https://notes.test/", "Your name?", "Ada"},
       {"Cancel", "OK"},
       "OK",
       "dialog 1 Ada"},
      {{JSDIALOGTYPE_ALERT, true, "", "", ""}, {"Stay", "Leave"}, "Stay", "dialog 0 "},
      {{JSDIALOGTYPE_ALERT, true, "", "", ""}, {"Stay", "Leave"}, "Leave", "dialog 1 "},
  };
  for (const auto& c : cases) {
    DialogWindow w;
    ASSERT_TRUE(w.app->engine);
    auto [tab, id] = w.page("https://notes.test/");
    w.backend.js_dialog(id, c.spec);
    w.settle();
    ASSERT_TRUE(w.shown()) << c.pressed;
    EXPECT_TRUE(w.answers().empty()) << "answered before the user did";
    for (const std::string& b : c.buttons) EXPECT_TRUE(w.node(b)) << b;
    if (!c.spec.leave) {
      EXPECT_EQ(w.shown()->message, c.spec.message);
      EXPECT_EQ(w.shown()->site, "https://notes.test");
    }
    w.press(c.pressed);
    EXPECT_EQ(w.answers(), std::vector<std::string>{c.answer}) << c.pressed;
    EXPECT_FALSE(w.shown());
    EXPECT_EQ(engine::kept_permission_callbacks(), 0u);
  }
}

TEST(PageDialogs, ABackgroundTabsDialogWaitsForItsTabAndAClosedTabsIsCancelled) {
  DialogWindow w;
  ASSERT_TRUE(w.app->engine);
  auto [first, first_id] = w.page("https://a.test/");
  auto [second, second_id] = w.page("https://b.test/");
  w.backend.js_dialog(first_id, JsDialogSpec{JSDIALOGTYPE_CONFIRM, false, "https://a.test/", "Sure?", ""});
  w.settle();
  EXPECT_FALSE(w.shown());  // the second tab is in front, and the window is free to use
  dispatch_command(*w.app, command::SelectTab{first});
  w.frame();
  ASSERT_TRUE(w.shown());
  EXPECT_EQ(w.shown()->message, "Sure?");
  dispatch_command(*w.app, command::CloseTab{first});
  w.frame();
  EXPECT_FALSE(w.shown());
  EXPECT_EQ(w.answers(), std::vector<std::string>{"dialog 0 "});
  EXPECT_EQ(engine::kept_permission_callbacks(), 0u);
  (void)second;
  (void)second_id;
}

TEST(PageDialogs, APageThatKeepsAskingCanBeStopped) {
  DialogWindow w;
  ASSERT_TRUE(w.app->engine);
  auto [tab, id] = w.page("https://loop.test/");
  const JsDialogSpec again{JSDIALOGTYPE_ALERT, false, "https://loop.test/", "Again!", ""};
  w.backend.js_dialog(id, again);
  w.settle();
  ASSERT_TRUE(w.shown());
  EXPECT_FALSE(w.shown()->offer_stop);  // a first dialog is not a loop
  EXPECT_FALSE(w.node("Stop this page from asking more"));
  w.press("OK");

  // The next one, hard on the heels of the answer, offers to stop them.
  w.backend.js_dialog(id, again);
  w.settle();
  ASSERT_TRUE(w.shown());
  EXPECT_TRUE(w.shown()->offer_stop);
  w.press("Stop this page from asking more");
  w.press("OK");
  EXPECT_EQ(w.answers(), (std::vector<std::string>{"dialog 1 ", "dialog 1 "}));

  // From then on the page's dialogs are answered at once, never shown.
  w.backend.js_dialog(id, again);
  w.backend.js_dialog(id, JsDialogSpec{JSDIALOGTYPE_CONFIRM, false, "https://loop.test/", "Really?", ""});
  w.frame();
  w.frame();
  EXPECT_FALSE(w.shown());
  EXPECT_EQ(w.answers(), (std::vector<std::string>{"dialog 1 ", "dialog 1 ", "dialog 0 ", "dialog 0 "}));
  EXPECT_EQ(engine::kept_permission_callbacks(), 0u);
}

TEST(PageDialogs, ADialogThePageClosedItselfLeavesTheWindow) {
  DialogWindow w;
  ASSERT_TRUE(w.app->engine);
  auto [tab, id] = w.page("https://notes.test/");
  w.backend.js_dialog(id, JsDialogSpec{JSDIALOGTYPE_ALERT, true, "", "", ""});
  w.settle();
  ASSERT_TRUE(w.shown());
  w.backend.js_dialog_closed(id);
  w.frame();
  w.frame();
  EXPECT_FALSE(w.shown());
  EXPECT_EQ(engine::kept_permission_callbacks(), 0u);
}

}  // namespace
}  // namespace kelvarin::app
