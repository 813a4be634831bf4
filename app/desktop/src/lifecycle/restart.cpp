// A requested restart: the window closes, the engine stops and the profile
// lock is let go, and only then is this program started again in a session
// of its own. Stopping Chromium takes seconds (its budgets alone allow six)
// and the new process waits only so long for the lock; nor may a new
// Chromium start on the engine folder the old one still has open.
#include <unistd.h>

#include "lifecycle/restart.h"
#include "lifecycle/exit_hook.h"
#include "frame/application.h"
#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"

namespace kelvarin::app {

std::expected<void, std::string> close_app(std::unique_ptr<BrowserApp>& app) {
  if (!app) return {};
  on_app_exit(*app);
  std::optional<RestartLaunch> launch = std::move(app->window.restart_launch);
  app.reset();  // shuts the engine down and releases the profile lock
  if (!launch) return {};
  // posix_spawn in a new session: the new window outlives this process.
  if (auto started = os::spawn_process(launch->program, launch->args, {.detach = true}); !started)
    return std::unexpected("Kelvarin could not restart: " + started.error().message);
  return {};
}

}  // namespace kelvarin::app
