// The scan of other browsers and the import (see browser_import.h).

#include "kelvarin/extensions/browser_import.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <charconv>
#include <cstdlib>

#include "kelvarin/base/text.h"
#include "kelvarin/extensions/add_unpacked.h"
#include "kelvarin/extensions/manifest.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;

// Keeps an unset variable (nullopt) apart from one that is set, and copies the value because
// getenv's pointer may not survive a later change of the environment.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// File names are raw bytes, so the name is made valid UTF-8 for comparing and storing. File access
// keeps using the entry's original path.
std::string entry_name(const fs::directory_entry& entry) {
  return base::sanitize_utf8(entry.path().filename().native());
}

bool is_profile_name(std::string_view name) { return name == "Default" || name.starts_with("Profile "); }

}  // namespace

// Row order matters: the scan keeps the first readable find of an id, so an extension present in
// both Chrome and Brave is listed under Chrome. When both arguments are set, local_app_data wins.
std::vector<BrowserRow> browser_rows(const std::optional<std::string>& local_app_data,
                                     const std::optional<std::string>& home) {
  if (local_app_data) {
    fs::path base(*local_app_data);
    return {{"Chrome", base / "Google/Chrome/User Data"},
            {"Edge", base / "Microsoft/Edge/User Data"},
            {"Brave", base / "BraveSoftware/Brave-Browser/User Data"},
            {"Chromium", base / "Chromium/User Data"},
            {"Vivaldi", base / "Vivaldi/User Data"}};
  }
  if (home) {
    fs::path base(*home);
    return {{"Chrome", base / ".config/google-chrome"},
            {"Chromium", base / ".config/chromium"},
            {"Brave", base / ".config/BraveSoftware/Brave-Browser"},
            {"Edge", base / ".config/microsoft-edge"}};
  }
  return {};
}

std::vector<BrowserRow> default_browser_rows() { return browser_rows(std::nullopt, env("HOME")); }

