// Adding unpacked extensions and the folder copy (see add_unpacked.h).

#include "kelvarin/extensions/add_unpacked.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelvarin/base/text.h"
#include "kelvarin/extensions/copy_checks.h"
#include "kelvarin/extensions/extension_files.h"
#include "kelvarin/extensions/manifest.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;

std::error_code errno_code(int err) { return std::error_code(err, std::generic_category()); }

// One regular file, opened without following a link and without blocking on
// a FIFO that took its place.
std::expected<void, std::error_code> copy_regular_file(const fs::path& from, const fs::path& to) {
  // O_NOFOLLOW makes the open fail if the name has become a link, and O_NONBLOCK keeps it from
  // waiting for a writer if it has become a FIFO.
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno_code(errno));
  struct stat st {};
  // The check is made on the open descriptor, so it covers the very file that is read below.
  // Anything but a regular file counts as skipped, not as a failure, just as the folder walk skips
  // special files.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return {};
  }
  // The copy gets fresh permissions: the source's mode bits, such as an executable bit, are not
  // carried over.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(in);
    return std::unexpected(errno_code(err));
  }
  char buffer[65536];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    // A write may take only part of the buffer. With 65536 bytes read and 40000 written, the next
    // round writes the remaining 25536 from offset 40000. A write of 0 bytes becomes EIO, since
    // retrying it could loop forever.
    for (ssize_t done = 0; done < n && !err;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        err = w < 0 ? errno : EIO;
      else
        done += w;
    }
    if (err) break;
  }
  ::close(in);
  // Some file systems report a failed write only at close, so its result counts too, unless an
  // earlier error is already held.
  if (::close(out) != 0 && !err) err = errno;
  if (err) return std::unexpected(errno_code(err));
  return {};
}

// Only ASCII letters and digits of the folder's own name are kept: "/home/u/My-Ext 2/" gives
// "MyExt2". The result may be empty; the caller only hashes it together with a number.
std::string sanitized_base(const fs::path& source) {
  fs::path trimmed = source;
  // A trailing "/" leaves an empty last part; the folder's own name counts.
  std::string name = trimmed.filename().string();
  if (name.empty() && trimmed.has_parent_path() && trimmed.parent_path() != trimmed)
    name = trimmed.parent_path().filename().string();
  std::string base;
  for (char c : name)
    if (base::is_ascii_alnum(c)) base.push_back(c);
  return base;
}

// One text per folder however it was written (relative, trailing slash).
std::string folder_text(const fs::path& folder) {
  // Each step falls back to a weaker form instead of failing: the path as given if it cannot be
  // made absolute, and a purely textual normalization if links cannot be resolved. Notes are
  // written from this text and compared with it, so changing its form makes existing notes stop
  // matching.
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) canonical = absolute.lexically_normal();
  std::string text = canonical.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

// Best effort: failures are not reported, because the copy itself is already in place. With a
// missing or cut-off note, id_taken treats the installed copy as coming from another folder.
void write_note(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// The sentence for a keyed folder whose id is taken by an installed copy
// of another folder; nothing when it is free or the same folder again.
std::optional<std::string> id_taken(const fs::path& root, const std::string& id, const std::set<std::string>& installed,
                                    const fs::path& source, const std::string& name) {
  if (!installed.contains(id)) return std::nullopt;
  // Only an exact match of the note lets a keyed folder replace its own earlier copy. A note that
  // cannot be read or exceeds 64 KiB counts as a different folder.
  auto note = read_extension_file(source_note_path(root, id), 64 * 1024);
  if (note && *note == folder_text(source)) return std::nullopt;
  std::string other;
  if (auto manifest = read_manifest(root / id)) other = localized_manifest_string(*manifest, "name");
  const std::string self = name.empty() ? std::string("This extension") : name;
  return self + " has the same id as the installed " + (other.empty() ? std::string("extension") : other) +
         ", which came from another folder. Remove that one first to load this one.";
}

}  // namespace

// The note lies beside the copy, so replacing the folder root/id does not delete it, and with its
// suffix the name can never be an extension id itself.
fs::path source_note_path(const fs::path& root, const std::string& id) { return root / (id + ".source"); }

std::expected<void, std::error_code> copy_folder_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec);
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  // A failed increment turns the iterator into the end iterator, so the loop simply stops. The
  // check after the loop is what tells a broken listing from a finished one.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    // symlink_status looks at the entry itself, so a link to a folder is not taken for a folder.
    // That keeps the recursion inside the source and out of link cycles.
    auto kind = it->symlink_status(ec).type();
    if (ec) return std::unexpected(ec);
    if (kind == fs::file_type::directory) {
      if (auto copied = copy_folder_recursive(from, to); !copied) return copied;
    } else if (kind == fs::file_type::regular) {
      if (auto copied = copy_regular_file(from, to); !copied) return copied;
    }
    // Links and special files are left behind on purpose.
  }
  if (ec) return std::unexpected(ec);
  return {};
}

bool folders_overlap(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  fs::path x = fs::weakly_canonical(fs::absolute(a, ec), ec);
  fs::path y = fs::weakly_canonical(fs::absolute(b, ec), ec);
  // Compares whole path parts, not characters: "/a/bc" is not inside "/a/b", while "/a/b/c" is. An
  // outer path ending in "/" has an empty last part, which is allowed to stay unmatched.
  auto inside = [](const fs::path& inner, const fs::path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end() || (std::next(o) == outer.end() && o->empty());
  };
  return inside(x, y) || inside(y, x);
}

