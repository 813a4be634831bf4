// Detached worker threads for the pickers.

#include "kelvarin/ui/foundation/picker_threads.h"

#include <system_error>
#include <thread>

namespace kelvarin::ui {
namespace {
WorkerStarter g_starter = nullptr;  // set by tests before any worker starts
}

void set_worker_starter(WorkerStarter starter) { g_starter = starter; }

bool start_detached_worker(std::function<void()> body) {
  if (g_starter) return g_starter(body);
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) { return false; }
}

}  // namespace kelvarin::ui
