// Native file dialogs, shown by the desktop's own dialog program (zenity)
// started with an argument vector, never through a shell. Each call blocks
// until the user answers: call it on a worker, never on the UI thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::ui {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::vector<FileFilter> filters;
  std::string proposed_name;  // save dialogs only
  bool directory = false;     // choose a folder
};

// The program's arguments for the request.
std::vector<std::string> file_dialog_arguments(const FileDialogRequest& request);

// The chosen path; none when the user cancelled; an error when the dialog
// could not be shown. `program` defaults to "zenity" on the search path.
std::expected<std::optional<std::filesystem::path>, std::string> run_file_dialog(
    const FileDialogRequest& request, const std::filesystem::path& program = {});

}  // namespace kelvarin::ui
