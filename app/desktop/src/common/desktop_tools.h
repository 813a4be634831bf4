// The desktop's own tools that a few commands hand their work to
// (xdg-settings, xdg-open, system-config-printer, gnome-control-center),
// found on PATH so that a machine without one says so, and the job that
// makes this browser the desktop's web browser.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::app {

// Where the tools are looked for and what they see. Read on the UI thread;
// a job gets its own copy.
struct DesktopTools {
  std::string search_path;               // PATH as the program found it
  std::vector<std::string> extra_env{};  // "NAME=value" added for the tools
  std::filesystem::path applications{};  // the user's applications folder
  std::filesystem::path program{};       // what our desktop entry starts
};

// PATH, the user's applications folder ($XDG_DATA_HOME/applications, else
// ~/.local/share/applications) and this executable.
DesktopTools desktop_tools_from_environment();

// The first executable file `name` in the folders of `search_path`.
std::optional<std::filesystem::path> find_tool(std::string_view search_path, std::string_view name);

inline constexpr std::string_view kDesktopEntryName = "kelvarin.desktop";
// Our desktop entry, starting `program` with the address to open.
std::string desktop_entry(const std::filesystem::path& program);

// Runs on a worker: writes our desktop entry into the applications folder
// when it is missing or stale, then has xdg-settings make it the default web
// browser and reads the answer back. Without xdg-settings, the desktop's
// default-applications page when there is one. Returns the sentence for the
// status line.
std::string make_default_browser(const DesktopTools& tools);

// The desktop's open-file dialog: zenity or kdialog, started with an
// argument vector; nothing when neither is installed or the user cancels.
std::optional<std::filesystem::path> desktop_file_picker(std::string_view title);

}  // namespace kelvarin::app
