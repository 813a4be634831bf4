#pragma once

// Reading an unpacked extension's folder: its manifest and translations, the
// id Chromium gives it, its icon, pages and permission warnings, and the
// installed extensions of a store as the extensions page shows them. Every
// path the manifest names must stay inside the folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvarin/extensions/extension_store.h"

namespace kelvarin::extensions {

struct ExtensionManifest {
  std::filesystem::path folder{};
  nlohmann::json json{};  // members in byte order of their names
};

struct InstalledExtension {
  std::string id{};
  std::string chromium_id{};
  std::string name{};
  std::string version{};
  std::string description{};
  std::filesystem::path folder{};
  std::vector<std::string> permission_warnings{};
  std::optional<std::filesystem::path> icon{};
  std::optional<std::string> popup_url{};
  std::optional<std::string> options_url{};
  std::uint32_t manifest_version = 0;
  bool enabled = false;
  bool big_rule_sets = false;
};

std::optional<ExtensionManifest> read_manifest(const std::filesystem::path& folder);
// A "__MSG_key__" text resolved through "_locales"; empty when missing.
std::string localized_manifest_string(const ExtensionManifest& manifest, std::string_view member);
// The id Chromium on Linux gives the extension: from the decoded "key", else
// from the bytes of the folder's path as given.
std::string chromium_extension_id(const std::filesystem::path& folder, const std::optional<std::string>& key);
// 32 letters "a" + nibble of the first 16 bytes of SHA-256 of `bytes`.
std::string extension_id_from_bytes(std::string_view bytes);

void collect_icon_candidates(std::vector<std::pair<std::uint32_t, std::string>>& candidates,
                             const nlohmann::json* value);
std::optional<std::filesystem::path> pick_extension_icon(const ExtensionManifest& manifest);
bool has_big_rule_sets(const ExtensionManifest& manifest);
// "manifest_version" when a non-negative integer (its low 32 bits), else 0.
std::uint32_t manifest_version_of(const ExtensionManifest& manifest);

// `relative` joined to `folder` when it names something inside it: not
// absolute, no ".." part, and still inside once links are resolved.
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder, std::string_view relative);

std::optional<InstalledExtension> read_installed_extension(FolderCursor& cursor);
std::vector<InstalledExtension> list_installed_extensions(const ExtensionStore& store);

}  // namespace kelvarin::extensions
