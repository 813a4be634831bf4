/*
 * Decides where the program keeps its data and derives the profile and shared folders from that
 * choice. A folder named by the environment wins, then a writable "Users" folder beside the
 * executable, then the local application data folder or, without one, the temporary folder.
 * data_folder makes the choice once per process, and the helpers that take no DataFolder build on
 * it. Restricting a folder to its owner and copying a folder tree are separate helpers that work
 * on the paths they are given.
 */
#include "kelvarin/core/data_folder.h"

#include <fstream>
#include <mutex>

#include "kelvarin/os/paths.h"

namespace fs = std::filesystem;

namespace kelvarin::core {

namespace {

constexpr std::string_view kProtectedNote = "Only the person who installed Kelvarin can open this folder.\n";

bool write_small_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the stream is tested, so that an error while flushing the buffer, as on a full
  // disk, counts as a failed write.
  out.close();
  return static_cast<bool>(out);
}

std::optional<fs::path> try_portable(const fs::path& executable) {
  if (!executable.has_parent_path()) return std::nullopt;
  const fs::path candidate = executable.parent_path() / "Users";
  std::error_code ec;
  fs::create_directories(candidate, ec);
  if (ec || !fs::is_directory(candidate, ec)) return std::nullopt;
  // A folder can exist and still be read-only, so a real write decides whether it is usable.
  const fs::path probe = candidate / ".write-test";
  const bool written = write_small_file(probe, "ok");
  // Removed whatever the outcome, since a failed write can leave a partial file behind.
  fs::remove(probe, ec);
  if (!written) return std::nullopt;
  lock_down_folder(candidate);
  return candidate;
}

}  // namespace

DataFolderInputs current_data_folder_inputs() {
  DataFolderInputs in;
  in.kelvarin_data_dir = os::env_var("KELVARIN_DATA_DIR");
  if (auto exe = os::executable_path()) in.executable = *exe;
  if (auto local = os::local_app_data_folder()) in.local_app_data = local->string();
  std::error_code ec;
  in.temp_folder = fs::temp_directory_path(ec);
  if (ec) in.temp_folder = "/tmp";
  return in;
}

// This can change the disk: for /opt/k/app, try_portable creates and restricts /opt/k/Users. With
// the environment folder set, that step is not reached.
DataFolder choose_data_folder(const DataFolderInputs& in) {
  if (in.kelvarin_data_dir) return DataFolder{fs::path(*in.kelvarin_data_dir), DataFolderSource::Environment};
  if (in.executable) {
    if (auto portable = try_portable(*in.executable)) return DataFolder{*portable, DataFolderSource::Portable};
  }
  const fs::path base = in.local_app_data ? fs::path(*in.local_app_data) : in.temp_folder;
  // The temporary folder is reported as LocalAppData too, so both get the same layout of profiles.
  return DataFolder{base / "Kelvarin", DataFolderSource::LocalAppData};
}

const DataFolder& data_folder() {
  // Computed once per process; later callers wait for the first.
  static const DataFolder folder = choose_data_folder(current_data_folder_inputs());
  return folder;
}

fs::path data_dir() { return data_folder().path; }

// A profile "work" lies in Users/work when portable and in profiles/work under the data folder
// otherwise. `name` must be relative, because joining an absolute path discards the folder before
// it.
fs::path profile_folder_in(const DataFolder& data, std::string_view name) {
  if (data.source == DataFolderSource::Portable) return data.path / fs::path(name);
  return data.path / "profiles" / fs::path(name);
}

fs::path shared_folder_in(const DataFolder& data) {
  if (data.source == DataFolderSource::Portable) return data.path / "Shared";
  return data.path;
}

fs::path profile_folder(std::string_view name) { return profile_folder_in(data_folder(), name); }

fs::path shared_folder() { return shared_folder_in(data_folder()); }

// The note doubles as the mark that the work is done. It is written only after the restriction
// succeeded, so a failed attempt is repeated at the next call.
void lock_down_folder(const fs::path& folder) {
  std::error_code ec;
  const auto note = folder / ".protected";
  if (fs::symlink_status(note, ec).type() != fs::file_type::not_found && !ec) return;
  if (!os::restrict_to_owner(folder)) return;
  write_small_file(note, kProtectedNote);
}

// Merges into an existing target: files of the same name are overwritten, others stay. The first
// error ends the copy and leaves what was copied so far. `target` must lie outside `source`, since
// it is created before the source is listed and would be met as an entry.
std::expected<void, std::error_code> copy_folder_tree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec);
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (fs::is_directory(st)) {
      // A link in the target standing for this folder would carry the
      // copy somewhere else; it is replaced by a real folder.
      if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
      if (auto r = copy_folder_tree(from, to); !r) return r;
      continue;
    }
    // Applies at every depth through the recursion, but not to a folder of that name, which the
    // branch above has already copied.
    if (from.filename() == "profile.lock") continue;
    // A link in the target is replaced, never written through.
    if (fs::is_symlink(fs::symlink_status(to, ec))) fs::remove(to, ec);
    if (fs::is_symlink(st)) {
      // The link itself, never what it points at.
      if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) fs::remove(to, ec);
      // copy_symlink does not overwrite, which is why an existing entry is removed first.
      fs::copy_symlink(from, to, ec);
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return std::unexpected(ec);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen only here.
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace kelvarin::core
