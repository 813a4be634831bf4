// What the window shows of the vault, rebuilt every frame: the offer to
// save the password just submitted and the accounts to fill, both only for
// the active tab, the passwords page's list, shown password and message
// line, and the login-password question while a job waits for it; and the
// answer to that question on its way back to the job.
#include "views/vault_views.h"

namespace kelvarin::app {

std::string origin_name(std::string_view origin) {
  const std::size_t first = origin.find("://");
  if (first == std::string_view::npos) return std::string(origin);
  std::string_view rest = origin.substr(first + 3);
  return std::string(rest.substr(0, rest.find("://")));
}

void show_vault_views(UiState& ui, const VaultState& v) {
  ui::PromptState& prompts = ui.prompts;
  prompts.save_offer_view.reset();
  if (v.save_prompt) prompts.save_offer_view = ui::SaveOfferView{v.save_prompt->first, v.save_prompt->second};
  prompts.fill_accounts_view.reset();
  if (v.fill_choices) prompts.fill_accounts_view = ui::FillAccountsView{*v.fill_choices};
  ui.pages.vault_job_running = v.busy;
  ui.pages.password_notice = v.message;
  ui.pages.passwords_unlocked.reset();
  if (v.unlocked_passwords) {
    ui.pages.passwords_unlocked.emplace();
    for (const vault::VaultListItem& item : *v.unlocked_passwords)
      ui.pages.passwords_unlocked->push_back(PasswordListItem{item.id, item.origin, item.username, item.updated});
  }
  // The shown password is copied once, not every frame, and goes with it.
  if (!v.revealed_password) {
    ui.pages.password_revealed.reset();
  } else if (!ui.pages.password_revealed || ui.pages.password_revealed->first != v.revealed_password->first) {
    ui.pages.password_revealed.emplace(v.revealed_password->first,
                                       engine::SecretText(std::string(v.revealed_password->second.view())));
  }
  std::optional<ui::IdentityQuestionView>& question = ui.identity_question.view;
  question.reset();
  if (v.identity_request)
    question =
        ui::IdentityQuestionView{v.identity_question, v.identity_request->message, v.identity_request->pam_prompt,
                                 v.identity_request->notices, v.identity_request->echo};
}

void answer_identity_question(VaultState& vault, std::uint64_t question, bool cancelled, engine::SecretText answer) {
  vault::PromptReply reply{cancelled, cancelled ? vault::SecretText{} : vault::SecretText(answer.view())};
  answer = engine::SecretText{};
  // An answer for a question that no longer waits is dropped, wiped.
  (void)vault.prompt->answer(question, std::move(reply));
}

}  // namespace kelvarin::app
