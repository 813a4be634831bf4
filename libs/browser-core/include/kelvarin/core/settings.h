#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvarin/base/error.h"
#include "kelvarin/base/internal_pages.h"
#include "kelvarin/core/store_error.h"
#include "kelvarin/privacy/privacy_policy.h"

namespace kelvarin::core {

class ProfileDatabase;

// One subscribed ad or tracker filter list.
struct FilterList {
  std::string name{};
  std::string url{};
  bool enabled = false;
  bool builtin = false;

  friend bool operator==(const FilterList&, const FilterList&) = default;
};

// The five built-in lists, in fetch order.
std::vector<FilterList> default_filter_lists();

// Site key -> stored permission name -> allowed. std::map over std::string
// orders keys by unsigned bytes, which is the order they are written in.
using SitePermissions = std::map<std::string, std::map<std::string, bool>>;

// (name, address) of one home-page tile.
using Shortcut = std::pair<std::string, std::string>;

// The user's configuration of one profile. Owned by the Profile and touched
// only on the UI thread. Field order is the stored JSON order.
struct Settings {
  privacy::PrivacyPolicy privacy{};
  std::uint8_t privacy_defaults_version = 1;
  std::uint8_t filter_defaults_version = 2;
  bool dark_mode = false;
  bool restore_session = true;
  std::uint32_t history_days = 90;
  std::string language = "en";
  bool sidebar = false;
  std::uint8_t sidebar_defaults_version = 1;
  bool privacy_panel = true;
  bool spam_check = true;
  std::string search_engine = "kelvarin";
  std::string homepage{base::kHomeAddress};
  bool search_suggestions = true;
  bool auto_shortcut_icons = true;
  bool save_passwords = true;
  std::string download_dir{};
  std::uint32_t download_pieces = 0;
  std::vector<std::string> blocked_permissions{};
  std::string proxy_mode = "system";
  std::string proxy_server{};
  std::string private_dns = "off";
  std::string private_dns_url{};
  std::vector<FilterList> filter_lists = default_filter_lists();
  bool clear_history_on_exit = false;
  bool clear_cache_on_exit = false;
  bool clear_cookies_on_exit = false;
  SitePermissions site_permissions{};
  std::vector<Shortcut> shortcuts = {
      {"YouTube", "https://www.youtube.com"}, {"Wikipedia", "https://www.wikipedia.org"},
      {"GitHub", "https://github.com"},       {"Reddit", "https://www.reddit.com"},
      {"Gmail", "https://mail.google.com"},
  };
  std::string home_background = "alpine-lake";
  float home_dim = 1.0f;  // always finite
  bool home_show_shortcuts = true;
  bool home_show_cards = true;
  bool home_show_recent = true;
  bool shield_block_sites = true;
  bool shield_warn_pages = true;
  bool shield_scan_downloads = true;
  bool shield_use_defender = true;
  bool shield_auto_quarantine = true;
  bool shield_adult_warning = true;
  std::vector<std::string> shield_adult_keywords{};
  bool onboarding_done = false;
  bool better_video_controls = true;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Longest stored record text, in bytes, accepted on writing and on reading.
inline constexpr std::size_t kMaxRecordBytes = 1'048'576;

// A new record with every default.
Settings default_settings();

// Strict reader of the stored text: unknown or repeated keys, values of the
// wrong kind, null, non-finite numbers or trailing text fail the whole text.
// The error's message says why (for logs only).
std::expected<Settings, base::Error> parse_settings(std::string_view text);

// The compact JSON text, keys in declaration order. Fails only when the
// record cannot be serialised (a text that is not UTF-8, a non-finite number).
std::expected<std::string, base::Error> settings_to_json(const Settings& settings);

// Stores the record under "settings"; nothing is written for an in-memory
// (private) database. A text over kMaxRecordBytes is refused, the stored
// row untouched.
std::expected<void, StoreError> store_settings(ProfileDatabase& db, const Settings& settings);

}  // namespace kelvarin::core
