/*
 * Drives the password commands through a real window and vault, then reads the outcome from the
 * vault state, the status line and the clipboard. Commands whose result comes from a job go
 * through `w.run`, while `dispatch_command` serves those checked at once. `w.answer` sets the
 * error the identity check gives. Expiry is tested by handing `vault_frame_step` a chosen time, so
 * no test sleeps through a limit. The last test needs a second thread, because a question blocks
 * whoever asks it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_test_support.h"
#include "vault_window.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::VaultWindow;
using testing_support::without_engine;

TEST(VaultJobs, SavingListingShowingCopyingAndDeletingGoThroughTheRealVault) {
  VaultWindow w;
  w.save("https://b.example", "bob", "pw-b");
  EXPECT_EQ(*w.app->profile.status, "Password saved for b.example.");
  w.run(command::UnlockPasswords{});
  ASSERT_TRUE(w.app->vault.unlocked_passwords);
  ASSERT_EQ(w.app->vault.unlocked_passwords->size(), 1u);

  // Saved while unlocked: added in order; the same origin and user replaces its row.
  w.save("https://a.example", "zed", "pw-a");
  w.save("https://a.example", "amy", "pw-1");
  w.save("https://a.example", "amy", "pw-2");
  auto& list = *w.app->vault.unlocked_passwords;
  // Four saves leave three rows, since the second amy replaced the first. Rows sort by origin and
  // then by username, so amy comes before zed although zed was saved earlier.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].username, "amy");
  EXPECT_EQ(list[1].username, "zed");
  EXPECT_EQ(list[2].origin, "https://b.example");
  // A copy of the id, because `list` refers into state that the delete below changes.
  const std::string amy = list[0].id;

  w.run(command::ShowPassword{amy});
  ASSERT_TRUE(w.app->vault.revealed_password);
  EXPECT_EQ(w.app->vault.revealed_password->first, amy);
  EXPECT_EQ(w.app->vault.revealed_password->second.view(), "pw-2");

  w.run(command::CopyPassword{amy});
  EXPECT_STREQ(ImGui::GetClipboardText(), "pw-2");
  EXPECT_EQ(*w.app->profile.status, "Password copied. Clear your clipboard when you are done.");

  // The row must leave the list already on screen, without another unlock.
  w.run(command::DeletePassword{amy});
  EXPECT_EQ(w.app->vault.unlocked_passwords->size(), 2u);
  // Copying what is gone: the missing-entry sentence on the passwords page.
  w.run(command::CopyPassword{amy});
  EXPECT_EQ(w.app->vault.message, "That password no longer exists.");

  dispatch_command(*w.app, command::LockPasswords{});
  EXPECT_FALSE(w.app->vault.unlocked_passwords);
  EXPECT_FALSE(w.app->vault.revealed_password);
}

// The id "x" matches no saved password, yet the verification error is what gets reported, not the
// missing-entry sentence. A guard's own message is passed on word for word.
TEST(VaultJobs, FailuresAreWordedForWhatDidNotHappen) {
  VaultWindow w;
  w.save("https://a.example", "amy", "pw");
  struct Case {
    vault::VaultError error;
    UiCommand command;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({vault::VerificationCancelled{}, command::UnlockPasswords{},
                   "Verification was cancelled. The list stays locked."});
  cases.push_back(
      {vault::VerificationCancelled{}, command::CopyPassword{"x"}, "Verification was cancelled. Nothing was copied."});
  cases.push_back({vault::VerificationCancelled{}, command::ShowPassword{"x"},
                   "Verification was cancelled. The password stays hidden."});
  cases.push_back({vault::VerificationCancelled{}, command::DeletePassword{"x"},
                   "Verification was cancelled. Nothing was deleted."});
  cases.push_back({vault::GuardMessage{"PAM said no."}, command::UnlockPasswords{}, "PAM said no."});
  for (Case& c : cases) {
    w.answer = c.error;
    // Set again for each case, so that a copy made despite the failure would show.
    ImGui::SetClipboardText("untouched");
    // The command is moved out of the case, which is why the loop takes a non-const reference;
    // only `message` is used afterwards.
    w.run(std::move(c.command));
    EXPECT_EQ(w.app->vault.message, c.message);
    EXPECT_STREQ(ImGui::GetClipboardText(), "untouched");
  }
  // The loop left the guard's message as the answer, so the cancel has to be set anew. A failed
  // save reports in the status line, not in `vault.message`.
  w.answer = vault::VerificationCancelled{};
  w.save("https://a.example", "amy", "new");
  EXPECT_EQ(*w.app->profile.status, "Verification was cancelled, so the password was not saved.");
  // A cancelled fill shows nothing at all.
  w.app->profile.status.reset();
  // The tab stands on the site with a saved password, so a lack of matches cannot be why nothing
  // is shown.
  w.app->profile.tabs.tabs[0].address = "https://a.example/login";
  w.run(command::RequestPasswordFill{});
  EXPECT_FALSE(w.app->profile.status);
  EXPECT_FALSE(w.app->vault.fill_usernames);
}

TEST(VaultJobs, OneJobAtATimeAndNoneInAPrivateWindow) {
  {
    VaultWindow w(true);
    dispatch_command(*w.app, command::UnlockPasswords{});
    EXPECT_EQ(*w.app->profile.status, "Passwords are not available in private windows.");
    EXPECT_FALSE(w.app->vault.busy);
    // The refusal comes before any job is started, not from inside one.
    EXPECT_EQ(w.jobs.load(), 0);
  }
  VaultWindow w;
  // Three commands but one job: the ShowPassword and the second UnlockPasswords add nothing to the
  // count.
  dispatch_command(*w.app, command::UnlockPasswords{});
  dispatch_command(*w.app, command::ShowPassword{"x"});
  w.run(command::UnlockPasswords{});
  EXPECT_EQ(w.jobs.load(), 1);
}

TEST(VaultJobs, FillCandidatesAreOfferedInTheirTabForAMinute) {
  VaultWindow w;
  w.save("https://a.example", "amy", "pw");
  w.app->profile.tabs.tabs[0].address = "https://a.example/login";
  w.run(command::RequestPasswordFill{});
  ASSERT_TRUE(w.app->vault.fill_choices);
  EXPECT_EQ(*w.app->vault.fill_choices, std::vector<std::string>{"amy"});
  // Copied out, because the candidates that hold this time are gone by the end of the test.
  const auto read = w.app->vault.fill_candidates->read_at;
  vault_frame_step(*w.app, read + 60s);
  EXPECT_TRUE(w.app->vault.fill_candidates);
  // The limit is inclusive: at exactly 60s the candidates are still there, and one nanosecond
  // later both they and the offered names are dropped.
  vault_frame_step(*w.app, read + 60s + 1ns);
  EXPECT_FALSE(w.app->vault.fill_candidates);
  EXPECT_FALSE(w.app->vault.fill_choices);
  // Without candidates a fill does nothing and says nothing.
  w.app->profile.status.reset();
  dispatch_command(*w.app, command::FillSavedPassword{0});
  EXPECT_FALSE(w.app->profile.status);
}

TEST(VaultJobs, TimedStatesEndOnTheirOwn) {
  VaultWindow w;
  w.save("https://a.example", "amy", "pw");
  w.run(command::UnlockPasswords{});
  const std::string id = (*w.app->vault.unlocked_passwords)[0].id;
  w.run(command::ShowPassword{id});
  // Only the end of the reveal is stored, so its start is found by subtracting the duration.
  const auto shown = *w.app->vault.reveal_until - kRevealFor;
  vault_frame_step(*w.app, shown + 14s);
  EXPECT_TRUE(w.app->vault.revealed_password);
  // Gone at 15s sharp, unlike the fill candidates, which survive the exact moment of their limit.
  vault_frame_step(*w.app, shown + 15s);
  EXPECT_FALSE(w.app->vault.revealed_password);
  const auto unlocked = *w.app->vault.unlocked_at;
  // The list is kept at 119s and dropped at 121s; the exact two-minute mark is left unchecked.
  vault_frame_step(*w.app, unlocked + 119s);
  EXPECT_TRUE(w.app->vault.unlocked_passwords);
  vault_frame_step(*w.app, unlocked + 121s);
  EXPECT_FALSE(w.app->vault.unlocked_passwords);
}

// The offer to save a password is shown only in its own tab on its own
// site; saving, never-saving and dismissing all take the offer away.
TEST(VaultJobs, TheSaveOfferIsPromptedInItsTabAndAnswered) {
  VaultWindow w;
  auto& tab = w.app->profile.tabs.tabs[0];
  tab.address = "https://a.example/login";
  // Keep the id rather than the reference: NewTab grows the tab list, which may move its elements.
  const std::uint64_t here = tab.id;
  // Each answer takes the offer away, so it has to be built afresh for the next one.
  auto offer = [&] {
    w.app->page.save_offer = SavePasswordOffer{"https://a.example", "amy", engine::SecretText("pw"), here};
  };
  offer();
  w.app->page.password_forms[here] = "https://a.example";
  // The prompt and the form flag are worked out while a frame is drawn, so a frame must run before
  // they are checked.
  w.window.frame(*w.app);
  ASSERT_TRUE(w.app->vault.save_prompt);
  EXPECT_EQ(*w.app->vault.save_prompt, std::make_pair(std::string("https://a.example"), std::string("amy")));
  EXPECT_TRUE(w.app->vault.password_form_here);
  // The new tab becomes the active one. The offer carries the id of the first tab, so only the
  // prompt derived from it disappears.
  dispatch_command(*w.app, command::NewTab{});
  w.window.frame(*w.app);
  EXPECT_FALSE(w.app->vault.save_prompt);
  EXPECT_FALSE(w.app->vault.password_form_here);
  EXPECT_TRUE(w.app->page.save_offer) << "switching tabs keeps the offer";
  dispatch_command(*w.app, command::SelectTab{here});

  w.run(command::SavePromptSave{});
  EXPECT_FALSE(w.app->page.save_offer);
  EXPECT_EQ(*w.app->profile.status, "Password saved for a.example.");

  offer();
  dispatch_command(*w.app, command::SavePromptNever{});
  EXPECT_FALSE(w.app->page.save_offer);
  EXPECT_EQ(*w.app->profile.status, "Kelvarin will not offer to save passwords for a.example.");
  // The refusal is kept in the vault folder under the full origin, though the status line names
  // just the host.
  EXPECT_TRUE(vault::is_never_save_site(*w.app->vault.folder, "https://a.example"));

  offer();
  dispatch_command(*w.app, command::SavePromptDismiss{});
  EXPECT_FALSE(w.app->page.save_offer);
}

TEST(VaultJobs, TheSavedOriginIsNamedByItsHost) {
  for (auto [origin, name] : std::vector<std::pair<std::string, std::string>>{
           {"https://a.example", "a.example"}, {"a.example", "a.example"}, {"x://y://z", "y"}, {"https://", ""}})
    EXPECT_EQ(origin_name(origin), name) << origin;
}

// A question of the identity check waits for the window's answer; closing
// the bridge cancels what waits and whatever asks later.
TEST(VaultJobs, TheIdentityQuestionWaitsForTheWindow) {
  IdentityPromptBridge bridge;
  std::optional<vault::PromptReply> got;
  std::thread job([&] {
    got = bridge.ask(vault::PromptRequest{"Show a saved password. Enter your login password.", "Password:", {}, false});
  });
  while (!bridge.waiting()) std::this_thread::sleep_for(1ms);
  // The loop above ends once the question is posted, so the answer below cannot arrive before it.
  EXPECT_EQ(bridge.waiting()->pam_prompt, "Password:");
  bridge.answer(vault::PromptReply{false, vault::SecretText("secret")});
  // Join before reading `got`: the job thread writes it without a lock.
  job.join();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->cancelled);
  EXPECT_EQ(got->answer.view(), "secret");
  EXPECT_FALSE(bridge.waiting());
  bridge.close();
  // Asked on the test's own thread, so a closed bridge that still waited would hang here.
  EXPECT_TRUE(bridge.ask(vault::PromptRequest{}).cancelled);
}

}  // namespace
}  // namespace kelvarin::app
