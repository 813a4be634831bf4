// vault_frame_step: results, then timers, then the prompts' inputs.
#include "frame/vault_frame.h"

#include <algorithm>

#include <imgui.h>

#include "frame/application.h"
#include "common/overload.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"

namespace kelvarin::app {
namespace {

using Time = std::chrono::steady_clock::time_point;

// While the list is locked only the status changes. When it is open, an entry with the same id is
// replaced, not doubled, and the list is sorted again by origin, then username.
void apply_saved(BrowserApp& app, vault::VaultListItem item) {
  app.profile.status = "Password saved for " + origin_name(item.origin) + ".";
  auto& list = app.vault.unlocked_passwords;
  if (!list) return;
  std::erase_if(*list, [&](const vault::VaultListItem& i) { return i.id == item.id; });
  list->push_back(std::move(item));
  std::stable_sort(list->begin(), list->end(), [](const vault::VaultListItem& a, const vault::VaultListItem& b) {
    return std::tie(a.origin, a.username) < std::tie(b.origin, b.username);
  });
}

// Each job result has its own handler, and a failed one leaves the vault's lists and shown
// password as they were. The handlers must all return nothing for the visit to compile.
void apply_result(BrowserApp& app, VaultJobResult result, Time now) {
  VaultState& v = app.vault;
  std::visit(Overload{
                 [&](vault_result::Listed& r) {
                   if (!r.outcome) return vault_failure_status(app.vault, "The list stays locked.", r.outcome.error());
                   v.unlocked_passwords = std::move(*r.outcome);
                   // Starts the unlocked period that timers() ends; a fresh listing starts it
                   // anew.
                   v.unlocked_at = now;
                 },
                 [&](vault_result::Saved& r) {
                   if (r.outcome) return apply_saved(app, std::move(*r.outcome));
                   app.profile.status = std::holds_alternative<vault::VerificationCancelled>(r.outcome.error())
                                            ? "Verification was cancelled, so the password was not saved."
                                            : vault::vault_error_text(r.outcome.error());
                 },
                 [&](vault_result::Shown& r) {
                   if (!r.outcome)
                     return vault_failure_status(app.vault, "The password stays hidden.", r.outcome.error());
                   // Only one password is shown at a time: a new one takes the place of the last
                   // and gets a full period of its own.
                   v.revealed_password.emplace(r.id, std::move(*r.outcome));
                   v.reveal_until = now + kRevealFor;
                 },
                 [&](vault_result::Copied& r) {
                   if (!r.outcome) return vault_failure_status(app.vault, "Nothing was copied.", r.outcome.error());
                   // The clipboard call needs a zero-terminated string, hence this copy of the
                   // view.
                   const std::string text(r.outcome->view());
                   ImGui::SetClipboardText(text.c_str());
                   vault::secure_zero(const_cast<char*>(text.data()), text.size());
                   app.profile.status = "Password copied. Clear your clipboard when you are done.";
                 },
                 [&](vault_result::Deleted& r) {
                   if (!r.outcome) return vault_failure_status(app.vault, "Nothing was deleted.", r.outcome.error());
                   if (v.unlocked_passwords)
                     std::erase_if(*v.unlocked_passwords, [&](const vault::VaultListItem& i) { return i.id == r.id; });
                 },
                 [&](vault_result::FillFound& r) {
                   if (!r.outcome) {
                     // Cancelling was the user's own choice, so it passes without a message; other
                     // errors are put in the status.
                     if (!std::holds_alternative<vault::VerificationCancelled>(r.outcome.error()))
                       app.profile.status = vault::vault_error_text(r.outcome.error());
                     return;
                   }
                   // The names are copied before the logins are moved away below, and keep the
                   // same order, so position 1 in one list is position 1 in the other.
                   std::vector<std::string> names;
                   for (const vault::SavedLogin& login : *r.outcome) names.push_back(login.username);
                   v.fill_usernames = std::move(names);
                   v.fill_tab = r.tab;
                   v.fill_candidates = FillCandidates{std::move(r.origin), std::move(*r.outcome), now, r.tab};
                 },
             },
             result);
}

// reveal_until is a deadline, while the other two times are starting points measured against a
// duration. What belongs together ends together: candidates with their usernames, the unlocked
// list with any password shown from it.
void timers(BrowserApp& app, Time now) {
  VaultState& v = app.vault;
  if (v.reveal_until && now >= *v.reveal_until) {
    v.reveal_until.reset();
    v.revealed_password.reset();
  }
  if (v.fill_candidates && now - v.fill_candidates->read_at > kFillCandidatesFor) {
    v.fill_candidates.reset();
    v.fill_usernames.reset();
  }
  if (v.unlocked_at && now - *v.unlocked_at > kUnlockedFor) {
    v.unlocked_at.reset();
    v.unlocked_passwords.reset();
    v.revealed_password.reset();
  }
  // An idle window may draw no frames, and then nothing would expire. While a timed state is left,
  // a frame is asked for each second.
  if (v.reveal_until || v.unlocked_at || v.fill_candidates) ui::request_repaint_after(std::chrono::seconds(1));
}

}  // namespace

// Results are taken before the timers run, so what arrives in this frame is stamped with the same
// now the timers compare against. The prompt fields are then rebuilt from scratch, so none
// outlives its cause.
void vault_frame_step(BrowserApp& app, Time now) {
  while (std::optional<VaultJobResult> result = app.vault.results->try_receive()) {
    // Cleared for failures and cancellations as well, since these too arrive as results.
    app.vault.busy = false;
    apply_result(app, std::move(*result), now);
  }
  timers(app, now);
  VaultState& v = app.vault;
  const std::uint64_t active = app.profile.tabs.active;
  // Stays empty when no open tab has the active id, and then neither the form flag nor the save
  // prompt can be set.
  std::optional<std::string> site;
  for (const core::Tab& t : app.profile.tabs.tabs)
    if (t.id == active) site = core::site_key(t.address);
  auto form = app.page.password_forms.find(active);
  // A form noted for example.com does not count once the tab shows example.org, because the noted
  // site must equal the current one.
  v.password_form_here = app.vault.folder && site && form != app.page.password_forms.end() && form->second == *site;
  // The offer itself stays with the page, so the prompt goes while another tab is active and
  // returns with the tab, if its site is still the same.
  v.save_prompt.reset();
  if (app.page.save_offer && app.page.save_offer->tab == active && site && app.page.save_offer->site == *site)
    v.save_prompt.emplace(app.page.save_offer->site, app.page.save_offer->username);
  // A copy is shown, so switching tabs hides the choices without losing the usernames; they return
  // with their tab until the timer drops them.
  v.fill_choices.reset();
  if (v.fill_usernames && v.fill_tab == app.profile.tabs.active) v.fill_choices = v.fill_usernames;
  // Without a waiting question the request is empty and the id is 0, so an answered one disappears
  // in the next frame.
  v.identity_request.reset();
  v.identity_question = 0;
  if (std::optional<IdentityPromptBridge::Waiting> q = v.prompt->waiting_question()) {
    v.identity_request = std::move(q->request);
    v.identity_question = q->id;
  }
  // Comes last so that the views are given this frame's fields and not those of the frame before.
  show_vault_views(app.ui, app.vault);
}

}  // namespace kelvarin::app
