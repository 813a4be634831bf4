// A requested restart: this program started again in a session of its
// own, then the window closes; the new process waits for the profile lock.
#include "frame/frame_steps.h"
#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"

namespace kelvarin::app {

bool restart_step(BrowserApp& app, FrameContext& frame) {
  if (!app.restart_requested) return false;
  app.restart_requested = false;
  std::filesystem::path program;
  if (app.restart_program) {
    program = *app.restart_program;
  } else if (auto own = os::executable_path()) {
    program = *own;
  } else {
    app.profile.status = "Kelvarin could not restart: " + own.error();
    return false;
  }
  std::vector<std::string> args;
  if (app.profile.is_private) {
    args = {"--private", "--restarted"};
  } else {
    args = {"--profile", app.profile.name, "--restarted"};
  }
  // posix_spawn in a new session: the new window outlives this one.
  if (auto started = os::spawn_process(program, args, {.detach = true}); !started) {
    app.profile.status = "Kelvarin could not restart: " + started.error().message;
    return false;
  }
  if (frame.request_close) {
    frame.request_close();
  } else if (frame.shell) {
    frame.shell->request_close();
  }
  app.close_requested = true;
  return true;
}

}  // namespace kelvarin::app
