#pragma once

// Icons of the home page's shortcuts: custom pictures the user chose and
// icons fetched from each site itself, stored as 96 x 96 PNG files in the
// profile's "shortcut-icons" folder, one pair per site. Every operation
// blocks (files, network) and keeps no state: run them on worker threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core {

inline constexpr std::uint32_t kShortcutIconSize = 96;
inline constexpr std::string_view kIconUserAgent = "Mozilla/5.0 Kelvarin-Browser";
inline constexpr std::uint64_t kMaxCustomIconFileBytes = 8'388'608;

// Pixels row by row from the top, four bytes each (red, green, blue, alpha;
// not premultiplied).
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels{};

  friend bool operator==(const RgbaPicture&, const RgbaPicture&) = default;
};

// The profile folder joined with "shortcut-icons"; none without a profile
// folder (a private window).
std::optional<std::filesystem::path> shortcut_icons_folder(const std::optional<std::filesystem::path>& profile_folder);

// "custom." or "auto.", the FNV-1a 64 hash (16 hex digits) of the address's
// site key in ASCII lower case (the address itself when it has none), ".png".
std::optional<std::filesystem::path> shortcut_icon_path(const std::optional<std::filesystem::path>& icon_folder,
                                                        std::string_view address, bool custom);

bool has_custom_icon(const std::optional<std::filesystem::path>& icon_folder, std::string_view address);

// Decodes the chosen file in the format its extension names (PNG, JPEG, GIF,
// WebP, ICO, BMP; at most 8 MiB), fits it and stores it as the site's custom
// icon. The error is a sentence for the user.
std::expected<RgbaPicture, std::string> save_custom_icon(const std::optional<std::filesystem::path>& icon_folder,
                                                         std::string_view address,
                                                         const std::filesystem::path& picture_file);

// The stored custom icon, else the stored automatic one, else (when
// `auto_icons`) the site's own icon, stored for next time when there is a
// folder. None when nothing could be had; failures are not reported.
std::optional<RgbaPicture> fetch_shortcut_icon(const std::optional<std::filesystem::path>& icon_folder,
                                               std::string_view address, bool auto_icons);

// Fetches the icons the page lists (best first), then "/favicon.ico", and
// returns the first usable one fitted. At most 6 requests of 8 s each.
std::expected<RgbaPicture, std::string> fetch_site_icon(std::string_view address);

// The value of attribute `name` (lower case) in the text of a start tag,
// without entity decoding; none when absent.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name);

// Scales to fit 96 x 96 with a Lanczos-3 filter (small pictures grow) and
// centres the result on a transparent 96 x 96 canvas. A picture without
// pixels (or with fewer or more than its size says) gives that canvas empty.
RgbaPicture fit_icon(const RgbaPicture& picture);

// Deletes the site's custom and automatic icon files; errors are ignored.
void remove_shortcut_icons(const std::optional<std::filesystem::path>& icon_folder, std::string_view address);

}  // namespace kelvarin::core
