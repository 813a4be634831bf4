#pragma once

// What a folder must pass before it becomes an installed copy: nothing in it
// that the copy leaves out (links, FIFOs, sockets, devices), every file its
// manifest names present, and no other installed extension running under
// the id Chromium will give the copy. Chromium refuses a folder that lacks a
// named file, and two folders under one id run as one; either would show as
// installed and on while nothing or the wrong one runs.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kelvarin/extensions/manifest.h"

namespace kelvarin::extensions {

// "loaded" or "imported", for the sentences.
enum class CopyKind { Load, Import };

// The files the manifest names, relative to its folder as written there
// (leading "/" dropped, a page's "?" or "#" part cut off), in manifest order.
std::vector<std::string> files_named_by(const ExtensionManifest& manifest);

// The sentence for the first thing in the manifest's folder that would stop
// the copy from being what Chromium should load; nothing when it is sound.
std::optional<std::string> folder_problem(const ExtensionManifest& manifest, const std::string& name, CopyKind kind);

// The id Chromium gives the copy at root/id of a folder with this manifest.
std::string copy_chromium_id(const std::filesystem::path& root, const std::string& id,
                             const ExtensionManifest& manifest);

// The sentence when an installed extension other than `id` (one of
// `installed_ids`, its copy under `root`) runs under `chromium_id`.
std::optional<std::string> chromium_id_taken(const std::filesystem::path& root,
                                             const std::set<std::string>& installed_ids, const std::string& id,
                                             const std::string& chromium_id, const std::string& name, CopyKind kind);

}  // namespace kelvarin::extensions
