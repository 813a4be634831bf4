// The scan of other browsers and the import (see browser_import.h).

#include "kelvarin/extensions/browser_import.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "kelvarin/base/text.h"
#include "kelvarin/extensions/add_unpacked.h"
#include "kelvarin/extensions/manifest.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string entry_name(const fs::directory_entry& entry) { return base::sanitize_utf8(entry.path().filename().native()); }

bool is_profile_name(std::string_view name) { return name == "Default" || name.starts_with("Profile "); }

}  // namespace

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
        if (!fs::is_regular_file(fs::status(path / "manifest.json", ec))) continue;
        VersionFolder found{path, version_numbers(entry_name(*listing))};
        listing.increment(ec);
        if (ec) listing = fs::directory_iterator();
        return found;
    }
    return std::nullopt;
}

bool compare_names_ignoring_case(const std::string& a, const std::string& b) {
    return base::unicode_lowercase(a) < base::unicode_lowercase(b);
}

std::vector<FoundExtension> scan_other_browsers(const std::set<std::string>& installed_ids,
                                                const std::vector<BrowserRow>& rows) {
    std::vector<FoundExtension> found;
    std::set<std::string> seen;
    std::error_code ec;
    for (const auto& row : rows) {
        fs::directory_iterator profiles(row.user_data, ec);
        if (ec) continue;
        for (; profiles != fs::directory_iterator(); profiles.increment(ec)) {
            if (ec) break;
            if (!is_profile_name(entry_name(*profiles))) continue;
            std::error_code list_ec;
            fs::directory_iterator ids(profiles->path() / "Extensions", list_ec);
            if (list_ec) continue;
            for (; ids != fs::directory_iterator(); ids.increment(list_ec)) {
                if (list_ec) break;
                const std::string id = entry_name(*ids);
                if (!is_extension_id(id) || seen.contains(id)) continue;
                std::error_code id_ec;
                fs::directory_iterator versions(ids->path(), id_ec);
                if (id_ec) continue;
                std::optional<VersionFolder> best;
                while (auto candidate = next_version_folder(versions)) {
                    if (!best || std::tie(best->numbers, best->path) < std::tie(candidate->numbers, candidate->path))
                        best = std::move(candidate);
                }
                if (!best) continue;
                auto manifest = read_manifest(best->path);
                if (!manifest) continue;
                if (manifest->json.is_object() && (manifest->json.contains("theme") || manifest->json.contains("app")))
                    continue;
                seen.insert(id);
                FoundExtension ext;
                ext.id = id;
                ext.name = localized_manifest_string(*manifest, "name");
                ext.version = localized_manifest_string(*manifest, "version");
                ext.description = localized_manifest_string(*manifest, "description");
                ext.browser = row.browser;
                ext.folder = best->path;
                ext.icon = pick_extension_icon(*manifest);
                ext.manifest_version = manifest_version_of(*manifest);
                ext.manifest_v3 = ext.manifest_version >= 3;
                ext.big_rule_sets = has_big_rule_sets(*manifest);
                ext.installed = installed_ids.contains(id);
                found.push_back(std::move(ext));
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const FoundExtension& a, const FoundExtension& b) {
        return compare_names_ignoring_case(a.name, b.name);
    });
    return found;
}

std::vector<FoundExtension> scan_other_browsers(const ExtensionStore& store) {
    std::set<std::string> ids;
    for (const auto& r : store.records) ids.insert(r.id);
    return scan_other_browsers(ids, default_browser_rows());
}

std::expected<std::string, std::string> prepare_import(const fs::path& root, const FoundExtension& found) {
    if (!found.manifest_v3) return std::unexpected(found.name + " uses Manifest V2, which Chromium 154 no longer runs.");
    if (auto copied = replace_extension_copy(root, found.id, found.folder, found.name); !copied)
        return std::unexpected(copied.error());
    return found.id;
}

std::expected<std::string, std::string> import_found_extension(ExtensionStore& store, const FoundExtension& found) {
    auto id = prepare_import(store.root, found);
    if (!id) return id;
    if (auto saved = adopt_extension(store, *id); !saved) return std::unexpected(saved.error());
    return id;
}

}  // namespace kelvarin::extensions
