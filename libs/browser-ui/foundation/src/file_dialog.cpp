// File dialogs through zenity (see file_dialog.h).
#include "kelvarin/ui/foundation/file_dialog.h"

#include <cstdlib>

#include "kelvarin/os/process.h"

namespace kelvarin::ui {
namespace {

// Walks PATH in order and returns the first regular file of that name, or an empty path if there
// is none. Empty entries are skipped, and passing an error_code keeps a failed lookup from
// throwing.
std::filesystem::path find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  // The fallback applies only when PATH is unset; a PATH that is set but empty finds nothing.
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (!dir.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

}  // namespace

std::vector<std::string> file_dialog_arguments(const FileDialogRequest& request) {
  std::vector<std::string> args = {"--file-selection"};
  if (request.directory) args.push_back("--directory");
  args.push_back("--title=" + request.title);
  if (request.save) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
    if (!request.proposed_name.empty()) args.push_back("--filename=" + request.proposed_name);
  }
  // Extensions are given without a dot: a filter "Images" with png and jpg becomes
  // "--file-filter=Images | *.png *.jpg".
  for (const FileFilter& f : request.filters) {
    std::string patterns;
    for (const std::string& ext : f.extensions) {
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + ext;
    }
    args.push_back("--file-filter=" + f.name + " | " + patterns);
  }
  return args;
}

// There are three outcomes: a path when the user chose one, an empty optional when they cancelled,
// and an error text when the program is not found, cannot be run or exits with a code other than 0
// or 1.
std::expected<std::optional<std::filesystem::path>, std::string> run_file_dialog(const FileDialogRequest& request,
                                                                                 const std::filesystem::path& program) {
  const std::filesystem::path exe = program.empty() ? find_program("zenity") : program;
  if (exe.empty()) return std::unexpected(std::string("No file dialog program (zenity) is installed."));
  os::SpawnOptions options;
  options.capture_output = true;
  auto result = os::run_process(exe, file_dialog_arguments(request), options);
  if (!result) return std::unexpected(result.error().message);
  // zenity answers 1 for Cancel and for a closed dialog.
  if (result->exit_code == 1) return std::optional<std::filesystem::path>{};
  if (result->exit_code != 0)
    return std::unexpected("The file dialog failed (" + std::to_string(result->exit_code) + ").");
  // Trailing line ends must go before the search for the last newline, or the text after it would
  // be empty and a real choice would look like a cancel.
  std::string chosen = result->output;
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  // zenity's messages on stderr come first in the captured output; the
  // answer is the last line.
  if (const std::size_t nl = chosen.rfind('\n'); nl != std::string::npos) chosen = chosen.substr(nl + 1);
  if (chosen.empty()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>{std::filesystem::path(chosen)};
}

}  // namespace kelvarin::ui
