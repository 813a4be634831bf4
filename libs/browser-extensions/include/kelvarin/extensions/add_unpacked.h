#pragma once

// Adding an unpacked extension from a folder the user picked: checked, given
// an id, copied into the store's root, switched on and saved. The checks and
// the copy touch only the filesystem, so a worker job can run
// `prepare_unpacked_extension`; `adopt_extension` then records it on the UI
// thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <set>
#include <string>

#include "kelvarin/extensions/copy_checks.h"
#include "kelvarin/extensions/extension_store.h"

namespace kelvarin::extensions {

// Copies folders and regular files only: links, sockets, FIFOs and devices
// are skipped, so nothing outside the source is pulled in and nothing blocks.
std::expected<void, std::error_code> copy_folder_recursive(const std::filesystem::path& source,
                                                           const std::filesystem::path& target);

// True when one folder lies inside the other (or they are the same).
bool folders_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// Everything of adding but the record: the id of the copy under `root`.
// A "key" that gives the id of one of `installed_ids` is refused unless the
// installed copy came from this same folder: another extension must not
// silently take an installed one's place.
std::expected<std::string, std::string> prepare_unpacked_extension(const std::filesystem::path& root,
                                                                   std::size_t record_count,
                                                                   const std::set<std::string>& installed_ids,
                                                                   const std::filesystem::path& source);

std::expected<std::string, std::string> add_unpacked_extension(ExtensionStore& store,
                                                               const std::filesystem::path& source);

// The one way a copy comes in, for every path that adds an extension: the
// manifest's folder is checked (copy_checks.h) against the copies of
// `installed_ids`, copied to an unfinished name under `root`, and then put
// in place of whatever stood at root/id. `name` goes into the sentences. The
// folder it came from is noted beside the copy.
std::expected<void, std::string> replace_extension_copy(const std::filesystem::path& root, const std::string& id,
                                                        const std::set<std::string>& installed_ids,
                                                        const ExtensionManifest& manifest, const std::string& name,
                                                        CopyKind kind);

// The note of where root/id was copied from: "<id>.source" in the root.
std::filesystem::path source_note_path(const std::filesystem::path& root, const std::string& id);

}  // namespace kelvarin::extensions
