// What the window shows of the vault, end to end in one process: a page's
// submitted password becomes the save prompt of its own tab, drawn by the
// real window and answered by pressing its buttons as an assistive tool
// would, and the answers save through the real vault on disk or put the
// site on the never-save list; the fill chooser and the passwords page show
// what the vault's jobs read.
#include <gtest/gtest.h>

#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/ui/foundation/accessibility.h"
#include "common/ui_names.h"
#include "kelvarin/vault/vault_ops.h"
#include "events/page_events.h"
#include "vault_window.h"

namespace kelvarin::app {
namespace {

using testing_support::AnsweringGuard;
using testing_support::VaultWindow;

// Drives the real window and reads back what it drew: submit feeds a login into the app, frame
// draws while the recorder collects the accessibility nodes, and node and press find a control by
// its name and push it. The checks then compare the app's state, the UI views drawn from it and
// the vault on disk. The recorder is handed over by address, so the destructor takes it back
// before the member is destroyed, and the base window outlives both.
struct PromptWindow : VaultWindow {
  ui::AccessRecorder recorder;
  PromptWindow() { ui::set_access_recorder(&recorder); }
  ~PromptWindow() { ui::set_access_recorder(nullptr); }

  void frame() {
    recorder.begin_frame();
    window.frame(*app);
  }
  // The first match wins, and null means that the last frame drew no such control. Panels are
  // passed over, so a panel that shares a button's name is not returned in its place.
  const ui::AccessNode* node(std::string_view name) const {
    for (const ui::AccessNode& n : recorder.nodes())
      if (n.name == name && n.role != ui::AccessRole::Panel) return &n;
    return nullptr;
  }
  // Long enough for a prompt's press guard to open.
  void settle() {
    for (int i = 0; i < 40; ++i) frame();
  }
  // A missing control fails the test but ends only this helper, so the caller's next lines still
  // run. The frame after the press lets the window act on it before anything is checked.
  void press(std::string_view name) {
    const ui::AccessNode* n = node(name);
    ASSERT_NE(n, nullptr) << name;
    recorder.press(n->id);
    frame();
  }
  // The form is reported before its submission, as a page would do, and the deferred work is
  // finished here, so the next frame already has the outcome to draw.
  void submit(std::uint64_t tab, std::string user, std::string password) {
    DeferredEventLists lists;
    apply_engine_events(*app,
                        {engine::PasswordFormSeen{tab, true},
                         engine::PasswordSubmitted{tab, std::move(user), engine::SecretText(std::move(password))}},
                        lists, Clock::now());
    work_off_deferred_events(*app, lists, Clock::now());
  }
  // Frames keep running while the job is busy; the deadline turns a job that never ends into a
  // failure, not a hang.
  void wait_for_job() {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (app->vault.busy && Clock::now() < until) frame();
    ASSERT_FALSE(app->vault.busy);
  }
};

TEST(SavePasswordPrompt, TheSubmittedPasswordIsOfferedInItsTabAndSavedThroughTheVault) {
  PromptWindow w;
  const std::uint64_t a = w.app->profile.tabs.active;
  w.app->profile.tabs.tabs[0].address = "https://a.example/login";
  ASSERT_TRUE(tabs::open_tab(w.app->profile.tabs, "https://b.example/"));
  const std::uint64_t b = w.app->profile.tabs.active;
  // Opening the second tab made it the active one, so the first is selected again before its
  // prompt is looked for.
  dispatch_command(*w.app, command::SelectTab{a});
  w.submit(a, "amy", "pw-amy");
  w.settle();
  const auto& view = w.app->ui.prompts.save_offer_view;
  ASSERT_TRUE(view);
  // The tab's address ends in /login, but the offer names only scheme and host.
  EXPECT_EQ(view->site, "https://a.example");
  EXPECT_EQ(view->user_name, "amy");
  for (std::string_view button : {"Never", "Not now", "Save"}) EXPECT_NE(w.node(button), nullptr) << button;

  // Another tab shows no offer; its own tab shows it again.
  dispatch_command(*w.app, command::SelectTab{b});
  w.frame();
  EXPECT_FALSE(w.app->ui.prompts.save_offer_view);
  EXPECT_EQ(w.node("Save"), nullptr);
  dispatch_command(*w.app, command::SelectTab{a});
  // The prompt comes back with the tab, so it gets its settling frames again before Save is
  // pressed.
  w.settle();

  w.press("Save");
  w.wait_for_job();
  EXPECT_EQ(*w.app->profile.status, "Password saved for a.example.");
  EXPECT_FALSE(w.app->page.save_offer);
  w.frame();
  EXPECT_FALSE(w.app->ui.prompts.save_offer_view);
  // The vault is read directly through a guard of the test's own, so these checks rest on what was
  // stored and not on what the window reports.
  AnsweringGuard guard(w.profile.dir.path() / "keys", std::nullopt);
  auto listed = vault::vault_list(*w.app->vault.folder, guard);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].origin, "https://a.example");
  EXPECT_EQ((*listed)[0].username, "amy");
  EXPECT_EQ(vault::vault_show(*w.app->vault.folder, guard, (*listed)[0].id)->view(), "pw-amy");
}

