/*
 * Builds a per-site key from an address, keeps the allow and block answers held under such keys in
 * the settings, and checks the proxy choice before it is handed on. The answers sit in a two-level
 * map, site key first and permission name second. The permission functions use the site text
 * exactly as given, so callers must pass the same form of key when they write, read and remove.
 * One proxy parser serves both the plain check and the engine setting, so the two can't disagree
 * about a text.
 */
#include "kelvarin/core/site_permissions.h"

#include <array>

#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"

namespace kelvarin::core {

namespace {

// A name's position is the numeric value of its PermissionKind, so the order must follow the enum.
// The names are also the inner map keys: a changed spelling would no longer find answers stored
// under the old one.
constexpr std::array<std::string_view, 6> kPermissionNames = {
    "camera", "microphone", "location", "notifications", "clipboard", "multiple-downloads",
};

bool is_proxy_host_char(char c) {
  return base::is_ascii_alnum(c) || c == '.' || c == '-' || c == '_' || c == '[' || c == ']' || c == ':';
}

}  // namespace

std::string_view permission_name(PermissionKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kPermissionNames.size() ? kPermissionNames[index] : std::string_view{};
}

std::optional<std::string> site_key(std::string_view address) {
  auto url = base::parse_url(address);
  if (!url) return std::nullopt;
  if (!url->has_host() || url->host_kind() == base::HostKind::Empty) return std::nullopt;
  std::string key(url->scheme());
  key += "://";
  key += url->hostname();
  if (!url->port().empty()) {
    key += ':';
    key += url->port();
  }
  return key;
}

StoredPermission site_permission(const Settings& settings, std::string_view site, PermissionKind kind) {
  auto s = settings.site_permissions.find(std::string(site));
  if (s == settings.site_permissions.end()) return StoredPermission::NotSet;
  auto answer = s->second.find(std::string(permission_name(kind)));
  if (answer == s->second.end()) return StoredPermission::NotSet;
  return answer->second ? StoredPermission::Allowed : StoredPermission::Blocked;
}

void set_site_permission(Settings& settings, std::string_view site, PermissionKind kind, bool allowed) {
  settings.site_permissions[std::string(site)][std::string(permission_name(kind))] = allowed;
}

void remove_site_permission(Settings& settings, std::string_view site, std::string_view permission) {
  auto s = settings.site_permissions.find(std::string(site));
  if (s == settings.site_permissions.end()) return;
  s->second.erase(std::string(permission));
  // A site leaves the map with its last answer, so removing answers leaves no empty site entry
  // behind.
  if (s->second.empty()) settings.site_permissions.erase(s);
}

std::optional<std::string> normalize_proxy_server(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_whitespace(text);
  std::string_view prefix{};
  std::string_view rest = trimmed;
  if (const std::size_t sep = trimmed.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = trimmed.substr(0, sep);
    if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks5") return std::nullopt;
    prefix = trimmed.substr(0, sep + 3);
    rest = trimmed.substr(sep + 3);
  }
  // The last colon is the split point, because a bracketed IPv6 host has colons of its own:
  // "[::1]:8080" gives "[::1]" and "8080".
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, colon);
  std::string_view port = rest.substr(colon + 1);
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!is_proxy_host_char(c)) return std::nullopt;
  }
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : port) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value small enough that the next multiplication can't
    // overflow, however long the digit run is.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  // The engine gets the port in plain digits: a sign or leading zeros could
  // be read differently (or refused) further down.
  std::string out(prefix);
  out += host;
  out += ':';
  out += std::to_string(value);
  return out;
}

bool check_proxy_server(std::string_view text) { return normalize_proxy_server(text).has_value(); }

// An empty result has two causes: a mode other than "direct" or "manual", or a manual server that
// failed the check.
std::optional<std::string> engine_proxy_setting(const Settings& settings) {
  if (settings.proxy_mode == "direct") return std::string("direct");
  if (settings.proxy_mode == "manual") return normalize_proxy_server(settings.proxy_server);
  return std::nullopt;
}

}  // namespace kelvarin::core