std::vector<std::uint32_t> version_numbers(std::string_view name) {
  std::vector<std::uint32_t> numbers;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find_first_of("._", start);
    std::string_view piece = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint32_t value = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A piece that is empty, not fully numeric or too large for 32 bits counts as 0 and keeps its
    // place: "1.x_2" gives 1, 0, 2.
    if (piece.empty() || ec != std::errc{} || p != piece.data() + piece.size()) value = 0;
    numbers.push_back(value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return numbers;
}

std::optional<VersionFolder> next_version_folder(fs::directory_iterator& listing) {
  std::error_code ec;
  for (; listing != fs::directory_iterator(); listing.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path path = listing->path();
    // Entries without a regular manifest.json are passed over, so stray files and incomplete
    // version folders never become candidates.
    if (!fs::is_regular_file(fs::status(path / "manifest.json", ec))) continue;
    VersionFolder found{path, version_numbers(entry_name(*listing))};
    // The listing is moved on before returning, so the next call resumes after this folder. On an
    // error it becomes the end iterator, and the next call returns nothing.
    listing.increment(ec);
    if (ec) listing = fs::directory_iterator();
    return found;
  }
  return std::nullopt;
}

// Lowercases both names on every call. Names that differ only in case are equivalent, so neither
// sorts before the other.
bool compare_names_ignoring_case(const std::string& a, const std::string& b) {
  return base::unicode_lowercase(a) < base::unicode_lowercase(b);
}

namespace {

// Holds its own copies of the strings and the path, so a worker can read it without touching the
// directory iterators.
struct Occurrence {
  std::string id{};
  std::string browser{};
  fs::path folder{};
};

// One id folder of one profile: its newest version with a readable manifest
// that is neither a theme nor an app.
std::optional<FoundExtension> read_occurrence(const Occurrence& o, const std::set<std::string>& installed_ids) {
  std::error_code ec;
  fs::directory_iterator versions(o.folder, ec);
  if (ec) return std::nullopt;
  std::optional<VersionFolder> best;
  while (auto candidate = next_version_folder(versions)) {
    // Numbers are compared one by one, so "1.10.0_0" beats "1.9.5_0", which a text comparison
    // would order the other way. Equal numbers are decided by path, which makes the choice
    // independent of listing order.
    if (!best || std::tie(best->numbers, best->path) < std::tie(candidate->numbers, candidate->path))
      best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  // Only the newest version is tried: if its manifest does not read, the id folder yields nothing
  // and older versions are not used instead.
  auto manifest = read_manifest(best->path);
  if (!manifest) return std::nullopt;
  if (manifest->json.is_object() && (manifest->json.contains("theme") || manifest->json.contains("app")))
    return std::nullopt;
  FoundExtension ext;
  ext.id = o.id;
  ext.name = localized_manifest_string(*manifest, "name");
  ext.version = localized_manifest_string(*manifest, "version");
  ext.description = localized_manifest_string(*manifest, "description");
  ext.browser = o.browser;
  ext.folder = best->path;
  ext.icon = pick_extension_icon(*manifest);
  ext.manifest_version = manifest_version_of(*manifest);
  ext.manifest_v3 = ext.manifest_version >= 3;
  ext.big_rule_sets = has_big_rule_sets(*manifest);
  ext.installed = installed_ids.contains(o.id);
  return ext;
}

}  // namespace

std::vector<FoundExtension> scan_other_browsers(const std::set<std::string>& installed_ids,
                                                const std::vector<BrowserRow>& rows) {
  // The listings are walked in order; the id folders are then read on a
  // few threads, since the scan is waiting on the file system, and the
  // first readable find of each id wins in listing order.
  std::vector<Occurrence> occurrences;
  std::error_code ec;
  for (const auto& row : rows) {
    fs::directory_iterator profiles(row.user_data, ec);
    // A browser that is not installed has no such folder, so a failed listing just moves on to the
    // next row.
    if (ec) continue;
    for (; profiles != fs::directory_iterator(); profiles.increment(ec)) {
      if (ec) break;
      if (!is_profile_name(entry_name(*profiles))) continue;
      // A separate error code keeps a profile without an "Extensions" folder from disturbing the
      // outer walk.
      std::error_code list_ec;
      fs::directory_iterator ids(profiles->path() / "Extensions", list_ec);
      if (list_ec) continue;
      for (; ids != fs::directory_iterator(); ids.increment(list_ec)) {
        if (list_ec) break;
        std::string id = entry_name(*ids);
        // Other folders in the listing are dropped here, so every id that later reaches the store
        // has the checked form.
        if (is_extension_id(id)) occurrences.push_back({std::move(id), row.browser, ids->path()});
      }
    }
  }
  // One slot per occurrence, sized before any thread starts. Each thread writes only the slots
  // whose index it drew, so no lock is needed, and the results stay in listing order whichever
  // thread finishes first.
  std::vector<std::optional<FoundExtension>> reads(occurrences.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment hands out each index once. A thread stops when it draws one past the
    // end.
    for (std::size_t i; (i = next++) < occurrences.size();) reads[i] = read_occurrence(occurrences[i], installed_ids);
  };
  // hardware_concurrency may return 0, which the clamp raises to 1. On 8 cores the limit is 4:
  // three helpers plus the calling thread. With 64 or fewer folders no helper is started.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads && occurrences.size() > 64; ++t) pool.emplace_back(work);
  work();
  // The helpers use this function's locals by reference, so they must be joined before the results
  // are read and before it returns.
  for (auto& t : pool) t.join();

  std::vector<FoundExtension> found;
  std::set<std::string> seen;
  // An unreadable find does not claim its id, so a readable one from a later profile or browser
  // can still be taken.
  for (auto& read : reads)
    if (read && seen.insert(read->id).second) found.push_back(std::move(*read));
  // Lower-case each name once rather than at every comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) keys.emplace_back(base::unicode_lowercase(found[i].name), i);
  // Being stable, the sort leaves extensions with the same lowercased name in listing order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FoundExtension> sorted;
  sorted.reserve(found.size());
  // Each index occurs once in keys, so no element is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(found[key.second]));
  return sorted;
}

std::vector<FoundExtension> scan_other_browsers(const ExtensionStore& store) {
  std::set<std::string> ids;
  // Only the ids are taken from the store; the scan itself works without it.
  for (const auto& r : store.records) ids.insert(r.id);
  return scan_other_browsers(ids, default_browser_rows());
}

std::expected<std::string, std::string> prepare_import(const fs::path& root, const std::set<std::string>& installed_ids,
                                                       const FoundExtension& found) {
  // This relies on the flag from the scan, so a Manifest V2 find is refused before its folder is
  // read again.
  if (!found.manifest_v3) return std::unexpected(found.name + " uses Manifest V2, which Chromium 154 no longer runs.");
  // Read again: the folder may have changed since the scan.
  auto manifest = read_manifest(found.folder);
  if (!manifest) return std::unexpected("Could not copy " + found.name + ": its manifest.json is no longer readable.");
  // The found id is used as it is. If that id is already installed, its copy is replaced; only a
  // clash with a different installed id is refused.
  if (auto copied = replace_extension_copy(root, found.id, installed_ids, *manifest, found.name, CopyKind::Import);
      !copied)
    return std::unexpected(copied.error());
  return found.id;
}

std::expected<std::string, std::string> import_found_extension(ExtensionStore& store, const FoundExtension& found) {
  std::set<std::string> ids;
  for (const auto& r : store.records) ids.insert(r.id);
  auto id = prepare_import(store.root, ids, found);
  if (!id) return id;
  // Recorded only once the copy is in place, so a failed import does not add or switch on a
  // record.
  if (auto saved = adopt_extension(store, *id); !saved) return std::unexpected(saved.error());
  return id;
}

}  // namespace kelvarin::extensions
