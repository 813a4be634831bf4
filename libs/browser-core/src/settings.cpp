/*
 * Converts Settings to and from JSON and stores the result as one key-value record. The table
 * kFields drives both directions: each row pairs a key with a function that reads the value into
 * Settings and one that writes it out. parse_settings starts from the defaults and overlays what
 * the text contains, by name for an object or by position for an array. settings_to_json walks the
 * same table to write an object, and store_settings puts that text into the profile database under
 * "settings".
 */
#include "kelvarin/core/settings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <span>

#include "kelvarin/core/profile_database.h"
#include "record_reading.h"

namespace kelvarin::core {

using detail::JsonNode;
using privacy::PrivacyPolicy;
using Kind = JsonNode::Kind;

std::vector<FilterList> default_filter_lists() {
  // The number selects the file, so 2 ends in "2.txt". The last two values are the enabled and
  // builtin flags, and builtin is true for all five lists.
  auto list = [](const char* name, int number, bool enabled) {
    return FilterList{name, "https://filters.adtidy.org/extension/ublock/filters/" + std::to_string(number) + ".txt",
                      enabled, true};
  };
  return {
      list("AdGuard Base filter", 2, true),
      list("AdGuard Tracking Protection", 3, true),
      list("AdGuard Search Ads and Self-Promotion", 10, false),
      list("AdGuard Social Media", 4, false),
      list("AdGuard Annoyances", 14, true),
  };
}

Settings default_settings() { return Settings{}; }

namespace {

// ---- nested records -------------------------------------------------------

constexpr std::array<std::pair<std::string_view, bool PrivacyPolicy::*>, 7> kPrivacyFields{{
    {"tracker_blocking", &PrivacyPolicy::tracker_blocking},
    {"block_third_party", &PrivacyPolicy::block_third_party},
    {"https_only", &PrivacyPolicy::https_only},
    {"strip_tracking_parameters", &PrivacyPolicy::strip_tracking_parameters},
    {"send_gpc", &PrivacyPolicy::send_gpc},
    {"block_third_party_cookies", &PrivacyPolicy::block_third_party_cookies},
    {"ad_filters", &PrivacyPolicy::ad_filters},
}};

// Either form may be partial. An array of three booleans sets the first three switches of
// kPrivacyFields and leaves the other four at their defaults, and an object does the same by name.
// `out` is assigned only after everything was accepted.
std::string read_privacy(const JsonNode& v, PrivacyPolicy& out) {
  PrivacyPolicy p;  // absent switches keep the values of a new record
  if (v.kind == Kind::Array) {
    // Only a longer array is refused; this also keeps the index below within the table.
    if (v.items.size() > kPrivacyFields.size()) return "struct PrivacyPolicy with 7 elements";
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (v.items[i].kind != Kind::Boolean) return "struct PrivacyPolicy: element must be a boolean";
      p.*kPrivacyFields[i].second = v.items[i].boolean;
    }
  } else if (v.kind == Kind::Object) {
    // Remembers which switches were given, because a boolean alone cannot show whether it was set
    // or still holds its default.
    std::array<bool, 7> seen{};
    for (const auto& [key, value] : v.members) {
      std::size_t i = 0;
      while (i < kPrivacyFields.size() && kPrivacyFields[i].first != key) ++i;
      if (i == kPrivacyFields.size()) return "struct PrivacyPolicy: unknown field \"" + key + "\"";
      if (seen[i]) return "struct PrivacyPolicy: duplicate field \"" + key + "\"";
      seen[i] = true;
      if (value.kind != Kind::Boolean) return "struct PrivacyPolicy: \"" + key + "\" must be a boolean";
      p.*kPrivacyFields[i].second = value.boolean;
    }
  } else {
    return "expected struct PrivacyPolicy";
  }
  out = p;
  return {};
}

// Writes all seven switches, defaults included, so a later change of a default does not alter a
// stored record.
void write_privacy(std::string& out, const PrivacyPolicy& p) {
  out.push_back('{');
  for (std::size_t i = 0; i < kPrivacyFields.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    out += kPrivacyFields[i].first;
    out += "\":";
    detail::append_bool(out, p.*kPrivacyFields[i].second);
  }
  out.push_back('}');
}

// Stricter than read_privacy about gaps, since all four fields are required in either form, but
// more lenient about unknown keys.
std::string read_filter_list(const JsonNode& v, FilterList& out) {
  const JsonNode* parts[4] = {};
  if (v.kind == Kind::Array) {
    if (v.items.size() != 4) return "struct FilterList with 4 elements";
    for (int i = 0; i < 4; ++i) parts[i] = &v.items[i];
  } else if (v.kind == Kind::Object) {
    static constexpr std::string_view kNames[4] = {"name", "url", "enabled", "builtin"};
    for (const auto& [key, value] : v.members) {
      int i = 0;
      while (i < 4 && kNames[i] != key) ++i;
      if (i == 4) continue;  // unknown members of a list are skipped
      if (parts[i]) return "struct FilterList: duplicate field \"" + key + "\"";
      parts[i] = &value;
    }
    for (int i = 0; i < 4; ++i) {
      if (!parts[i]) return "struct FilterList: missing field \"" + std::string(kNames[i]) + "\"";
    }
  } else {
    return "expected struct FilterList";
  }
  if (parts[0]->kind != Kind::String || parts[1]->kind != Kind::String) {
    return "struct FilterList: name and url must be strings";
  }
  if (parts[2]->kind != Kind::Boolean || parts[3]->kind != Kind::Boolean) {
    return "struct FilterList: enabled and builtin must be booleans";
  }
  // Reached only after all four types were checked, so a refused list leaves `out` untouched.
  out = FilterList{parts[0]->text, parts[1]->text, parts[2]->boolean, parts[3]->boolean};
  return {};
}

// On false, `out` holds an unfinished object; settings_to_json then drops the whole text.
bool write_filter_list(std::string& out, const FilterList& f) {
  out += "{\"name\":";
  if (!base::append_json_string(out, f.name)) return false;
  out += ",\"url\":";
  if (!base::append_json_string(out, f.url)) return false;
  out += ",\"enabled\":";
  detail::append_bool(out, f.enabled);
  out += ",\"builtin\":";
  detail::append_bool(out, f.builtin);
  out.push_back('}');
  return true;
}

// ---- field kinds ----------------------------------------------------------

using Reader = std::string (*)(const JsonNode&, Settings&);
using Writer = bool (*)(std::string&, const Settings&);

// The member is a template argument, so each instantiation is an ordinary function that fits the
// Reader pointer in kFields. The wr_ and other rd_ templates work the same way.
template <bool Settings::*M>
std::string rd_bool(const JsonNode& v, Settings& s) {
  if (auto why = detail::expect_kind(v, Kind::Boolean, "value"); !why.empty()) return why;
  s.*M = v.boolean;
  return {};
}
template <bool Settings::*M>
bool wr_bool(std::string& out, const Settings& s) {
  detail::append_bool(out, s.*M);
  return true;
}

template <typename T, T Settings::*M>
std::string rd_uint(const JsonNode& v, Settings& s) {
  std::uint64_t n = 0;
  // The limit comes from the member's own type: for std::uint8_t, 255 is stored and 256 is
  // refused, so the cast below never truncates.
  if (auto why = detail::read_unsigned(v, std::numeric_limits<T>::max(), "value", n); !why.empty()) return why;
  s.*M = static_cast<T>(n);
  return {};
}
template <typename T, T Settings::*M>
bool wr_uint(std::string& out, const Settings& s) {
  // Widened to 64 bits on the way in, so a std::uint8_t of 65 is written as the digits 65 and not
  // as a character.
  detail::append_unsigned(out, s.*M);
  return true;
}

template <std::string Settings::*M>
std::string rd_text(const JsonNode& v, Settings& s) {
  if (auto why = detail::expect_kind(v, Kind::String, "value"); !why.empty()) return why;
  s.*M = v.text;
  return {};
}
template <std::string Settings::*M>
bool wr_text(std::string& out, const Settings& s) {
  // False means the text could not be written as a JSON string; the caller turns that into an
  // error naming the field.
  return base::append_json_string(out, s.*M);
}

template <std::vector<std::string> Settings::*M>
std::string rd_texts(const JsonNode& v, Settings& s) {
  if (auto why = detail::expect_kind(v, Kind::Array, "value"); !why.empty()) return why;
  // Collected separately so that a bad element leaves the current setting alone. On success the
  // stored list replaces the old one entirely, and an empty array gives an empty list.
  std::vector<std::string> list;
  list.reserve(v.items.size());
  for (const auto& item : v.items) {
    if (item.kind != Kind::String) return "elements must be strings";
    list.push_back(item.text);
  }
  s.*M = std::move(list);
  return {};
}
template <std::vector<std::string> Settings::*M>
bool wr_texts(std::string& out, const Settings& s) {
  out.push_back('[');
  bool first = true;
  for (const auto& t : s.*M) {
    if (!first) out.push_back(',');
    first = false;
    if (!base::append_json_string(out, t)) return false;
  }
  out.push_back(']');
  return true;
}

std::string rd_privacy(const JsonNode& v, Settings& s) { return read_privacy(v, s.privacy); }
bool wr_privacy(std::string& out, const Settings& s) {
  write_privacy(out, s.privacy);
  return true;
}

// Replaces the whole list instead of merging it with the lists already in Settings. The first list
// that is refused rejects the value.
std::string rd_filter_lists(const JsonNode& v, Settings& s) {
  if (auto why = detail::expect_kind(v, Kind::Array, "value"); !why.empty()) return why;
  std::vector<FilterList> lists(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    if (auto why = read_filter_list(v.items[i], lists[i]); !why.empty()) return why;
  }
  s.filter_lists = std::move(lists);
  return {};
}
bool wr_filter_lists(std::string& out, const Settings& s) {
  out.push_back('[');
  for (std::size_t i = 0; i < s.filter_lists.size(); ++i) {
    if (i) out.push_back(',');
    if (!write_filter_list(out, s.filter_lists[i])) return false;
  }
  out.push_back(']');
  return true;
}

// Expects an object of sites, each holding an object of permission names with boolean answers.
std::string rd_site_permissions(const JsonNode& v, Settings& s) {
  if (auto why = detail::expect_kind(v, Kind::Object, "value"); !why.empty()) return why;
  SitePermissions map;
  for (const auto& [site, answers] : v.members) {
    if (answers.kind != Kind::Object) return "site entries must be objects";
    std::map<std::string, bool> inner;
    for (const auto& [name, allowed] : answers.members) {
      if (allowed.kind != Kind::Boolean) return "permission answers must be booleans";
      inner[name] = allowed.boolean;  // a repeated key keeps the later value
    }
    // A repeated site replaces the earlier one as a whole: if it first holds x and then only y,
    // just y remains.
    map[site] = std::move(inner);
  }
  s.site_permissions = std::move(map);
  return {};
}
bool wr_site_permissions(std::string& out, const Settings& s) {
  out.push_back('{');
  bool first_site = true;
  for (const auto& [site, answers] : s.site_permissions) {
    if (!first_site) out.push_back(',');
    first_site = false;
    if (!base::append_json_string(out, site)) return false;
    out += ":{";
    // Starts afresh for each site, because the commas inside a site are separate from those
    // between sites.
    bool first = true;
    for (const auto& [name, allowed] : answers) {
      if (!first) out.push_back(',');
      first = false;
      if (!base::append_json_string(out, name)) return false;
      out.push_back(':');
      detail::append_bool(out, allowed);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return true;
}

std::string rd_shortcuts(const JsonNode& v, Settings& s) {
  if (auto why = detail::expect_kind(v, Kind::Array, "value"); !why.empty()) return why;
  std::vector<Shortcut> list;
  list.reserve(v.items.size());
  for (const auto& item : v.items) {
    // The kind and size are tested before items[0] and items[1] are touched; the order of these
    // conditions keeps the access in range.
    if (item.kind != Kind::Array || item.items.size() != 2 || item.items[0].kind != Kind::String ||
        item.items[1].kind != Kind::String) {
      return "a shortcut must be an array of two strings";
    }
    list.emplace_back(item.items[0].text, item.items[1].text);
  }
  s.shortcuts = std::move(list);
  return {};
}
// Writes each shortcut as a two-string array, name first, which is the shape rd_shortcuts demands.
bool wr_shortcuts(std::string& out, const Settings& s) {
  out.push_back('[');
  bool first = true;
  for (const auto& [name, address] : s.shortcuts) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('[');
    if (!base::append_json_string(out, name)) return false;
    out.push_back(',');
    if (!base::append_json_string(out, address)) return false;
    out.push_back(']');
  }
  out.push_back(']');
  return true;
}

std::string rd_home_dim(const JsonNode& v, Settings& s) {
  if (!v.is_number()) return "value must be a number";
  float f = 0.0f;
  // Only numbers kept as Float go through their written digits; the other number kinds take the
  // conversion in the else branch.
  if (v.kind == Kind::Float) {
    // Rounded once, from the written digits: going through double first
    // could round a shortest float text to the neighbouring float.
    const char* begin = v.number_text.data();
    const char* end = begin + v.number_text.size();
    auto [ptr, ec] = std::from_chars(begin, end, f);
    // from_chars gives the same error for too large and too small, so the double value decides.
    // 1e-60 is below 1 and becomes zero with its sign kept, while 1e60 falls through and is
    // refused.
    if (ec == std::errc::result_out_of_range && std::fabs(v.float_value) < 1.0) {
      f = std::signbit(v.float_value) ? -0.0f : 0.0f;  // too small: zero
    } else if (ec != std::errc{} || ptr != end) {
      // Beyond the float range the value would be infinity, which
      // could never be written back; such a text is refused.
      return "value must be a finite 32-bit number";
    }
  } else {
    f = static_cast<float>(v.as_double());
  }
  if (!std::isfinite(f)) return "value must be a finite 32-bit number";
  s.home_dim = f;
  return {};
}
bool wr_home_dim(std::string& out, const Settings& s) {
  // Yields nothing for infinity or NaN, which JSON cannot express, and the whole settings write
  // then fails. A value of 1 is written as "1.0".
  auto text = detail::float_text(s.home_dim);
  if (!text) return false;
  out += *text;
  return true;
}

// One row of the table. `name` is the JSON key; `read` returns an empty string on success, and
// `write` appends the value alone, without its key.
struct Field {
  std::string_view name;
  Reader read;
  Writer write;
};

// The key is the member's own name turned into text. Renaming a member therefore renames the
// stored key, and records written earlier would be refused for an unknown field.
#define KV_BOOL(f) \
  Field { #f, &rd_bool < &Settings::f>, &wr_bool < &Settings::f> }
// The integer type is passed along with the member and must match its declaration, or the member
// pointer will not compile.
#define KV_U8(f) \
  Field { #f, &rd_uint < std::uint8_t, &Settings::f>, &wr_uint < std::uint8_t, &Settings::f> }
#define KV_U32(f) \
  Field { #f, &rd_uint < std::uint32_t, &Settings::f>, &wr_uint < std::uint32_t, &Settings::f> }
#define KV_TEXT(f) \
  Field { #f, &rd_text < &Settings::f>, &wr_text < &Settings::f> }
#define KV_TEXTS(f) \
  Field { #f, &rd_texts < &Settings::f>, &wr_texts < &Settings::f> }

// Declaration order of Settings: the order of the stored keys and of the
// array form's elements.
const std::array<Field, 43> kFields{{
    Field{"privacy", &rd_privacy, &wr_privacy},
    KV_U8(privacy_defaults_version),
    KV_U8(filter_defaults_version),
    KV_BOOL(dark_mode),
    KV_BOOL(restore_session),
    KV_U32(history_days),
    KV_TEXT(language),
    KV_BOOL(sidebar),
    KV_U8(sidebar_defaults_version),
    KV_BOOL(privacy_panel),
    KV_BOOL(spam_check),
    KV_TEXT(search_engine),
    KV_TEXT(homepage),
    KV_BOOL(search_suggestions),
    KV_BOOL(auto_shortcut_icons),
    KV_BOOL(save_passwords),
    KV_TEXT(download_dir),
    KV_U32(download_pieces),
    KV_TEXTS(blocked_permissions),
    KV_TEXT(proxy_mode),
    KV_TEXT(proxy_server),
    KV_TEXT(private_dns),
    KV_TEXT(private_dns_url),
    Field{"filter_lists", &rd_filter_lists, &wr_filter_lists},
    KV_BOOL(clear_history_on_exit),
    KV_BOOL(clear_cache_on_exit),
    KV_BOOL(clear_cookies_on_exit),
    Field{"site_permissions", &rd_site_permissions, &wr_site_permissions},
    Field{"shortcuts", &rd_shortcuts, &wr_shortcuts},
    KV_TEXT(home_background),
    Field{"home_dim", &rd_home_dim, &wr_home_dim},
    KV_BOOL(home_show_shortcuts),
    KV_BOOL(home_show_cards),
    KV_BOOL(home_show_recent),
    KV_BOOL(shield_block_sites),
    KV_BOOL(shield_warn_pages),
    KV_BOOL(shield_scan_downloads),
    KV_BOOL(shield_use_defender),
    KV_BOOL(shield_auto_quarantine),
    KV_BOOL(shield_adult_warning),
    KV_TEXTS(shield_adult_keywords),
    KV_BOOL(onboarding_done),
    KV_BOOL(better_video_controls),
}};

#undef KV_BOOL
#undef KV_U8
#undef KV_U32
#undef KV_TEXT
#undef KV_TEXTS

// Gives the errors of this reader and writer one common prefix, as in `settings: unknown field
// "x"`.
base::Error fail(std::string why) { return base::Error{"settings: " + std::move(why)}; }

}  // namespace

// Fields are read into a local Settings, so the caller gets a complete object or an error, never a
// partly read one.
std::expected<Settings, base::Error> parse_settings(std::string_view text) {
  const std::size_t start = detail::first_non_space(text);
  if (start == text.size() || (text[start] != '{' && text[start] != '[')) {
    return std::unexpected(fail("expected an object or an array"));
  }
  auto tree = base::read_json_tree(text, detail::kRecordLimits);
  if (!tree) return std::unexpected(fail(tree.error().message));

  // Must precede the reading, as keys missing from the text keep these values.
  Settings s = default_settings();
  // Stored texts from before these revisions lack the keys; they must
  // still receive the one-time upgrades.
  s.privacy_defaults_version = 0;
  // Set before the fields are read, so a number present in the text still wins and 0 remains only
  // when the key is absent.
  s.sidebar_defaults_version = 0;

  if (tree->kind == Kind::Object) {
    // Needed because a field that was read cannot be told from one that still holds its default; a
    // second occurrence is refused, not merged.
    std::array<bool, kFields.size()> seen{};
    for (const auto& [key, value] : tree->members) {
      std::size_t i = 0;
      while (i < kFields.size() && kFields[i].name != key) ++i;
      // An unknown key rejects the whole record, so a text holding a field this table lacks cannot
      // be read.
      if (i == kFields.size()) return std::unexpected(fail("unknown field \"" + key + "\""));
      if (seen[i]) return std::unexpected(fail("duplicate field \"" + key + "\""));
      seen[i] = true;
      if (auto why = kFields[i].read(value, s); !why.empty()) {
        return std::unexpected(fail("\"" + key + "\": " + why));
      }
    }
  } else {
    // A shorter array is accepted and fills the fields from the front. Positions follow kFields,
    // where element 3 is dark_mode, so a row inserted in the middle would shift the meaning of
    // every later element.
    if (tree->items.size() > kFields.size()) return std::unexpected(fail("struct Settings with 43 elements"));
    for (std::size_t i = 0; i < tree->items.size(); ++i) {
      if (auto why = kFields[i].read(tree->items[i], s); !why.empty()) {
        return std::unexpected(
            fail("element " + std::to_string(i) + " (" + std::string(kFields[i].name) + "): " + why));
      }
    }
  }
  return s;
}

// Always writes all the fields, in table order and in the object form, whichever form was read. A
// failing field yields an error and no partial text.
std::expected<std::string, base::Error> settings_to_json(const Settings& settings) {
  std::string out;
  // Saves repeated growth while appending; it is not a limit on the length.
  out.reserve(2048);
  out.push_back('{');
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    out += kFields[i].name;
    out += "\":";
    if (!kFields[i].write(out, settings)) {
      std::string why(kFields[i].name);
      why += " cannot be written as JSON";
      return std::unexpected(fail(std::move(why)));
    }
  }
  out.push_back('}');
  return out;
}

std::expected<void, StoreError> store_settings(ProfileDatabase& db, const Settings& settings) {
  // Settings of an in-memory profile are not written, and the caller still sees success.
  if (db.in_memory()) return {};
  auto text = settings_to_json(settings);
  if (!text) return std::unexpected(StoreError{StoreErrorKind::DecodeFailed, text.error().message});
  // Measured in bytes of the finished JSON; a text of exactly kMaxRecordBytes is still stored.
  if (text->size() > kMaxRecordBytes) {
    return std::unexpected(StoreError{StoreErrorKind::AddressRefused, "settings record too large"});
  }
  // Storing settings that produce the same text again changes no row, because kv_put skips equal
  // values.
  return kv_put(db, "settings", *text);
}

}  // namespace kelvarin::core