TEST(SavePasswordPrompt, NeverListsTheSiteAndNotNowKeepsNothing) {
  PromptWindow w;
  const std::uint64_t a = w.app->profile.tabs.active;
  w.app->profile.tabs.tabs[0].address = "https://a.example/login";
  w.submit(a, "amy", "pw");
  w.settle();
  w.press("Not now");
  EXPECT_FALSE(w.app->page.save_offer);
  // The press already drew the frame that dropped the offer; one more lets the view follow.
  w.frame();
  EXPECT_FALSE(w.app->ui.prompts.save_offer_view);

  // The same login is submitted again: pressing Never works only if "Not now" left no lasting
  // refusal.
  w.submit(a, "amy", "pw");
  w.settle();
  w.press("Never");
  EXPECT_TRUE(vault::is_never_save_site(*w.app->vault.folder, "https://a.example"));
  EXPECT_EQ(*w.app->profile.status, "Kelvarin will not offer to save passwords for a.example.");
  // The site asked never to save is not offered again.
  w.submit(a, "amy", "pw2");
  w.settle();
  EXPECT_FALSE(w.app->ui.prompts.save_offer_view);
  EXPECT_EQ(w.jobs.load(), 0) << "neither answer asks the vault to save";
}

TEST(SavePasswordPrompt, TheFillChooserListsTheAccountsOfItsTab) {
  PromptWindow w;
  const std::uint64_t a = w.app->profile.tabs.active;
  w.app->profile.tabs.tabs[0].address = "https://a.example/login";
  w.save("https://a.example", "amy", "pw-a");
  // An account without a username still needs a label to press, which is checked below as "(no
  // username)".
  w.save("https://a.example", "", "pw-none");
  w.run(command::RequestPasswordFill{});
  w.settle();
  ASSERT_TRUE(w.app->ui.prompts.fill_accounts_view);
  EXPECT_EQ(w.app->ui.prompts.fill_accounts_view->user_names.size(), 2u);
  EXPECT_NE(w.node("amy"), nullptr);
  EXPECT_NE(w.node("(no username)"), nullptr);
  ASSERT_TRUE(tabs::open_tab(w.app->profile.tabs, "https://b.example/"));
  w.frame();
  EXPECT_FALSE(w.app->ui.prompts.fill_accounts_view);
  dispatch_command(*w.app, command::SelectTab{a});
  w.settle();
  // This press also shows that the chooser returned with its tab, since it fails when no such
  // button is drawn.
  w.press("Not now");
  w.frame();
  EXPECT_FALSE(w.app->ui.prompts.fill_accounts_view);
}

TEST(PasswordsPageViews, TheUnlockedListAndTheShownPasswordReachThePage) {
  PromptWindow w;
  w.save("https://a.example", "amy", "pw-a");
  w.frame();
  EXPECT_FALSE(w.app->ui.pages.passwords_unlocked) << "saving does not unlock the list";
  w.run(command::UnlockPasswords{});
  w.frame();
  ASSERT_TRUE(w.app->ui.pages.passwords_unlocked);
  ASSERT_EQ(w.app->ui.pages.passwords_unlocked->size(), 1u);
  // Copied, not referenced, because its id is still needed after later frames and commands have
  // changed the page's state.
  const PasswordListItem item = w.app->ui.pages.passwords_unlocked->front();
  EXPECT_EQ(item.origin, "https://a.example");
  EXPECT_EQ(item.username, "amy");
  w.run(command::ShowPassword{item.id});
  w.frame();
  ASSERT_TRUE(w.app->ui.pages.password_revealed);
  // The revealed password carries its entry's id, which ties it to one row of the list.
  EXPECT_EQ(w.app->ui.pages.password_revealed->first, item.id);
  EXPECT_EQ(w.app->ui.pages.password_revealed->second.view(), "pw-a");
  dispatch_command(*w.app, command::HidePassword{});
  w.frame();
  EXPECT_FALSE(w.app->ui.pages.password_revealed);

  // Set before the command, so that the deletion's verification is the one cancelled.
  w.answer = vault::VerificationCancelled{};
  w.run(command::DeletePassword{item.id});
  w.frame();
  // An absent notice becomes an empty string and fails the comparison, so an empty optional is
  // never dereferenced.
  EXPECT_EQ(w.app->ui.pages.password_notice.value_or(""), "Verification was cancelled. Nothing was deleted.");
  dispatch_command(*w.app, command::LockPasswords{});
  w.frame();
  EXPECT_FALSE(w.app->ui.pages.passwords_unlocked);
}

}  // namespace
}  // namespace kelvarin::app
