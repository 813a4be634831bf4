// "extensions.json" and the store built from it (see extension_store.h).

#include "kelvarin/extensions/extension_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "kelvarin/base/files.h"
#include "kelvarin/base/json.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;

// Keeps the list of installed extensions in "extensions.json" and the folders beside it in step.
// Loading parses the list, remembers which ids were enabled at that moment and sweeps unfinished
// copies; changes are made to the records in memory and then written out whole by
// save_extension_store. A file that exists but can't be understood sets keep_unreadable_file,
// which makes the next save move it aside instead of overwriting it. FolderCursor walks the
// records by position, so it relies on the store staying in place.
std::string json_string(std::string_view text) {
  // The replace handler puts a substitute character for invalid UTF-8, where the default handler
  // would throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads two forms of a record: ["<id>", true] and {"id": "<id>", "enabled": true}. One bad element
// rejects the whole list, so the caller keeps the file rather than saving a shortened one. Ids are
// taken as they are; code that builds paths from them checks is_extension_id first.
std::optional<std::vector<Stored>> parse_records(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Whitespace is only what JSON allows; the reader below is strict about
  // repeated members and trailing text.
  auto value = base::parse_json_strict(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<Stored> records;
  for (const auto& element : *value) {
    Stored record;
    if (element.is_array()) {
      if (element.size() != 2 || !element[0].is_string() || !element[1].is_boolean()) return std::nullopt;
      record.id = element[0].get<std::string>();
      record.enabled = element[1].get<bool>();
    } else if (element.is_object()) {
      auto id = element.find("id");
      auto enabled = element.find("enabled");
      if (id == element.end() || enabled == element.end() || !id->is_string() || !enabled->is_boolean())
        return std::nullopt;
      record.id = id->get<std::string>();
      record.enabled = enabled->get<bool>();
    } else {
      return std::nullopt;
    }
    records.push_back(std::move(record));
  }
  return records;
}

// A set, so neither the order of records nor a duplicate affects the comparison in
// extensions_need_restart.
std::set<std::string> enabled_ids(const std::vector<Stored>& records) {
  std::set<std::string> ids;
  for (const auto& r : records)
    if (r.enabled) ids.insert(r.id);
  return ids;
}

std::string os_text(int err) { return std::strerror(err); }

}  // namespace

// Thirty-two letters from a to p, the form extension_id_from_bytes produces. Such a name holds no
// slash or dot, so joined to the root it names a direct child.
bool is_extension_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (c < 'a' || c > 'p') return false;
  return true;
}

ExtensionStore load_extension_store(fs::path root) {
  ExtensionStore store;
  store.root = std::move(root);
  std::error_code ec;
  const auto path = store.root / "extensions.json";
  auto text = base::read_file(path);
  if (text) {
    if (auto records = parse_records(*text)) {
      store.records = std::move(*records);
    } else {
      // The records stay empty, but the flag tells a later save that this is not the same as
      // having no file.
      store.keep_unreadable_file = true;
    }
  } else if (fs::exists(fs::symlink_status(path, ec))) {
    store.keep_unreadable_file = true;
  }
  // Taken before anything can change the records; extensions_need_restart compares against it.
  store.started_enabled = enabled_ids(store.records);
  // Only the process holding the profile's lock loads its store, so no
  // copy under way belongs to anyone else.
  for (fs::directory_iterator it(store.root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kUnfinishedCopyPrefix)) continue;
    // A separate error code, so that a failed removal doesn't end the loop, which stops on `ec`.
    std::error_code gone;
    fs::remove_all(it->path(), gone);
  }
  return store;
}

std::string extension_store_text(const std::vector<Stored>& records) {
  if (records.empty()) return "[]";
  std::string text = "[\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    text += "  {\n    \"id\": " + json_string(records[i].id) + ",\n    \"enabled\": ";
    text += records[i].enabled ? "true" : "false";
    text += "\n  }";
    text += i + 1 < records.size() ? ",\n" : "\n";
  }
  text += "]";
  return text;
}

