// The window's record of the desktop's tools: where they are found, the
// sentences their jobs send back, and the opener of files and folders.
// UI thread; any thread sends into `replies`.
#pragma once

#include <memory>
#include <string>

#include "common/desktop_opener.h"
#include "common/desktop_tools.h"
#include "common/worker_jobs.h"

namespace kelvarin::app {

struct DesktopState {
  DesktopTools tools = desktop_tools_from_environment();
  // Taken by the frame into the status line.
  std::shared_ptr<Channel<std::string>> replies = std::make_shared<Channel<std::string>>();
  std::shared_ptr<DesktopOpener> opener;
};

}  // namespace kelvarin::app
