/*
 * Answers questions about paths from the running system: where the program is, where user data
 * goes and whether a folder can be written. One call changes something: it gives a folder to the
 * effective user with mode 0700. Failures come back as messages, empty optionals or false,
 * depending on the call.
 */
#include "kelvarin/os/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace kelvarin::os {

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Could not find the program's own path: " + ec.message());
  return path;
}

std::expected<void, std::string> restrict_to_owner(const std::filesystem::path& folder) {
  // Work on one descriptor so the folder checked is the folder changed.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return std::unexpected("Could not open folder: " + folder.string() + ": " + std::strerror(err));
  }
  // errno is copied before close(), which may overwrite it. Failures after the open leave through
  // here, so the descriptor is not leaked.
  auto fail = [&](const char* what) {
    int err = errno;
    ::close(fd);
    return std::unexpected(std::string(what) + folder.string() + ": " + std::strerror(err));
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail("Could not inspect folder: ");
  // Ownership comes first, since changing the mode needs the owner or privilege. Without the right
  // to take the folder over, the call ends here and the mode stays as it was.
  if (info.st_uid != ::geteuid() && ::fchown(fd, ::geteuid(), ::getegid()) != 0) {
    return fail("Folder belongs to another user: ");
  }
  if (::fchmod(fd, 0700) != 0) return fail("Could not restrict folder: ");
  ::close(fd);
  return {};
}

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> local_app_data_folder() {
  if (auto v = env_var("LOCALAPPDATA"); v && !v->empty()) return std::filesystem::path(*v);
  // XDG says a relative value is invalid and must be ignored.
  if (auto v = env_var("XDG_DATA_HOME"); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
  if (auto home = env_var("HOME"); home && !home->empty() && (*home)[0] == '/')
    return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

// Creates a real file, so read-only mounts and access lists count as well as mode bits.
bool folder_is_writable(const std::filesystem::path& folder) {
  std::string probe = (folder / ".kelvarin-write-probe-XXXXXX").string();
  // mkostemp() writes the chosen name over the X's in probe, and unlink() then needs that name.
  int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace kelvarin::os
