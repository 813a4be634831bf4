#pragma once

// The addresses of the browser's own pages that code names directly. They are
// stored in tabs, history and settings as written here, so they never change.

#include <string_view>

#include "kelvarin/base/url.h"

namespace kelvarin::base {

inline constexpr std::string_view kHomeAddress = "kelvarin://home";
inline constexpr std::string_view kSettingsAddress = "kelvarin://settings";
inline constexpr std::string_view kSecurityAddress = "kelvarin://security";
inline constexpr std::string_view kAboutAddress = "kelvarin://about";
inline constexpr std::string_view kExtensionsAddress = "kelvarin://extensions";
inline constexpr std::string_view kDownloadsAddress = "kelvarin://downloads";
inline constexpr std::string_view kPasswordsAddress = "kelvarin://passwords";
inline constexpr std::string_view kGamesAddress = "kelvarin://games";

}  // namespace kelvarin::base
