#pragma once
// Native folder and file dialogs: zenity, started with an argument vector
// (never through a shell) on the worker thread that asks. Each call blocks
// until the dialog closes, so only workers call them.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvarin::ui {

// The chosen path, or none when the user cancelled or the dialog could not
// be shown.
std::optional<std::string> choose_folder_dialog(std::string_view title);
std::optional<std::string> choose_file_dialog(std::string_view title, std::string_view filter_name,
                                              std::span<const std::string_view> extensions);

// Starts `body` on a new thread that is not joined. False when the thread
// could not be started (the caller tells the user).
bool start_detached_worker(std::function<void()> body);

// How workers are started (nullptr: a std::thread). Tests put in one that
// fails, the only way to reach that path on demand.
using WorkerStarter = bool (*)(std::function<void()>& body);
void set_worker_starter(WorkerStarter starter);


}  // namespace kelvarin::ui
