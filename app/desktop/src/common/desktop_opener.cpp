// Opening files and folders for the user through the desktop's programs.
#include "common/desktop_opener.h"

#include "kelvarin/os/process.h"

namespace kelvarin::app {
namespace {

// True means the program was started, not that it succeeded; it is not waited for.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  return os::spawn_process(program, args, {.detach = true}).has_value();
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

bool XdgOpener::open_file(const std::filesystem::path& file) {
  return start_detached("/usr/bin/xdg-open", {file_uri(std::filesystem::absolute(file))});
}

bool XdgOpener::show_in_folder(const std::filesystem::path& file) {
  const std::string uri = file_uri(std::filesystem::absolute(file));
  // dbus-send splits an array argument at commas. file_uri writes a comma as %2C, so a name
  // containing one stays a single item.
  if (start_detached("/usr/bin/dbus-send", {"--session", "--type=method_call", "--dest=org.freedesktop.FileManager1",
                                            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                            "array:string:" + uri, "string:"}))
    return true;
  // Reached only when dbus-send could not be started. It opens the parent folder with nothing
  // selected.
  return start_detached("/usr/bin/xdg-open", {file_uri(std::filesystem::absolute(file).parent_path())});
}

}  // namespace kelvarin::app
