// A requested restart: the window closes, the engine stops and the profile
// lock is let go, and only then is this program started again in a session
// of its own. Stopping Chromium takes seconds (its budgets alone allow six)
// and the new process waits only so long for the lock; nor may a new
// Chromium start on the engine folder the old one still has open.
#include <unistd.h>

#include "frame/frame_steps.h"
#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"

namespace kelvarin::app {

bool restart_step(BrowserApp& app, FrameContext& frame) {
  if (!app.window.restart_requested) return false;
  app.window.restart_requested = false;
  std::filesystem::path program;
  if (app.window.restart_program) {
    program = *app.window.restart_program;
  } else if (auto own = os::executable_path()) {
    program = *own;
  } else {
    app.profile.status = "Kelvarin could not restart: " + own.error();
    return false;
  }
  // Checked now, while the window can still say so.
  if (::access(program.c_str(), X_OK) != 0) {
    app.profile.status = "Kelvarin could not restart: " + program.string() + " cannot be started";
    return false;
  }
  std::vector<std::string> args;
  if (app.profile.is_private) {
    args = {"--private", "--restarted"};
  } else {
    args = {"--profile", app.profile.name, "--restarted"};
  }
  app.window.restart_launch = RestartLaunch{std::move(program), std::move(args)};
  if (frame.request_close) {
    frame.request_close();
  } else if (frame.shell) {
    frame.shell->request_close();
  }
  app.window.close_requested = true;
  return true;
}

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
