// The prompt family: the answers to a page's questions and dialogs, the
// site's remembered permissions and spam verdict, blocked pop-ups, the
// selection's ask bubble and the content warning.
#include "commands/command_families.h"
#include "events/page_events.h"
#include "commands/commands.h"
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

namespace kelvarin::app {

void PromptCommands::operator()(command::AnswerPermissionRequest& c) const {
  answer_permission_request(app, c.id, c.allow, c.remember);
}

// The current time is handed in along with the answer, so the dialog code works from the moment
// the command ran.
void PromptCommands::operator()(command::AnswerPageDialog& c) const {
  answer_page_dialog(app, c.request_id, c.accept, c.text, c.stop_dialogs, Clock::now());
}

// Only forgets the verdict held for the site; no new check is started from here.
void PromptCommands::operator()(command::RecheckSpam&) const { forget_site_spam_verdict(app.site, app.profile.tabs); }

// The change is made in the settings in memory first and then saved, as the save writes out what
// the profile holds at that point.
void PromptCommands::operator()(command::ResetSitePermission& c) const {
  core::remove_site_permission(app.profile.settings, c.site, c.permission);
  core::save_settings(app.profile);
}

// Both answers to a blocked pop-up go through the same function: true opens it, false lets it go.
void PromptCommands::operator()(command::OpenBlockedPopup&) const { open_blocked_popup(app, true); }
void PromptCommands::operator()(command::DismissBlockedPopup&) const { open_blocked_popup(app, false); }
void PromptCommands::operator()(command::DismissAskBubble&) const { app.page.text_selection.reset(); }
// Warnings are kept by tab, so dismissing one leaves those of other tabs standing.
void PromptCommands::operator()(command::DismissContentWarning& c) const { app.page.warnings.erase(c.tab_id); }

}  // namespace kelvarin::app
