// Manifests, translations, ids, icons and warnings (see manifest.h).

#include "kelvarin/extensions/manifest.h"

#include <algorithm>
#include <charconv>
#include <sys/stat.h>

#include "kelvarin/base/files.h"
#include "kelvarin/base/hash.h"
#include "kelvarin/base/text.h"
#include "kelvarin/extensions/extension_files.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns an extension's manifest.json into what the browser shows and needs: names, ids, an icon,
// page addresses and permission warnings. Files are read through read_json_file, which bounds size
// and nesting before parsing, and paths taken from the manifest go through path_inside before they
// are used. read_installed_extension ties the parts together for one record at a time, moving the
// cursor past records it can't read. Missing or wrongly typed members count as absent, so a
// strange manifest gives a poorer entry and not an error.
constexpr std::size_t kMaxNesting = 256;

// nlohmann's parser recurses; a hostile manifest must not run the stack out.
bool nesting_within(std::string_view text, std::size_t limit) {
  // Counts open brackets without checking that they match; that is left to the parser. With a
  // limit of 2, "[[[" fails at the third bracket.
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Each failure gives the same empty result, whether the file is missing, a link, too large, not
// UTF-8, too deep or not JSON.
std::optional<json> read_json_file(const fs::path& path) {
  auto text = read_extension_file(path, kMaxManifestBytes);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  std::string_view view = *text;
  while (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  if (!nesting_within(view, kMaxNesting)) return std::nullopt;
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  json value = json::parse(view, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The pointer leads into `object` and is valid only as long as that lives unchanged.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& object, std::string_view name) {
  const json* value = member(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The name becomes one path component under _locales, so separators, dot names and NUL are
// refused.
bool is_locale_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string page_address(const std::string& chromium_id, std::string page) {
  // Leading slashes go because the address adds its own: "/a.html" and "a.html" give the same
  // result. A query is kept, as this is an address and not a file.
  page.erase(0, page.find_first_not_of('/') == std::string::npos ? page.size() : page.find_first_not_of('/'));
  return "chrome-extension://" + chromium_id + "/" + page;
}

bool parse_u32(std::string_view text, std::uint32_t& out) {
  // from_chars doesn't accept a plus sign, so one is removed by hand.
  if (text.starts_with('+')) text.remove_prefix(1);
  // Refuses signs, spaces and units, so "48px" is no size.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A value over 4294967295 makes from_chars report a range error, so it is refused rather than
  // wrapped.
  return ec == std::errc{} && p == text.data() + text.size();
}

}  // namespace

// Joins a path from a manifest to its folder, or gives nothing if it would leave that folder. An
// absolute path must be refused up front, because joining it with / would replace the folder.
// Callers that allow leading slashes strip them first.
std::optional<fs::path> path_inside(const fs::path& folder, std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos || relative.front() == '/') return std::nullopt;
  fs::path rel(relative);
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  // Only a link inside the folder can lead out of it; without one the
  // joined path is inside by construction, and resolving costs a walk.
  fs::path joined = folder;
  bool link = false;
  for (const auto& part : rel) {
    joined /= part;
    struct stat st {};
    if (::lstat(joined.c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) link = true;
  }
  if (!link) return joined;
  std::error_code ec;
  // Both sides are resolved, since the folder's own path may run through a link as well.
  fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  fs::path resolved = fs::weakly_canonical(joined, ec);
  if (ec) return std::nullopt;
  // Compares whole components, not characters, so a folder "ext" doesn't contain "ext2/a". The
  // base must be used up entirely.
  auto [b, r] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (b != base.end()) return std::nullopt;
  // Returns the unresolved path, so a later open with O_NOFOLLOW or an lstat still sees a link at
  // its end.
  return joined;
}

std::optional<ExtensionManifest> read_manifest(const fs::path& folder) {
  auto value = read_json_file(folder / "manifest.json");
  if (!value) return std::nullopt;
  return ExtensionManifest{folder, std::move(*value)};
}

// Gives the member as it stands unless it has the form __MSG_key__, which is looked up in the
// extension's message files. A missing member gives an empty string, and a key without a
// translation gives the key itself.
std::string localized_manifest_string(const ExtensionManifest& manifest, std::string_view name) {
  auto text = string_member(manifest.json, name);
  if (!text) return {};
  // The prefix has 6 characters and the suffix 2, hence the minimum of 8. "__MSG_appName__" has
  // 15, so 7 are taken from position 6: "appName".
  if (text->size() < 8 || !text->starts_with("__MSG_") || !text->ends_with("__")) return *text;
  const std::string key = text->substr(6, text->size() - 8);
  std::vector<std::string> locales;
  // The manifest's own locale comes first, then the English fallbacks. A repeated "en" only means
  // a second fruitless read.
  locales.push_back(string_member(manifest.json, "default_locale").value_or("en"));
  locales.emplace_back("en");
  locales.emplace_back("en_US");
  for (const auto& locale : locales) {
    if (!is_locale_name(locale)) continue;
    auto file = path_inside(manifest.folder, "_locales/" + locale + "/messages.json");
    if (!file) continue;
    auto messages = read_json_file(*file);
    if (!messages || !messages->is_object()) continue;
    // Members are in byte order, so the first match is the one Chromium's
    // sorted lookup would meet first too.
    for (const auto& [message_name, entry] : messages->items()) {
      if (!base::ascii_iequals(message_name, key)) continue;
      if (auto message = string_member(entry, "message")) return *message;
      // The key was found without usable text, so this locale is given up and the next one tried.
      break;
    }
  }
  return key;
}

// Writes the first 16 bytes of the SHA-256 digest as 32 letters, two per byte, with a to p for the
// values 0 to 15. The byte 0x3F becomes "dp".
std::string extension_id_from_bytes(std::string_view bytes) {
  auto digest = base::sha256(bytes);
  std::string id(32, 'a');
  for (std::size_t i = 0; i < 16; ++i) {
    id[2 * i] = static_cast<char>('a' + (digest[i] >> 4));
    id[2 * i + 1] = static_cast<char>('a' + (digest[i] & 15));
  }
  return id;
}

// The key, once decoded from base64, decides the id; without a key, or with one that doesn't
// decode or is empty, the folder's path does. So a keyed extension has the same id wherever it
// lies, while an unkeyed one changes its id when moved.
std::string chromium_extension_id(const fs::path& folder, const std::optional<std::string>& key) {
  if (key) {
    std::string bytes;
    unsigned bits = 0, count = 0;
    bool ok = true;
    for (char c : *key) {
      int v = -1;
      if (c >= 'A' && c <= 'Z')
        v = c - 'A';
      else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 26;
      else if (c >= '0' && c <= '9')
        v = c - '0' + 52;
      else if (c == '+' || c == '-')
        v = 62;
      else if (c == '/' || c == '_')
        v = 63;
      else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=')
        continue;
      // A character outside both base64 alphabets spoils the whole key, where whitespace and
      // padding were merely passed over above.
      if (v < 0) {
        ok = false;
        break;
      }
      // Each character adds six bits, and a byte is taken off the top once eight are there. For
      // "TW" the values are 19 and 22: bits is 19 * 64 + 22 = 1238 with count 12, count drops to
      // 4, and 1238 >> 4 = 77, the letter M. Older bits shifted out on the left have already been
      // used.
      bits = (bits << 6) | static_cast<unsigned>(v);
      count += 6;
      if (count >= 8) {
        count -= 8;
        bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
      }
    }
    if (ok && !bytes.empty()) return extension_id_from_bytes(bytes);
  }
  // Chromium on Linux hashes the path's own bytes, not a UTF-16 form.
  return extension_id_from_bytes(folder.native());
}

void collect_icon_candidates(std::vector<std::pair<std::uint32_t, std::string>>& candidates, const json* value) {
  if (!value) return;
  if (value->is_string()) {
    // A single string gives no size, so it competes as a 32 pixel icon.
    candidates.emplace_back(32, value->get<std::string>());
  } else if (value->is_object()) {
    for (const auto& [size_text, path] : value->items()) {
      std::uint32_t size = 0;
      if (path.is_string() && parse_u32(size_text, size)) candidates.emplace_back(size, path.get<std::string>());
    }
  }
}

// Picks the PNG whose stated size is nearest 48 and which exists as a regular file. Sizes come
// from the manifest; no image is opened here.
std::optional<fs::path> pick_extension_icon(const ExtensionManifest& manifest) {
  std::vector<std::pair<std::uint32_t, std::string>> candidates;
  const json* action = member(manifest.json, "action");
  if (!action) action = member(manifest.json, "browser_action");
  if (action && action->is_object()) collect_icon_candidates(candidates, member(*action, "default_icon"));
  collect_icon_candidates(candidates, member(manifest.json, "icons"));
  // Subtracts the smaller from the larger because the numbers are unsigned and would wrap below
  // zero.
  auto distance = [](std::uint32_t size) { return size > 48 ? size - 48 : 48 - size; };
  // Sizes 32 and 64 are both 16 away from 48, and the smaller wins. The stable sort keeps the
  // action's icon ahead of a general one of equal size.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
    if (distance(a.first) != distance(b.first)) return distance(a.first) < distance(b.first);
    return a.first < b.first;
  });
  for (const auto& [size, text] : candidates) {
    std::string_view rel = text;
    while (rel.starts_with('/')) rel.remove_prefix(1);
    auto path = path_inside(manifest.folder, rel);
    if (!path) continue;
    std::string name = path->filename().string();
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file and not an extension, so a file called ".png" is passed
    // over.
    if (dot == std::string::npos || dot == 0 || !base::ascii_iequals(name.substr(dot + 1), "png")) continue;
    // Decoded later with the same rules as the manifest: a link or a FIFO
    // is no icon.
    if (is_plain_file(*path)) return path;
  }
  return std::nullopt;
}

// Adds up the rule files and asks whether together they exceed 2 MiB, so several small files can
// count as big. Files whose size can't be read add nothing.
bool has_big_rule_sets(const ExtensionManifest& manifest) {
  const json* dnr = member(manifest.json, "declarative_net_request");
  const json* resources = dnr ? member(*dnr, "rule_resources") : nullptr;
  if (!resources || !resources->is_array()) return false;
  std::uintmax_t total = 0;
  for (const auto& resource : *resources) {
    auto rel = string_member(resource, "path");
    if (!rel) continue;
    auto path = path_inside(manifest.folder, *rel);
    if (!path) continue;
    std::error_code ec;
    auto size = fs::file_size(*path, ec);
    if (!ec) total += size;
  }
  return total > 2'097'152;
}

// The value must be a whole number in the JSON: "3" as a string, 3.0 and -3 all give 0, as does a
// missing member.
std::uint32_t manifest_version_of(const ExtensionManifest& manifest) {
  const json* v = member(manifest.json, "manifest_version");
  if (!v) return 0;
  if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return 0;
}

// Returns the next record with a readable manifest, or nothing at the end. Unlike
// next_enabled_folder it includes disabled extensions and passes on their state.
std::optional<InstalledExtension> read_installed_extension(FolderCursor& cursor) {
  static const std::pair<std::string_view, std::string_view> kPermissions[] = {
      {"tabs", "Can see your open tabs"},
      {"history", "Can read your browsing history"},
      {"bookmarks", "Can read and change bookmarks"},
      {"cookies", "Can use cookies"},
      {"downloads", "Can manage downloads"},
      {"webRequest", "Can observe network requests"},
      {"declarativeNetRequest", "Can block or change requests"},
      {"clipboardRead", "Can read the clipboard"},
  };
  while (cursor.store && cursor.position < cursor.end) {
    const Stored& record = cursor.store->records[cursor.position++];
    if (!is_extension_id(record.id)) continue;
    fs::path folder = cursor.store->root / record.id;
    auto manifest = read_manifest(folder);
    if (!manifest) continue;
    const json& m = manifest->json;
    InstalledExtension ext;
    ext.id = record.id;
    ext.enabled = record.enabled;
    ext.folder = folder;
    ext.chromium_id = chromium_extension_id(folder, string_member(m, "key"));
    ext.name = localized_manifest_string(*manifest, "name");
    ext.version = localized_manifest_string(*manifest, "version");
    ext.description = localized_manifest_string(*manifest, "description");
    ext.icon = pick_extension_icon(*manifest);
    const json* action = member(m, "action");
    // "action" wins over "browser_action" if both are there, the same choice as in
    // pick_extension_icon.
    if (!action) action = member(m, "browser_action");
    if (action) {
      if (auto popup = string_member(*action, "default_popup")) ext.popup_url = page_address(ext.chromium_id, *popup);
    }
    auto options = string_member(m, "options_page");
    // options_ui is a fallback, used if options_page is missing or not a string.
    if (!options) {
      if (const json* ui = member(m, "options_ui")) options = string_member(*ui, "page");
    }
    if (options) ext.options_url = page_address(ext.chromium_id, *options);

    // Host patterns and named permissions go into one list, since older manifests mix them under
    // "permissions". The patterns of content scripts are added because they too give access to
    // pages.
    std::vector<std::string> permissions;
    for (std::string_view list : {"host_permissions", "permissions", "optional_host_permissions"}) {
      const json* items = member(m, list);
      if (!items || !items->is_array()) continue;
      for (const auto& item : *items)
        if (item.is_string()) permissions.push_back(item.get<std::string>());
    }
    if (const json* scripts = member(m, "content_scripts"); scripts && scripts->is_array()) {
      for (const auto& script : *scripts) {
        const json* matches = member(script, "matches");
        if (!matches || !matches->is_array()) continue;
        for (const auto& item : *matches)
          if (item.is_string()) permissions.push_back(item.get<std::string>());
      }
    }
    auto any = [&](auto pred) { return std::any_of(permissions.begin(), permissions.end(), pred); };
    // At most one of the two website warnings is given: a pattern for all sites makes the one
    // about some sites pointless.
    if (any([](const std::string& p) {
          return p == "<all_urls>" || p == "*://*/*" || p == "http://*/*" || p == "https://*/*";
        })) {
      ext.permission_warnings.emplace_back("Can read and change data on every website");
    } else if (any([](const std::string& p) { return p.find("://") != std::string::npos; })) {
      ext.permission_warnings.emplace_back("Can read and change data on some websites");
    }
    // Goes through the table and not the manifest, so the warnings have a fixed order and a
    // permission listed twice is shown once.
    for (const auto& [name, warning] : kPermissions)
      if (any([&](const std::string& p) { return p == name; })) ext.permission_warnings.emplace_back(warning);
    ext.big_rule_sets = has_big_rule_sets(*manifest);
    ext.manifest_version = manifest_version_of(*manifest);
    return ext;
  }
  return std::nullopt;
}

// Follows the order of the records. Each call reads the manifests from disk again.
std::vector<InstalledExtension> list_installed_extensions(const ExtensionStore& store) {
  std::vector<InstalledExtension> list;
  auto cursor = folder_cursor(store);
  while (auto ext = read_installed_extension(cursor)) list.push_back(std::move(*ext));
  return list;
}

}  // namespace kelvarin::extensions
