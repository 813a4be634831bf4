// The frame's side of a restart asked for: the program checked while the
// window can still say it cannot start, then the window asked to close.
#include <unistd.h>

#include "frame/frame_steps.h"
#include "kelvarin/os/paths.h"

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

}  // namespace kelvarin::app
