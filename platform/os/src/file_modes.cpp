/*
 * Makes folders private to their owner in two ways: the mode closes what is there, and a default
 * access list closes what is made inside later. Both public calls open the folder, pass the
 * descriptor to restrict_folder_fd, directly or through the recursive restrict_tree, then close it
 * and turn a recorded message into the error. What another user owns is left unchanged, without an
 * error. The tree walk goes on after a failure and reports the first one.
 */
#include "kelvarin/os/file_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kelvarin::os {
namespace {

// The kernel's binary form of a POSIX access list (version 2): the owner
// gets rwx, the group and everybody else nothing. Being minimal, it needs
// no mask entry, and the modes it leaves are plain 0700 and 0600.
struct AclEntry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};
struct OwnerOnlyAcl {
  std::uint32_t version = 2;
  AclEntry entries[3] = {{0x01, 7, 0xffffffffu}, {0x04, 0, 0xffffffffu}, {0x20, 0, 0xffffffffu}};
};
// The kernel reads these bytes as they lie in memory: 4 for the version and 3 entries of 8, 28 in
// all. Padding would shift the entries.
static_assert(sizeof(OwnerOnlyAcl) == 4 + 3 * 8);

std::string describe(const char* what, const std::filesystem::path& path, int err) {
  return std::string(what) + path.string() + ": " + std::strerror(err);
}

// On one descriptor, so the folder checked is the folder changed.
std::optional<std::string> restrict_folder_fd(int fd, const std::filesystem::path& shown) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return describe("Could not inspect folder: ", shown, errno);
  if (info.st_uid != ::geteuid()) return std::nullopt;
  // The mask keeps the setuid, setgid and sticky bits in the comparison, so 02700 differs from
  // 0700 and is reset.
  if ((info.st_mode & 07777) != kPrivateFolderMode && ::fchmod(fd, kPrivateFolderMode) != 0)
    return describe("Could not restrict folder: ", shown, errno);
  static const OwnerOnlyAcl acl;
  if (::fsetxattr(fd, "system.posix_acl_default", &acl, sizeof acl, 0) != 0) {
    // A file system without access lists still has the folder's own mode.
    if (errno != EOPNOTSUPP && errno != ENOTSUP) return describe("Could not restrict folder: ", shown, errno);
  }
  return std::nullopt;
}

// Restricts the folder before listing it, so a file made during the walk already gets the default
// list. The caller keeps ownership of folder_fd; each level holds it open while the levels below
// are walked.
void restrict_tree(int folder_fd, const std::filesystem::path& shown, std::optional<std::string>& first_error) {
  auto note = [&](std::optional<std::string> error) {
    if (error && !first_error) first_error = std::move(error);
  };
  note(restrict_folder_fd(folder_fd, shown));
  // closedir() closes the descriptor the listing was given, and folder_fd is still needed for the
  // calls relative to it, so the listing gets a duplicate.
  int listing_fd = ::dup(folder_fd);
  DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
  if (!listing) {
    if (listing_fd >= 0) ::close(listing_fd);
    return note(describe("Could not list folder: ", shown, errno));
  }
  while (dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // A link is inspected as a link, so it counts as neither folder nor regular file below and is
    // passed over.
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (info.st_uid != ::geteuid()) continue;
    if (S_ISDIR(info.st_mode)) {
      // O_NOFOLLOW makes the open fail if a link has replaced the folder since it was inspected,
      // which keeps the walk inside the tree.
      const int child = ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        note(describe("Could not open folder: ", shown / entry->d_name, errno));
        continue;
      }
      restrict_tree(child, shown / entry->d_name, first_error);
      ::close(child);
    } else if (S_ISREG(info.st_mode) && (info.st_mode & 07777) != kPrivateFileMode) {
      // A link put in its place meanwhile is refused, never followed.
      if (::fchmodat(folder_fd, entry->d_name, kPrivateFileMode, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT &&
          errno != EOPNOTSUPP)
        note(describe("Could not restrict file: ", shown / entry->d_name, errno));
    }
  }
  ::closedir(listing);
}

int open_folder(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::expected<void, std::string> make_owner_only(const std::filesystem::path& folder) {
  const int fd = open_folder(folder);
  if (fd < 0) return std::unexpected(describe("Could not open folder: ", folder, errno));
  auto error = restrict_folder_fd(fd, folder);
  ::close(fd);
  if (error) return std::unexpected(std::move(*error));
  return {};
}

std::expected<void, std::string> make_tree_owner_only(const std::filesystem::path& folder) {
  const int fd = open_folder(folder);
  if (fd < 0) return std::unexpected(describe("Could not open folder: ", folder, errno));
  std::optional<std::string> first_error;
  restrict_tree(fd, folder, first_error);
  ::close(fd);
  if (first_error) return std::unexpected(std::move(*first_error));
  return {};
}

}  // namespace kelvarin::os
