// The prompts under the address bar: their rules as tables of cases, and
// what a user's click does in a context without a renderer, including the
// presses a prompt must not take.

#include "kelvarin/ui/window/prompts.h"

#include <gtest/gtest.h>

#include "support/described.h"

namespace kelvarin::ui {
namespace {

using testing::DescribedFrames;

TEST(PromptRules, SiteTextWithoutScheme) {
  struct Case {
    std::string_view site, shown;
  };
  for (const Case& c :
       {Case{"https://a.example", "a.example"}, Case{"a.example", "a.example"},
        Case{"https://a.example://b", "a.example"}, Case{"", ""}, Case{"http://127.0.0.1:8080", "127.0.0.1:8080"}})
    EXPECT_EQ(site_without_scheme(c.site), c.shown) << c.site;
}

TEST(PromptRules, PlacementAndButtonWidths) {
  // The prompt starts at the bar's left edge but no closer than 8 px to the window's, so 0 becomes
  // 8 and 140 stays. Its top is 8 px under the bar's lower edge: 82 + 8 = 90.
  EXPECT_EQ(prompt_position({0, 50, 600, 82}).x, 8);
  EXPECT_EQ(prompt_position({0, 50, 600, 82}).y, 90);
  EXPECT_EQ(prompt_position({140, 50, 600, 82}).x, 140);
  // The gaps come off before the division. Both cases work out from a usable width of 358: (358 -
  // 2 * 8) / 3 = 114 and (358 - 10) / 2 = 174.
  EXPECT_FLOAT_EQ(prompt_button_width(kPromptWidth, 3, 8), 114);
  EXPECT_FLOAT_EQ(prompt_button_width(kPromptWidth, 2, 10), 174);
}

// What counts is when the press began, not when it ended. It must begin at least 0.5 s after the
// prompt was shown: 10.49 is refused, 10.5 is just enough, and a start before the prompt is
// refused as well.
TEST(PromptRules, OnlyPressesThatBeganLateEnoughCount) {
  struct Case {
    double shown, began;
    bool counts;
  };
  for (const Case& c :
       {Case{10, 9.9, false}, Case{10, 10, false}, Case{10, 10.49, false}, Case{10, 10.5, true}, Case{10, 30, true}})
    EXPECT_EQ(prompt_press_counts(c.shown, c.began), c.counts) << c.began;
}

TEST(PromptRules, AvatarsAndCuts) {
  EXPECT_EQ(avatar_letter(""), "?");
  EXPECT_EQ(avatar_letter("anna"), "A");
  EXPECT_EQ(avatar_letter("\xC3\x9F"
                          "ig"),
            "SS");  // ß grows to two letters
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \xB4 escape. The two bytes are one Cyrillic letter, so the capital is taken from a whole code
  // point, not from a byte.
  EXPECT_EQ(avatar_letter("\xD0\xB4"
                          "a"),
            "\xD0\x94");
  EXPECT_FLOAT_EQ(avatar_gradient_start(0), 0);
  EXPECT_FLOAT_EQ(avatar_gradient_start(2), 0.4f);
  EXPECT_FLOAT_EQ(avatar_gradient_start(5), avatar_gradient_start(0));  // the sixth row starts over
  EXPECT_EQ(first_code_points(std::string(300, 'a'), 160).size(), 160u);
  // The limit counts code points, not bytes: two é are four bytes, and no character is cut in
  // half. In the ASCII case above the two counts are the same.
  EXPECT_EQ(first_code_points("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(permission_label(5), "Download several files");
}

// The views are added from the lowest rank up and none is cleared, so each check shows that the
// newest one outranks those already waiting: permission, then popup, then save offer, then account
// choice.
TEST(PromptRules, OnePromptAtATime) {
  PromptState s;
  EXPECT_EQ(due_prompt(s), PromptKind::None);
  s.fill_accounts_view = FillAccountsView{};
  s.save_offer_view = SaveOfferView{"https://a.example", "ann"};
  EXPECT_EQ(due_prompt(s), PromptKind::SavePassword);
  s.blocked_popup_view = BlockedPopupView{"https://a.example", "https://ads.example/"};
  EXPECT_EQ(due_prompt(s), PromptKind::Popup);
  s.permission_view = PermissionView{"https://a.example", {0}, 7, 1};
  EXPECT_EQ(due_prompt(s), PromptKind::Permission);
}

// Draws the prompt host with a state that lives across frames. A click only yields a command or
// flips the switch; the view stays set until the test replaces or resets it, so one prompt can be
// answered several times in a row.
class PromptFrames : public ::testing::Test {
 protected:
  // The command list is new for each call, so a result holds only what that one frame asked for.
  std::vector<ui::UiCommand> frame(std::vector<InputEvent> events = {}) {
    std::vector<ui::UiCommand> commands;
    ui.bare([&] { prompt_host(state, theme_colors(false), {100, 50, 700, 82}, commands); }, std::move(events));
    return commands;
  }
  // Frames with no input, long enough for the press guard to open.
  void settle() {
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(frame().empty());
  }
  // The click's effect may come out in the frame after its events, so the commands of both frames
  // are joined in order. The prompt has to be settled first, or the press guard drops the click.
  std::vector<ui::UiCommand> click(std::string_view name) {
    auto first = frame(ui.click(name));
    auto second = frame();
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }
  DescribedFrames ui{ImVec2(900, 700)};
  PromptState state;
};

TEST_F(PromptFrames, AllowAnswersWithTheRequestAndTheSwitch) {
  state.permission_view = PermissionView{"https://cam.example", {0, 1}, 41, 3};
  settle();
  auto commands = click("Allow");
  // An assertion that ends the test, because the next line reads commands[0].
  ASSERT_EQ(commands.size(), 1u);
  auto answer = std::get<ui::command::AnswerPermissionRequest>(commands[0]);
  // The answer carries the id of the request it was drawn for, which ties it to that request and
  // no other.
  EXPECT_EQ(answer.id, 41u);
  EXPECT_TRUE(answer.allow);
  EXPECT_FALSE(answer.remember);  // the switch starts off

  click("Remember my choice for this site");
  EXPECT_TRUE(state.remember_choice);
  commands = click("Block");
  ASSERT_EQ(commands.size(), 1u);
  answer = std::get<ui::command::AnswerPermissionRequest>(commands[0]);
  EXPECT_FALSE(answer.allow);
  EXPECT_TRUE(answer.remember);

  // The next request, of another site too, finds the switch as it was left.
  state.permission_view = PermissionView{"https://other.example", {2}, 42, 1};
  settle();
  EXPECT_TRUE(state.remember_choice);
  commands = click("Allow");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::get<ui::command::AnswerPermissionRequest>(commands[0]).remember);
}

// "Not now" refuses just as "Block" does, but sends remember as false even with the switch on. The
// switch is confirmed on first, since otherwise the last check would pass for the wrong reason.
TEST_F(PromptFrames, NotNowBlocksAndNeverRemembers) {
  state.permission_view = PermissionView{"https://cam.example", {0}, 5, 1};
  settle();
  click("Remember my choice for this site");
  ASSERT_TRUE(state.remember_choice);
  auto commands = click("Not now");
  ASSERT_EQ(commands.size(), 1u);
  auto answer = std::get<ui::command::AnswerPermissionRequest>(commands[0]);
  EXPECT_FALSE(answer.allow);
  EXPECT_FALSE(answer.remember);
}

TEST_F(PromptFrames, PressesTooSoonOrFromBeforeThePromptAreIgnored) {
  state.permission_view = PermissionView{"https://cam.example", {0}, 9, 1};
  // Three frames are enough to draw the button but leave the prompt younger than the guard's half
  // second.
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_NE(ui.node("Allow"), nullptr);
  EXPECT_TRUE(click("Allow").empty());  // within half a second of appearing
  settle();
  // A press that went down before this prompt appeared.
  const AccessNode* allow = ui.node("Allow");
  ASSERT_NE(allow, nullptr);
  // The button's centre is worked out while the prompt is still drawn, because the press below
  // happens with no prompt on screen.
  const ImVec2 at((allow->min.x + allow->max.x) / 2, (allow->min.y + allow->max.y) / 2);
  state.permission_view.reset();
  frame({PointerMoveEvent{at.x, at.y}, PointerButtonEvent{0, true, at.x, at.y, 1}});
  state.permission_view = PermissionView{"https://cam.example", {0}, 10, 1};
  // By the release the prompt is old enough, so only the early start of the press can be what
  // rules it out.
  for (int i = 0; i < 40; ++i) frame();
  EXPECT_TRUE(frame({PointerButtonEvent{0, false, at.x, at.y, 1}}).empty());
  // One more frame, since a click can surface a frame late.
  EXPECT_TRUE(frame().empty());
  // A fresh press is taken.
  EXPECT_EQ(click("Allow").size(), 1u);
}

TEST_F(PromptFrames, PopupPromptGoesFirstAndBlockDismisses) {
  state.blocked_popup_view = BlockedPopupView{"https://news.example", "https://ads.example/" + std::string(300, 'x')};
  state.save_offer_view = SaveOfferView{"https://news.example", ""};
  settle();
  EXPECT_NE(ui.node("Open in new tab"), nullptr);
  EXPECT_EQ(ui.node("Save"), nullptr);
  // Both buttons mean the same here: each sends a dismissal. The view is still set after the
  // first, so the second can be clicked without a new setup.
  for (std::string_view button : {"Block", "Not now"}) {
    auto commands = click(button);
    ASSERT_EQ(commands.size(), 1u) << button;
    EXPECT_TRUE(std::holds_alternative<ui::command::DismissBlockedPopup>(commands[0])) << button;
  }
  auto commands = click("Open in new tab");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::OpenBlockedPopup>(commands[0]));
  // Answered: the save prompt follows.
  state.blocked_popup_view.reset();
  // The save prompt appears only now, so it has to wait out its own guard before its buttons work.
  settle();
  commands = click("Never");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::SavePromptNever>(commands[0]));
  commands = click("Not now");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::SavePromptDismiss>(commands[0]));
}

TEST_F(PromptFrames, ChoosingAnAccountSendsItsIndex) {
  state.fill_accounts_view = FillAccountsView{{"ann", "", "bob"}};
  settle();
  ASSERT_NE(ui.node("(no username)"), nullptr);
  auto commands = click("bob");
  ASSERT_EQ(commands.size(), 1u);
  // The index counts every account in the list, including the one with an empty name that is shown
  // as "(no username)", so "bob" is 2.
  EXPECT_EQ(std::get<ui::command::FillSavedPassword>(commands[0]).index, 2u);
  // An empty account list still brings up a prompt, and "Not now" there cancels the fill.
  state.fill_accounts_view = FillAccountsView{};
  settle();
  commands = click("Not now");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::CancelPasswordFill>(commands[0]));
}

}  // namespace
}  // namespace kelvarin::ui
