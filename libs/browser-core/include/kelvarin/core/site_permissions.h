#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/core/settings.h"

namespace kelvarin::core {

// What a page may ask for; stored by its name.
enum class PermissionKind : std::uint8_t {
  Camera = 0,
  Microphone = 1,
  Location = 2,
  Notifications = 3,
  Clipboard = 4,
  MultipleDownloads = 5,
};

// "camera", "microphone", "location", "notifications", "clipboard",
// "multiple-downloads".
std::string_view permission_name(PermissionKind kind);

// A remembered answer for one site and kind.
enum class StoredPermission : std::uint8_t { Blocked = 0, Allowed = 1, NotSet = 2 };

// Scheme, "://", host and a non-default port, as the URL parser writes them
// (lower case, punycode, IPv6 in brackets). None when the text does not
// parse or has no host. Credentials, path, query and fragment never count.
std::optional<std::string> site_key(std::string_view address);

// The settings functions below run on the UI thread on the profile's
// Settings; callers save the settings after a change.
StoredPermission site_permission(const Settings& settings, std::string_view site, PermissionKind kind);
void set_site_permission(Settings& settings, std::string_view site, PermissionKind kind, bool allowed);
// Removes one stored answer by its name; a site left without answers goes.
void remove_site_permission(Settings& settings, std::string_view site, std::string_view permission);

// True when the text (trimmed) is "[scheme://]host:port" with the scheme
// http, https, socks4 or socks5, a host of letters, digits, ".", "-", "_",
// "[", "]" and ":", and a decimal port 1..65535 (one "+" and leading zeros
// allowed).
bool check_proxy_server(std::string_view text);

// The accepted text in the form the engine gets: trimmed, the port written
// plainly ("+08080" becomes "8080"). None when `check_proxy_server` refuses.
std::optional<std::string> normalize_proxy_server(std::string_view text);

// "direct" for the direct mode, the normalised server for a manual mode with
// an acceptable server, otherwise none (the system's proxy settings).
std::optional<std::string> engine_proxy_setting(const Settings& settings);

}  // namespace kelvarin::core
