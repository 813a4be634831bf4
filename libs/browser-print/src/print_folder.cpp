// The per-user "kelvarin-print" folder. Other users share the system
// temporary folder, so the folder is checked to be ours every time and
// files are made without following links and never over someone's file.

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelvarin/print/print_folder.h"

namespace kelvarin::print {
namespace {

// Keeps documents waiting to be printed in a private folder under the system temporary folder.
// Writing and sweeping both open and check the folder first, then reach its files relative to that
// open descriptor, so a path swapped after the check cannot redirect them. Descriptors close
// themselves on every return path. Failures come back as messages with the system's reason where
// there is one, while a sweep that cannot start just removes nothing.
std::string system_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the folder itself (never through a link) and checks it is ours and closed to others.
std::expected<std::filesystem::path, std::string> open_checked(Fd& folder) {
  std::filesystem::path path = print_folder_location();
  // An existing entry is accepted for now; the checks below decide whether it can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(system_error("Could not create the print folder"));
  folder.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder.fd < 0) return std::unexpected(system_error("Could not open the print folder"));
  struct stat st {};
  // Asks the open descriptor rather than the path, so the folder checked is the very one used
  // afterwards.
  if (::fstat(folder.fd, &st) != 0) return std::unexpected(system_error("Could not open the print folder"));
  // The mask 077 covers all group and other permissions: 0700 passes, 0750 leaves 050 and is
  // refused.
  if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected(std::string("The print folder belongs to someone else or is open to others."));
  return path;
}

}  // namespace

std::filesystem::path print_folder_location() {
  return std::filesystem::temp_directory_path() / fmt::format("kelvarin-print-{}", ::getuid());
}

std::expected<std::filesystem::path, std::string> print_folder() {
  Fd folder;
  return open_checked(folder);
}

std::expected<std::filesystem::path, std::string> write_print_file(std::string_view name,
                                                                   std::span<const std::uint8_t> bytes) {
  // Keeps the name to one entry of the folder. An embedded NUL would cut the name short when it is
  // passed on as a C string.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("Not a plain file name."));
  Fd folder;
  auto path = open_checked(folder);
  if (!path) return path;
  std::string file(name);
  // Replace an earlier copy: remove it (inside our own folder), then create afresh.
  if (::unlinkat(folder.fd, file.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(system_error("Could not replace the print file"));
  Fd out;
  // O_EXCL makes this fail if anything has taken the name since the removal above, instead of
  // writing into it.
  out.fd = ::openat(folder.fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) return std::unexpected(system_error("Could not create the print file"));
  std::size_t done = 0;
  // A write may take only part of the bytes, so it continues from `done`; an interrupted call is
  // simply repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop might never end. The half-written file is removed.
    if (n <= 0) {
      ::unlinkat(folder.fd, file.c_str(), 0);
      return std::unexpected(system_error("Could not write the print file"));
    }
    done += static_cast<std::size_t>(n);
  }
  return *path / file;
}

std::size_t sweep_print_folder(std::chrono::seconds age) {
  Fd folder;
  if (!open_checked(folder)) return 0;
  // closedir also closes the descriptor given to fdopendir, while `folder` still needs its own for
  // the calls in the loop.
  int listing = ::dup(folder.fd);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir) {
    // fdopendir takes over the descriptor only when it succeeds.
    if (listing >= 0) ::close(listing);
    return 0;
  }
  std::size_t removed = 0;
  auto cutoff = ::time(nullptr) - age.count();
  while (dirent* entry = ::readdir(dir)) {
    struct stat st {};
    // A link is judged as a link, not by its target, so the regular-file test below leaves it
    // alone.
    if (::fstatat(folder.fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // With the time at 10000 and an age of 3600 the cutoff is 6400: a file changed at 6401 stays,
    // one at 6400 goes.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_mtime > cutoff) continue;
    if (::unlinkat(folder.fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

// "a/b.pdf?x=1" gives "b.pdf_x_1.pdf", and an address ending in a slash gives ".pdf". The
// 60-character limit applies before the ending is added.
std::string print_file_name(std::string_view inner) {
  auto slash = inner.rfind('/');
  std::string_view last = slash == std::string_view::npos ? inner : inner.substr(slash + 1);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < last.size() && chars < 60; ++chars) {
    unsigned char c = static_cast<unsigned char>(last[i]);
    // The first byte of a UTF-8 character tells its length, so a character counts once towards the
    // limit and is not split by it.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    len = std::min(len, last.size() - i);
    if (len == 1)
      out += (std::isalnum(c) || c == '-' || c == '.') ? static_cast<char>(c) : '_';
    else
      out.append(last.substr(i, len));  // letters of other scripts are kept whole
    i += len;
  }
  // The lower-cased copy serves only the test, so "Report.PDF" keeps its spelling and gets no
  // second ending.
  std::string lower = out;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!lower.ends_with(".pdf")) out += ".pdf";
  return out;
}

}  // namespace kelvarin::print
