// The login-password question: what a user's typing, clicks and keys send
// back, in a context without a renderer; that nothing typed outlives the
// question; and that the field never tells assistive tools what it holds.

#include "kelvarin/ui/window/identity_question.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/described.h"

namespace kelvarin::ui {
namespace {

using testing::DescribedFrames;

TEST(IdentityQuestionRules, TheFieldIsNamedByTheServicesPrompt) {
  struct Case {
    std::string_view prompt, label;
  };
  for (const Case& c : {Case{"Password: ", "Password"}, Case{"", "Password"}, Case{" : ", "Password"},
                        Case{"One-time code:", "One-time code"}, Case{"  login: ", "login"}})
    EXPECT_EQ(identity_field_label(c.prompt), c.label) << c.prompt;
}

class QuestionFrames : public ::testing::Test {
 protected:
  void SetUp() override { ask(7); }
  void ask(std::uint64_t question, bool echo = false) {
    state.view = IdentityQuestionView{question,
                                      "Show a saved password. Enter your login password.",
                                      "Password: ",
                                      {"Your password expires in 3 days"},
                                      echo};
  }
  std::vector<ui::UiCommand> frame(std::vector<InputEvent> events = {}) {
    std::vector<ui::UiCommand> commands;
    ui.bare([&] { identity_question_host(state, theme_colors(false), commands); }, std::move(events));
    return commands;
  }
  // Frames with no input, long enough for the press guard to open.
  void settle() {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(frame().empty());
  }
  std::vector<ui::UiCommand> press(std::vector<InputEvent> down_up) {
    auto first = frame(std::move(down_up));
    auto second = frame();
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }
  std::vector<ui::UiCommand> click(std::string_view name) { return press(ui.click(name)); }
  static std::vector<InputEvent> key(std::int32_t sym, std::int32_t scancode) {
    return {KeyEvent{sym, scancode, 0, true, false}, KeyEvent{sym, scancode, 0, false, false}};
  }
  void type(std::string text) { ASSERT_TRUE(frame({TextInputEvent{std::move(text)}}).empty()); }
  bool wiped() const {
    return std::all_of(state.answer.begin(), state.answer.end(), [](char c) { return c == 0; });
  }
  static const ui::command::AnswerIdentityQuestion& only(const std::vector<ui::UiCommand>& commands) {
    EXPECT_EQ(commands.size(), 1u);
    return std::get<ui::command::AnswerIdentityQuestion>(commands.at(0));
  }

  DescribedFrames ui{ImVec2(1000, 700)};
  IdentityQuestionState state;
};

TEST_F(QuestionFrames, TheTypedPasswordLeavesInOneAnswerAndIsWiped) {
  settle();
  type("s3cr");
  type("et");
  // Assistive tools learn that a password field is there, never its text.
  const AccessNode* field = ui.node("Password");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->role, AccessRole::TextEntry);
  EXPECT_TRUE(field->text.empty());
  ASSERT_NE(ui.node("Verify"), nullptr);

  auto commands = click("Verify");
  const auto& answer = only(commands);
  EXPECT_EQ(answer.question, 7u);
  EXPECT_FALSE(answer.cancelled);
  EXPECT_EQ(answer.answer.view(), "s3cret");
  EXPECT_TRUE(wiped());
}

TEST_F(QuestionFrames, EnterAnswersEscapeAndCancelRefuseAndNothingTypedStays) {
  settle();
  type("right");
  auto commands = press(key(SDLK_RETURN, SDL_SCANCODE_RETURN));
  EXPECT_EQ(only(commands).answer.view(), "right");

  ask(8);
  settle();
  type("half-typed");
  commands = press(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
  EXPECT_TRUE(only(commands).cancelled);
  EXPECT_TRUE(only(commands).answer.empty());
  EXPECT_TRUE(wiped());

  ask(9);
  settle();
  type("x");
  commands = click("Cancel");
  EXPECT_EQ(only(commands).question, 9u);
  EXPECT_TRUE(only(commands).cancelled);
  EXPECT_TRUE(wiped());
}

TEST_F(QuestionFrames, PressesTooEarlyAndEmptyAnswersSendNothing) {
  frame();  // the card appears and hands its field the keyboard
  frame();
  type("early");
  // Within half a second of the card appearing a press was meant for the page.
  EXPECT_TRUE(click("Verify").empty());
  settle();
  EXPECT_EQ(only(click("Verify")).answer.view(), "early");

  ask(10);
  settle();
  EXPECT_TRUE(click("Verify").empty());
  EXPECT_TRUE(press(key(SDLK_RETURN, SDL_SCANCODE_RETURN)).empty());
}

TEST_F(QuestionFrames, ANewQuestionOrNoneWipesWhatWasTyped) {
  settle();
  type("meant for seven");
  ask(11);
  frame();
  EXPECT_TRUE(wiped());
  type("meant for eleven");
  state.view.reset();
  EXPECT_TRUE(frame().empty());
  EXPECT_TRUE(wiped());
  EXPECT_EQ(ui.node("Verify"), nullptr);
}

}  // namespace
}  // namespace kelvarin::ui
