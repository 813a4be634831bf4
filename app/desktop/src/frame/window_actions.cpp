// Carries the title bar's window actions out on the window shell.
#include "frame/window_actions.h"

namespace kelvarin::app {

void apply_window_actions(BrowserApp& app, const UiFrameOutput& out, FrameContext& frame) {
  for (WindowAction action : out.window_actions) {
    switch (action) {
      case WindowAction::Close:
        // The same end as a close from the window system: the exit hook runs.
        if (frame.request_close) {
          frame.request_close();
        } else if (frame.shell) {
          frame.shell->request_close();
        }
        app.window.close_requested = true;
        break;
      case WindowAction::Minimize:
        if (frame.shell) frame.shell->minimize();
        break;
      case WindowAction::ToggleMaximize:
        if (frame.shell) frame.shell->toggle_maximize();
        break;
      case WindowAction::StartMove:
        if (frame.shell) frame.shell->start_move();
        break;
    }
  }
}

}  // namespace kelvarin::app
