// The narrow seams to parts that are not built yet (the extension manager)
// and to the desktop (opening files and folders for the user). Each has a
// real default; tests put small fakes in their place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvarin/ui/window_state.h"

namespace kelvarin::app {

// The profile's extension store. UI thread only.
class ExtensionStore {
 public:
  virtual ~ExtensionStore() = default;
  virtual std::vector<std::filesystem::path> enabled_extension_folders() = 0;
  virtual void set_enabled(const std::string& id, bool enabled) = 0;  // and saves
  virtual void remove_extension(const std::string& id) = 0;
  virtual std::optional<std::string> import_found_extension(const FoundExtension& found, std::string& error) = 0;
  virtual std::vector<FoundExtension> scan_other_browsers() = 0;
  virtual std::optional<std::string> add_unpacked_extension(const std::string& folder, std::string& error) = 0;
  virtual std::vector<InstalledExtension> list_installed_extensions() = 0;
  virtual bool extensions_need_restart() = 0;
};

// Until the extension manager lands a profile has no extensions; the
// manager's own store replaces this one.
class NoExtensions final : public ExtensionStore {
 public:
  std::vector<std::filesystem::path> enabled_extension_folders() override { return {}; }
  void set_enabled(const std::string&, bool) override {}
  void remove_extension(const std::string&) override {}
  std::optional<std::string> import_found_extension(const FoundExtension&, std::string& error) override {
    error = "Extensions are not available yet.";
    return std::nullopt;
  }
  std::vector<FoundExtension> scan_other_browsers() override { return {}; }
  std::optional<std::string> add_unpacked_extension(const std::string&, std::string& error) override {
    error = "Extensions are not available yet.";
    return std::nullopt;
  }
  std::vector<InstalledExtension> list_installed_extensions() override { return {}; }
  bool extensions_need_restart() override { return false; }
};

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
