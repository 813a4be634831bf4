// The password family: the vault unlocked, listed, shown, copied, saved and
// locked, the save offer's answers, a saved login filled into the page, and
// the identity check's answer.
#include <chrono>
#include <utility>

#include "commands/command_families.h"
#include "commands/commands.h"
#include "events/page_events.h"
#include "events/page_dialogs.h"
#include "events/tab_steps.h"
#include "views/address_text.h"
#include "views/site_facts.h"
#include "views/extension_views.h"
#include "views/vault_views.h"
#include "jobs/extension_jobs.h"
#include "jobs/filter_refresh.h"
#include "jobs/scan_jobs.h"
#include "jobs/vault_jobs.h"
#include "commands/system_commands.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/engine/tab_operations.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {
namespace {

// Replaces the whole status text, so an earlier message still standing there is lost.
void set_status(BrowserApp& app, std::string text) { app.profile.status = std::move(text); }

const core::Tab& active_tab(const BrowserApp& app) { return tabs::active_tab(app.profile.tabs); }

// First half of a fill: the job reads the accounts saved for the active tab's site, and fill_saved
// later takes the one the user picks. An address that yields no site ends it quietly. Names and
// logins from an earlier request are dropped before the job starts, so a pick made in the meantime
// can't use another site's accounts.
void request_fill(BrowserApp& app) {
  const auto site = core::site_key(active_tab(app).address);
  if (!site) return;
  app.vault.fill_usernames.reset();
  app.vault.fill_candidates.reset();
  start_vault_job(app.vault, app.profile, app.workers, vault_op::Fill{*site, app.profile.tabs.active});
}

// Second half of a fill, working on the accounts that request_fill asked for.
void fill_saved(BrowserApp& app, std::uint64_t index) {
  // Taking the candidates out of the shared state makes them good for one pick only: whichever way
  // this ends, the passwords go when the function returns, and a second pick finds nothing.
  std::optional<FillCandidates> candidates = std::exchange(app.vault.fill_candidates, std::nullopt);
  app.vault.fill_usernames.reset();
  if (!candidates) return;
  // Fewer than 60 whole seconds since the accounts were read.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - candidates->read_at);
  // The cast to seconds rounds down, so at 59.9 seconds the age counts as 59 and the fill goes
  // ahead, while at 60 it is refused. With three logins, index 3 is refused as well. Both cases
  // end without a message.
  if (age >= kFillCandidatesFor || index >= candidates->logins.size()) return;
  const vault::SavedLogin& login = candidates->logins[index];
  // The tab and origin are the ones stored with the accounts, not whatever is active now, since
  // the user may have switched tabs or the page may have moved on since.
  const bool filled = app.engine && engine::fill_saved_login(*app.engine, candidates->tab, candidates->origin,
                                                             login.username, login.password.view());
  if (!filled) set_status(app, "The page changed, so nothing was filled in.");
}

}  // namespace

void PasswordCommands::operator()(command::UnlockPasswords&) const {
  start_vault_job(app.vault, app.profile, app.workers, vault_op::List{});
}
void PasswordCommands::operator()(command::ShowPassword& c) const {
  start_vault_job(app.vault, app.profile, app.workers, vault_op::Show{std::move(c.id)});
}
void PasswordCommands::operator()(command::CopyPassword& c) const {
  start_vault_job(app.vault, app.profile, app.workers, vault_op::Copy{std::move(c.id)});
}
void PasswordCommands::operator()(command::DeletePassword& c) const {
  start_vault_job(app.vault, app.profile, app.workers, vault_op::Delete{std::move(c.id)});
}

// The password is copied into the vault's own secret type before the command's copy is overwritten
// with an empty one. Swapping those two steps would save an empty password.
void PasswordCommands::operator()(command::SavePassword& c) const {
  vault::Credential credential{std::move(c.origin), std::move(c.username), vault::SecretText(c.password.view())};
  c.password = engine::SecretText{};
  start_vault_job(app.vault, app.profile, app.workers, vault_op::Save{std::move(credential)});
}

// Drops the list, the password on show and the time of unlocking together, so none of them
// outlives the others.
void PasswordCommands::operator()(command::LockPasswords&) const {
  app.vault.unlocked_passwords.reset();
  app.vault.revealed_password.reset();
  app.vault.unlocked_at.reset();
}

// Only the password on show goes; the unlocked list and its time stay as they are.
void PasswordCommands::operator()(command::HidePassword&) const { app.vault.revealed_password.reset(); }

void PasswordCommands::operator()(command::SavePromptSave&) const {
  // The offer leaves the page state before the job starts, so answering the same prompt twice
  // starts one save, not two.
  if (std::optional<SavePasswordOffer> offer = std::exchange(app.page.save_offer, std::nullopt)) {
    vault::Credential credential{std::move(offer->site), std::move(offer->username),
                                 vault::SecretText(offer->password.view())};
    start_vault_job(app.vault, app.profile, app.workers, vault_op::Save{std::move(credential)});
  }
}

void PasswordCommands::operator()(command::SavePromptNever&) const {
  // The offer, and its password, go whatever happens.
  std::optional<SavePasswordOffer> offer = std::exchange(app.page.save_offer, std::nullopt);
  // Without a vault folder there is nowhere to note the site, so the answer only discards the
  // offer, with no message.
  if (!offer || !app.vault.folder) return;
  auto listed = vault::never_save_site(*app.vault.folder, offer->site);
  set_status(app, listed ? "Kelvarin will not offer to save passwords for " + origin_name(offer->site) + "."
                         : vault::vault_error_text(listed.error()));
}

// Unlike the "never" answer, this notes nothing about the site; only the offer goes.
void PasswordCommands::operator()(command::SavePromptDismiss&) const { app.page.save_offer.reset(); }
void PasswordCommands::operator()(command::RequestPasswordFill&) const { request_fill(app); }
void PasswordCommands::operator()(command::FillSavedPassword& c) const { fill_saved(app, c.index); }

// With the candidates gone, a FillSavedPassword that still arrives afterwards does nothing.
void PasswordCommands::operator()(command::CancelPasswordFill&) const {
  app.vault.fill_usernames.reset();
  app.vault.fill_candidates.reset();
}

void PasswordCommands::operator()(command::AnswerIdentityQuestion& c) const {
  answer_identity_question(app.vault, c.question, c.cancelled, std::move(c.answer));
}

}  // namespace kelvarin::app
