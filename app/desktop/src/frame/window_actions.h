// The title bar's window actions, carried out on the native window after
// the frame is drawn. UI thread only.
#pragma once

#include "frame/application.h"

namespace kelvarin::app {

void apply_window_actions(BrowserApp& app, const UiFrameOutput& out, FrameContext& frame);

}  // namespace kelvarin::app
