#pragma once

// The real filter lists shipped by the Debian package of a content blocker
// (only the list files are read, as data).

#include <filesystem>
#include <string>

namespace kelvarin::filters::testing {

inline const std::filesystem::path kListFolder = "/usr/share/chromium/extensions/ublock-origin/assets/thirdparties";

inline std::filesystem::path easylist_path() { return kListFolder / "easylist/easylist.txt"; }
inline std::filesystem::path easyprivacy_path() { return kListFolder / "easylist/easyprivacy.txt"; }
inline std::filesystem::path urlhaus_path() { return kListFolder / "urlhaus-filter/urlhaus-filter-online.txt"; }

// The whole file, or an empty text when it cannot be read.
std::string read_list(const std::filesystem::path& path);

}  // namespace kelvarin::filters::testing
