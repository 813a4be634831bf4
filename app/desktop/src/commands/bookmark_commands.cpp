// The bookmark family: the bookmarks page's search, removal, imports and
// export, handed to their jobs.
#include "commands/command_families.h"
#include "jobs/bookmark_jobs.h"

namespace kelvarin::app {

void BookmarkCommands::operator()(command::Bookmarks& c) const {
  // No tab changes: the session's save is not put off for a search.
  closing_steps = false;
  handle_bookmark_action(app.bookmarks, app.workers, app.profile, std::move(c.action));
}

}  // namespace kelvarin::app