// Writes a temporary file and renames it over the target, so a failure while writing leaves the
// previous list untouched.
std::expected<void, std::string> save_extension_store(const ExtensionStore& store) {
  std::error_code ec;
  fs::create_directories(store.root, ec);
  const auto target = store.root / "extensions.json";
  if (store.keep_unreadable_file && fs::exists(fs::symlink_status(target, ec))) {
    const auto aside = store.root / "extensions.json.bad";
    // Must come before the final rename, which would replace the unreadable file. An earlier
    // extensions.json.bad is overwritten.
    if (std::rename(target.c_str(), aside.c_str()) != 0)
      return std::unexpected("Could not keep the unreadable extensions.json: " + os_text(errno));
    // Cleared so that the next save doesn't move the good file written below aside.
    store.keep_unreadable_file = false;
  }
  const std::string text = extension_store_text(store.records);
  const auto temp = store.root / "extensions.tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("Could not write extensions.tmp: " + os_text(errno));
  std::size_t done = 0;
  int err = 0;
  // write may take just part of the text, so the loop goes on from `done`. A return of zero counts
  // as an I/O error, or the loop might not end.
  while (done < text.size() && !err) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so the new name doesn't come to stand for data that hasn't reached
  // the disk.
  if (!err && ::fsync(fd) != 0) err = errno;
  // close can report a late write error, but the first error is the one kept.
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return std::unexpected("Could not write extensions.tmp: " + os_text(err));
  if (std::rename(temp.c_str(), target.c_str()) != 0)
    return std::unexpected("Could not replace extensions.json: " + os_text(errno));
  return {};
}

// The end is fixed here, so records appended during a walk aren't visited. The cursor holds a
// pointer: the store must outlive it and must not lose records meanwhile.
FolderCursor folder_cursor(const ExtensionStore& store) { return FolderCursor{0, store.records.size(), &store}; }

std::optional<fs::path> next_enabled_folder(FolderCursor& cursor) {
  while (cursor.store && cursor.position < cursor.end) {
    // The position moves on before the checks, so a skipped record isn't met again on the next
    // call.
    const Stored& record = cursor.store->records[cursor.position++];
    if (!record.enabled || !is_extension_id(record.id)) continue;
    fs::path folder = cursor.store->root / record.id;
    std::error_code ec;
    if (fs::is_regular_file(fs::status(folder / "manifest.json", ec))) return folder;
  }
  return std::nullopt;
}

std::vector<fs::path> enabled_extension_folders(const ExtensionStore& store) {
  std::vector<fs::path> folders;
  auto cursor = folder_cursor(store);
  while (auto folder = next_enabled_folder(cursor)) folders.push_back(std::move(*folder));
  return folders;
}

// Compares with the state at load: switching an extension off and on again needs no restart.
bool extensions_need_restart(const ExtensionStore& store) {
  return enabled_ids(store.records) != store.started_enabled;
}

// An unknown id counts as success and writes nothing.
std::expected<void, std::string> remove_extension(ExtensionStore& store, std::string_view id) {
  auto found = std::find_if(store.records.begin(), store.records.end(), [&](const Stored& r) { return r.id == id; });
  // The form check matters because the id becomes a path for remove_all: an empty id would name
  // the root itself.
  if (found == store.records.end() || !is_extension_id(id)) return {};
  std::error_code ec;
  fs::remove_all(store.root / std::string(id), ec);
  fs::remove(store.root / (std::string(id) + ".source"), ec);
  // Takes out every record with this id, so a duplicate can't bring it back.
  std::erase_if(store.records, [&](const Stored& r) { return r.id == id; });
  return save_extension_store(store);
}

// Touches the records and the saved list, not the files. A known id keeps its place in the list
// and is switched on; a new one goes to the end.
std::expected<void, std::string> adopt_extension(ExtensionStore& store, const std::string& id) {
  auto found = std::find_if(store.records.begin(), store.records.end(), [&](const Stored& r) { return r.id == id; });
  if (found != store.records.end()) {
    found->enabled = true;
  } else {
    store.records.push_back(Stored{id, true});
  }
  return save_extension_store(store);
}

}  // namespace kelvarin::extensions
