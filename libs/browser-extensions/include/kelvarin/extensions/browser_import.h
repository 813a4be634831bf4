#pragma once

// Taking over extensions installed in other Chromium browsers of this user:
// a scan of their profiles' "Extensions" folders (newest version of each id)
// and the import of one found extension into the store. Both only read the
// other browsers' folders. The scan needs no store, only its ids, so it can
// run as a worker job; so can `prepare_import`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvarin/extensions/extension_store.h"

namespace kelvarin::extensions {

struct FoundExtension {
  std::string id{};
  std::string name{};
  std::string version{};
  std::string description{};
  std::string browser{};
  std::filesystem::path folder{};
  std::optional<std::filesystem::path> icon{};
  std::uint32_t manifest_version = 0;
  bool manifest_v3 = false;
  bool big_rule_sets = false;
  bool installed = false;
};

struct BrowserRow {
  std::string browser{};
  std::filesystem::path user_data{};
};

// With LOCALAPPDATA: Chrome, Edge, Brave, Chromium, Vivaldi under it; else
// with HOME: Chrome, Chromium, Brave, Edge under ~/.config; else none.
std::vector<BrowserRow> browser_rows(const std::optional<std::string>& local_app_data,
                                     const std::optional<std::string>& home);
// This system's rows: the HOME ones.
std::vector<BrowserRow> default_browser_rows();

struct VersionFolder {
  std::filesystem::path path{};
  std::vector<std::uint32_t> numbers{};
};
// Steps over a listing of one id folder.
std::optional<VersionFolder> next_version_folder(std::filesystem::directory_iterator& listing);
// The numbers of a version folder's name: "1.2.3_0" gives 1, 2, 3, 0.
std::vector<std::uint32_t> version_numbers(std::string_view name);

bool compare_names_ignoring_case(const std::string& a, const std::string& b);

std::vector<FoundExtension> scan_other_browsers(const std::set<std::string>& installed_ids,
                                                const std::vector<BrowserRow>& rows);
std::vector<FoundExtension> scan_other_browsers(const ExtensionStore& store);

// The copy into root/id, without the record; checked against the copies of
// `installed_ids` as every added extension is.
std::expected<std::string, std::string> prepare_import(const std::filesystem::path& root,
                                                       const std::set<std::string>& installed_ids,
                                                       const FoundExtension& found);
std::expected<std::string, std::string> import_found_extension(ExtensionStore& store, const FoundExtension& found);

}  // namespace kelvarin::extensions
