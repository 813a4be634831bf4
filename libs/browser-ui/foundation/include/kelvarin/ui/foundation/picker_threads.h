#pragma once
// The worker threads that pickers (folder, picture and icon dialogs) run
// on: started per click, never joined. A thread that cannot be started is
// reported to the caller, who tells the user.

#include <functional>

namespace kelvarin::ui {

// Starts `body` on a new detached thread; false when it could not start.
bool start_detached_worker(std::function<void()> body);

// How workers are started (nullptr: a std::thread). Tests put in one that
// fails, the only way to reach that path on demand.
using WorkerStarter = bool (*)(std::function<void()>& body);
void set_worker_starter(WorkerStarter starter);

}  // namespace kelvarin::ui