std::expected<void, std::string> replace_extension_copy(const fs::path& root, const std::string& id,
                                                        const std::set<std::string>& installed_ids,
                                                        const ExtensionManifest& manifest, const std::string& name,
                                                        CopyKind kind) {
  const fs::path& source = manifest.folder;
  // The id is checked before it is joined to any path, because root/id is deleted recursively
  // further down.
  if (!is_extension_id(id)) return std::unexpected(std::string("That extension id is not valid."));
  // With overlapping folders the copy could descend into its own output, or removing the old
  // target could delete the source.
  if (folders_overlap(source, root))
    return std::unexpected(std::string("That folder overlaps the browser's own extension folder."));
  if (auto problem = folder_problem(manifest, name, kind)) return std::unexpected(*problem);
  if (auto taken = chromium_id_taken(root, installed_ids, id, copy_chromium_id(root, id, manifest), name, kind))
    return std::unexpected(*taken);
  // The copy is made under a name that says it is unfinished and only
  // then takes the id's place: one cut off is swept at the next start.
  const fs::path target = root / id;
  const fs::path staging = root / (std::string(kUnfinishedCopyPrefix) + id);
  std::error_code ec;
  // Leftovers of an earlier attempt must go first: the folder copy accepts an existing target and
  // would mix stale files into the new copy.
  fs::remove_all(staging, ec);
  if (auto copied = copy_folder_recursive(source, staging); !copied) {
    fs::remove_all(staging, ec);
    return std::unexpected("Could not copy " + name + ": " + copied.error().message());
  }
  // symlink_status also sees a link whose target is gone. The old entry is removed because rename
  // cannot replace a folder that has content.
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove_all(target, ec);
    if (ec) {
      fs::remove_all(staging, ec);
      return std::unexpected(ec.message());
    }
  }
  fs::rename(staging, target, ec);
  if (ec) {
    // The message is taken before the cleanup, which reuses ec.
    const std::string why = ec.message();
    fs::remove_all(staging, ec);
    return std::unexpected("Could not copy " + name + ": " + why);
  }
  // Written only after the rename, so a failed attempt leaves the earlier note as it was.
  write_note(source_note_path(root, id), folder_text(source));
  return {};
}

std::expected<std::string, std::string> prepare_unpacked_extension(const fs::path& root, std::size_t record_count,
                                                                   const std::set<std::string>& installed_ids,
                                                                   const fs::path& source) {
  auto manifest = read_manifest(source);
  if (!manifest) return std::unexpected(std::string("That folder has no readable manifest.json."));
  const auto& m = manifest->json;
  if (m.is_object() && (m.contains("theme") || m.contains("app")))
    return std::unexpected(std::string("Themes and apps can’t be imported."));
  const auto* version = m.is_object() && m.contains("manifest_version") ? &m["manifest_version"] : nullptr;
  // The type is tested as well as the value: a "3" in quotes or 3.0 is refused for its type, -1
  // for its sign and 2 for its range. Passing this also proves that the manifest is an object,
  // which the "key" lookup below relies on.
  if (!version || !(version->is_number_integer() || version->is_number_unsigned()) ||
      (version->is_number_integer() && !version->is_number_unsigned() && version->get<std::int64_t>() < 0) ||
      manifest_version_of(*manifest) < 3)
    return std::unexpected(std::string("Chromium 154 only runs Manifest V3 extensions."));
  const std::string name = localized_manifest_string(*manifest, "name");

  std::string id;
  if (m.contains("key") && m["key"].is_string()) {
    // A key fixes the id, so a clash cannot be solved by trying another one and has to be refused.
    id = chromium_extension_id(source, m["key"].get<std::string>());
    if (auto taken = id_taken(root, id, installed_ids, source, name)) return std::unexpected(*taken);
  } else {
    // Without a key the id is hashed from name, record count and attempt: folder "My-Ext" with 2
    // records tries "MyExt2/0", then "MyExt2/1", and so on for up to 1000 attempts.
    const std::string base = sanitized_base(source) + std::to_string(record_count);
    for (int j = 0; j < 1000 && id.empty(); ++j) {
      std::string candidate = extension_id_from_bytes(base + "/" + std::to_string(j));
      struct stat st {};
      // lstat counts any entry under that name as taken, even a dangling link, so a generated id
      // does not replace something already there.
      if (::lstat((root / candidate).c_str(), &st) != 0) id = candidate;
    }
    // The bare base text is never an id: it could name any path.
    if (id.empty()) return std::unexpected("There is no free id for " + name + ".");
  }
  if (auto copied = replace_extension_copy(root, id, installed_ids, *manifest, name, CopyKind::Load); !copied)
    return std::unexpected(copied.error());
  return id;
}

std::expected<std::string, std::string> add_unpacked_extension(ExtensionStore& store, const fs::path& source) {
  std::set<std::string> installed;
  // The set serves the id checks, while the record count passed below only varies the generated
  // id.
  for (const Stored& r : store.records) installed.insert(r.id);
  auto id = prepare_unpacked_extension(store.root, store.records.size(), installed, source);
  if (!id) return id;
  // The record comes last, so a refused folder or failed copy leaves the store's records
  // unchanged.
  if (auto saved = adopt_extension(store, *id); !saved) return std::unexpected(saved.error());
  return id;
}

}  // namespace kelvarin::extensions
