// Folder and file dialogs through zenity on a worker thread.

#include "kelvarin/ui/native_dialogs.h"

#include <system_error>
#include <thread>
#include <vector>

#include "kelvarin/os/process.h"

namespace kelvarin::ui {
namespace {

// Zenity prints the path on its own line last; toolkit warnings may come
// before it on the same captured stream.
std::optional<std::string> run_dialog(const std::vector<std::string>& args) {
  auto result = os::run_process("zenity", args, {.capture_output = true});
  if (!result || result->exit_code != 0) return std::nullopt;
  std::string_view out = result->output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.remove_suffix(1);
  const std::size_t line = out.rfind('\n');
  std::string_view path = line == std::string_view::npos ? out : out.substr(line + 1);
  if (path.empty() || path.front() != '/') return std::nullopt;
  return std::string(path);
}

}  // namespace

std::optional<std::string> choose_folder_dialog(std::string_view title) {
  return run_dialog({"--file-selection", "--directory", "--title=" + std::string(title)});
}

std::optional<std::string> choose_file_dialog(std::string_view title, std::string_view filter_name,
                                              std::span<const std::string_view> extensions) {
  std::string filter = "--file-filter=" + std::string(filter_name) + " |";
  for (std::string_view ext : extensions) (filter += " *.") += ext;
  return run_dialog({"--file-selection", "--title=" + std::string(title), filter});
}

namespace {
WorkerStarter g_starter = nullptr;  // set by tests before any worker starts
}

void set_worker_starter(WorkerStarter starter) { g_starter = starter; }

bool start_detached_worker(std::function<void()> body) {
  if (g_starter) return g_starter(body);
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace kelvarin::ui
