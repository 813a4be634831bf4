/*
 * Picks a folder short enough for socket addresses: candidates are tried in order by a length
 * check, with /tmp as the last resort.
 */
#include "kelvarin/os/socket_paths.h"

#include <system_error>

namespace kelvarin::os {

// Counts bytes, not characters. With 46 bytes of room, a folder of 61 bytes fits (107) and one of
// 62 does not.
bool socket_fits_below(const std::filesystem::path& folder, std::size_t room) {
  return folder.native().size() + room <= kSocketPathMax;
}

std::filesystem::path socket_safe_folder(std::span<const std::filesystem::path> candidates, std::size_t room) {
  for (const std::filesystem::path& folder : candidates)
    if (!folder.empty() && socket_fits_below(folder, room)) return folder;
  return "/tmp";
}

std::filesystem::path socket_safe_temp_folder(std::size_t room) {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  // A failed lookup becomes an empty path, which socket_safe_folder skips.
  const std::filesystem::path candidates[] = {ec ? std::filesystem::path() : temp};
  return socket_safe_folder(candidates, room);
}

}  // namespace kelvarin::os
