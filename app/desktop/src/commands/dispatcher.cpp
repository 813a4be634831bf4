// dispatch_command: a command waits for a starting engine when its kind
// says so, else goes to its family; its outcome is one status sentence,
// then the address text and a session save follow.
#include <chrono>
#include <variant>

#include "commands/command_families.h"
#include "commands/engine_wait.h"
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
#include "common/overload.h"

namespace kelvarin::app {

void dispatch_command(BrowserApp& app, UiCommand command) {
  // A Navigate's text is resolved here once: its wait and its run read it.
  std::optional<NavigationTarget> target;
  if (const auto* navigate = std::get_if<command::Navigate>(&command)) target = resolve_navigation(navigate->text);
  if (engine_starting(app) && waits_for_engine(app, engine_wait_of(command), target)) {
    app.arrival.awaiting.push_back(std::move(command));
    return;
  }
  bool closing_steps = true;
  std::visit(Overload{TabCommands{app, target, closing_steps}, DownloadCommands{app}, PromptCommands{app},
                      PasswordCommands{app}, PrintCommands{app}, ShieldCommands{app}, DataCommands{app},
                      BookmarkCommands{app, closing_steps}},
             command);
  if (!closing_steps) return;
  sync_address_text(app.ui, app.profile.tabs);
  app.navigation.session_save_due = Clock::now() + std::chrono::milliseconds(350);
}

}  // namespace kelvarin::app
