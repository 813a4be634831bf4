// The narrow seam to the desktop (opening files and folders for the user).
// Its default is the real one; tests put a small fake in its place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/ui/window/window_state.h"
#include "common/ui_names.h"

namespace kelvarin::app {

// Opens a file or a folder for the user with the desktop's own program.
class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Opens the file with the program the desktop associates with it.
  virtual bool open_file(const std::filesystem::path& file) = 0;
  // Shows the folder of the file, the file selected where the desktop can.
  virtual bool show_in_folder(const std::filesystem::path& file) = 0;
};

// xdg-open, or the file manager's ShowItems over D-Bus (dbus-send), each
// started with an argument vector, never through a shell; not waited for.
// "file://" and the absolute path with every byte but unreserved ones and
// "/" written as %XX, so a name can never read as an option.
std::string file_uri(const std::filesystem::path& path);

class XdgOpener final : public DesktopOpener {
 public:
  bool open_file(const std::filesystem::path& file) override;
  bool show_in_folder(const std::filesystem::path& file) override;
};

}  // namespace kelvarin::app
