// The checks a folder passes before it is copied in (see copy_checks.h).

#include "kelvarin/extensions/copy_checks.h"

#include <sys/stat.h>

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Decides whether an extension folder can be copied in, and words the refusal when it can't.
// folder_problem first walks the folder for links and special files, then takes the paths that
// files_named_by collects from the manifest and looks for each on disk. chromium_id_taken compares
// the id the new copy would have with those of the installed copies, both worked out as
// copy_chromium_id does. In these checks an empty optional means no objection, and a string is the
// finished message. The manifest is untrusted in shape, so lookups give null for a missing member
// or a non-object and the add_ helpers skip it.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// With `page` set, the value is a page address, so a query or fragment is cut: "pop.html?x=1"
// becomes "pop.html".
void add_string(std::vector<std::string>& out, const json* value, bool page) {
  if (!value || !value->is_string()) return;
  std::string text = value->get<std::string>();
  if (page) text = text.substr(0, text.find_first_of("?#"));
  // Leading slashes mean the extension's root, and path_inside refuses a path that starts with
  // one, so "/sw.js" has to become "sw.js" here.
  text.erase(0, text.find_first_not_of('/') == std::string::npos ? text.size() : text.find_first_not_of('/'));
  // An empty value, such as a popup set to "", names no file and must not be reported as missing.
  if (!text.empty()) out.push_back(std::move(text));
}

void add_strings(std::vector<std::string>& out, const json* value, bool page) {
  if (!value) return;
  // Iterating an object yields its values, so {"16": "a.png"} adds "a.png" and the size is
  // dropped.
  if (value->is_array() || value->is_object())
    for (const auto& item : *value) add_string(out, &item, page);
}

// An icon is a string or an object of strings.
void add_icons(std::vector<std::string>& out, const json* value) {
  if (value && value->is_string())
    add_string(out, value, false);
  else if (value && value->is_object())
    add_strings(out, value, false);
}

std::string who(const std::string& name) { return name.empty() ? std::string("The extension") : name; }

std::string verb(CopyKind kind) { return kind == CopyKind::Load ? "loaded" : "imported"; }

// The first link or special file under `folder`, relative to `base`.
std::optional<std::pair<std::string, bool>> first_left_out(const fs::path& base, const fs::path& folder) {
  // The bool is true for a link and false for another special file. "First" follows the
  // directory's own order, which is unspecified.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;  // the copy itself reports an unreadable folder
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // symlink_status looks at the entry itself, so a link to a folder is reported as a link and
    // the recursion below can't follow it out of the folder or round a loop.
    const auto kind = it->symlink_status(ec).type();
    if (ec) return std::nullopt;
    const std::string rel = it->path().lexically_relative(base).generic_string();
    if (kind == fs::file_type::symlink) return std::pair{rel, true};
    if (kind == fs::file_type::directory) {
      if (auto found = first_left_out(base, it->path())) return found;
    } else if (kind != fs::file_type::regular) {
      return std::pair{rel, false};
    }
  }
  return std::nullopt;
}

}  // namespace

// The order here decides which missing file gets reported when there are several. Duplicates stay
// in the list; they only cost a second lookup.
std::vector<std::string> files_named_by(const ExtensionManifest& manifest) {
  const json& m = manifest.json;
  std::vector<std::string> files;
  if (const json* background = member(m, "background")) {
    add_string(files, member(*background, "service_worker"), false);
    add_string(files, member(*background, "page"), true);
    add_strings(files, member(*background, "scripts"), false);
  }
  if (const json* scripts = member(m, "content_scripts"); scripts && scripts->is_array()) {
    for (const auto& script : *scripts) {
      add_strings(files, member(script, "js"), false);
      add_strings(files, member(script, "css"), false);
    }
  }
  for (const char* action : {"action", "browser_action", "page_action"}) {
    if (const json* a = member(m, action)) {
      add_string(files, member(*a, "default_popup"), true);
      add_icons(files, member(*a, "default_icon"));
    }
  }
  add_icons(files, member(m, "icons"));
  add_string(files, member(m, "options_page"), true);
  if (const json* ui = member(m, "options_ui")) add_string(files, member(*ui, "page"), true);
  if (const json* panel = member(m, "side_panel")) add_string(files, member(*panel, "default_path"), true);
  add_string(files, member(m, "devtools_page"), true);
  add_strings(files, member(m, "chrome_url_overrides"), true);
  if (const json* dnr = member(m, "declarative_net_request")) {
    if (const json* rules = member(*dnr, "rule_resources"); rules && rules->is_array())
      for (const auto& rule : *rules) add_string(files, member(rule, "path"), false);
  }
  return files;
}

std::optional<std::string> folder_problem(const ExtensionManifest& manifest, const std::string& name, CopyKind kind) {
  const std::string start = who(name) + " was not " + verb(kind) + ": ";
  // The scan covers the whole folder, including files the manifest doesn't mention, since the copy
  // would leave such entries out.
  if (auto left_out = first_left_out(manifest.folder, manifest.folder)) {
    if (left_out->second) return start + left_out->first + " is a link. Put the file itself in the folder.";
    return start + left_out->first + " is not a regular file.";
  }
  for (const std::string& rel : files_named_by(manifest)) {
    auto path = path_inside(manifest.folder, rel);
    if (!path) return start + "its manifest names " + rel + ", which is outside its folder.";
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) return start + "its manifest names " + rel + ", which is not in its folder.";
  }
  return std::nullopt;
}

// Without a usable key the id is a hash of the path root / id, so it depends on where the copy
// lives and not on the folder it came from.
std::string copy_chromium_id(const fs::path& root, const std::string& id, const ExtensionManifest& manifest) {
  std::optional<std::string> key;
  if (const json* k = member(manifest.json, "key"); k && k->is_string()) key = k->get<std::string>();
  return chromium_extension_id(root / id, key);
}

std::optional<std::string> chromium_id_taken(const fs::path& root, const std::set<std::string>& installed_ids,
                                             const std::string& id, const std::string& chromium_id,
                                             const std::string& name, CopyKind kind) {
  for (const std::string& other : installed_ids) {
    // Skipping `id` itself lets an extension be added again over its own copy. The form check
    // comes before the name is joined to the root as a path.
    if (other == id || !is_extension_id(other)) continue;
    auto manifest = read_manifest(root / other);
    if (!manifest || copy_chromium_id(root, other, *manifest) != chromium_id) continue;
    const std::string other_name = localized_manifest_string(*manifest, "name");
    return who(name) + " has the same id as the installed " + (other_name.empty() ? "extension" : other_name) +
           ", which came from another folder. Remove that one first to " +
           (kind == CopyKind::Load ? "load" : "import") + " this one.";
  }
  return std::nullopt;
}

}  // namespace kelvarin::extensions
