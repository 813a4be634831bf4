/*
 * Turns a Session and its tabs into compact JSON and reads them back strictly. parse_session
 * checks the first character, builds a JSON tree and passes it to read_session, which calls
 * read_tab for each tab. Both readers accept an object with named fields or an array with the
 * fields in fixed order, and return an empty string for success or the reason for refusal.
 * session_to_json writes only the object form. One bad tab rejects the whole session.
 */
#include "kelvarin/core/session.h"

#include <array>
#include <limits>

#include "record_reading.h"

namespace kelvarin::core {

using detail::JsonNode;
using Kind = JsonNode::Kind;

namespace {

// Fills a local Tab and moves it to `out` only at the end, so a refused record leaves `out` as it
// was.
std::string read_tab(const JsonNode& v, Tab& out) {
  static constexpr std::array<std::string_view, 5> kNames{"id", "title", "address", "pinned", "group"};
  // Points into the tree without copying, with indexes matching kNames. Both input forms are
  // reduced to this array, so the type checks below are written once.
  std::array<const JsonNode*, 5> parts{};
  if (v.kind == Kind::Array) {
    // The array form needs all five elements, with null for a tab without a group, because
    // position alone tells the fields apart.
    if (v.items.size() != 5) return "struct Tab with 5 elements";
    for (std::size_t i = 0; i < 5; ++i) parts[i] = &v.items[i];
  } else if (v.kind == Kind::Object) {
    for (const auto& [key, value] : v.members) {
      std::size_t i = 0;
      while (i < kNames.size() && kNames[i] != key) ++i;
      if (i == kNames.size()) return "struct Tab: unknown field \"" + key + "\"";
      // Can trigger only because kRecordLimits keeps repeated keys in the tree.
      if (parts[i]) return "struct Tab: duplicate field \"" + key + "\"";
      parts[i] = &value;
    }
    // Stops at 4 on purpose: group, at index 4, may be absent from an object.
    for (std::size_t i = 0; i < 4; ++i) {
      if (!parts[i]) return "struct Tab: missing field \"" + std::string(kNames[i]) + "\"";
    }
  } else {
    return "expected struct Tab";
  }
  Tab t;
  if (auto why = detail::read_unsigned(*parts[0], std::numeric_limits<std::uint64_t>::max(), "struct Tab: id", t.id);
      !why.empty()) {
    return why;
  }
  if (parts[1]->kind != Kind::String || parts[2]->kind != Kind::String) {
    return "struct Tab: title and address must be strings";
  }
  t.title = parts[1]->text;
  t.address = parts[2]->text;
  if (parts[3]->kind != Kind::Boolean) return "struct Tab: pinned must be a boolean";
  t.pinned = parts[3]->boolean;
  // A missing group and an explicit null both leave t.group unset; any other non-string is
  // refused.
  if (parts[4] && parts[4]->kind == Kind::String) {
    t.group = parts[4]->text;
  } else if (parts[4] && parts[4]->kind != Kind::Null) {
    return "struct Tab: group must be a string or null";
  }
  out = std::move(t);
  return {};
}

// Works like read_tab, except that all three fields are required in both forms.
std::string read_session(const JsonNode& v, Session& out) {
  static constexpr std::array<std::string_view, 3> kNames{"version", "tabs", "active"};
  std::array<const JsonNode*, 3> parts{};
  if (v.kind == Kind::Array) {
    if (v.items.size() != 3) return "struct Session with 3 elements";
    for (std::size_t i = 0; i < 3; ++i) parts[i] = &v.items[i];
  } else if (v.kind == Kind::Object) {
    for (const auto& [key, value] : v.members) {
      std::size_t i = 0;
      while (i < kNames.size() && kNames[i] != key) ++i;
      if (i == kNames.size()) return "struct Session: unknown field \"" + key + "\"";
      if (parts[i]) return "struct Session: duplicate field \"" + key + "\"";
      parts[i] = &value;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      if (!parts[i]) return "struct Session: missing field \"" + std::string(kNames[i]) + "\"";
    }
  } else {
    return "expected struct Session";
  }
  Session s;
  std::uint64_t version = 0;
  // The limit is the largest 32-bit value, so the cast below cannot lose bits: 4294967295 passes
  // and 4294967296 is refused.
  if (auto why = detail::read_unsigned(*parts[0], std::numeric_limits<std::uint32_t>::max(), "struct Session: version",
                                       version);
      !why.empty()) {
    return why;
  }
  s.version = static_cast<std::uint32_t>(version);
  if (parts[1]->kind != Kind::Array) return "struct Session: tabs must be an array";
  // Sized up front so that each tab is read straight into its slot, in stored order.
  s.tabs.resize(parts[1]->items.size());
  for (std::size_t i = 0; i < s.tabs.size(); ++i) {
    if (auto why = read_tab(parts[1]->items[i], s.tabs[i]); !why.empty()) return why;
  }
  if (auto why = detail::read_unsigned(*parts[2], std::numeric_limits<std::uint64_t>::max(), "struct Session: active",
                                       s.active);
      !why.empty()) {
    return why;
  }
  out = std::move(s);
  return {};
}

}  // namespace

std::expected<Session, base::Error> parse_session(std::string_view text) {
  // Gives blank text or a bare value such as 42 a clear message before the JSON reader runs.
  const std::size_t start = detail::first_non_space(text);
  if (start == text.size() || (text[start] != '{' && text[start] != '[')) {
    return std::unexpected(base::Error{"session: expected an object or an array"});
  }
  auto tree = base::read_json_tree(text, detail::kRecordLimits);
  if (!tree) return std::unexpected(base::Error{"session: " + tree.error().message});
  Session s;
  if (auto why = read_session(*tree, s); !why.empty()) return std::unexpected(base::Error{"session: " + why});
  return s;
}

// Writes keys that read_session and read_tab know, in the same order, so the result can be read
// back. A tab without a group gets an explicit null.
std::expected<std::string, base::Error> session_to_json(const Session& session) {
  std::string out = "{\"version\":";
  detail::append_unsigned(out, session.version);
  out += ",\"tabs\":[";
  for (std::size_t i = 0; i < session.tabs.size(); ++i) {
    const Tab& t = session.tabs[i];
    if (i) out.push_back(',');
    out += "{\"id\":";
    detail::append_unsigned(out, t.id);
    out += ",\"title\":";
    bool ok = base::append_json_string(out, t.title);
    out += ",\"address\":";
    // Once one string has failed, the && skips the later ones. The half-written text does no harm,
    // since the check at the end of the tab returns an error instead of `out`.
    ok = ok && base::append_json_string(out, t.address);
    out += ",\"pinned\":";
    detail::append_bool(out, t.pinned);
    out += ",\"group\":";
    if (t.group) {
      ok = ok && base::append_json_string(out, *t.group);
    } else {
      out += "null";
    }
    if (!ok) return std::unexpected(base::Error{"session: a tab's text is not valid UTF-8"});
    out.push_back('}');
  }
  out += "],\"active\":";
  detail::append_unsigned(out, session.active);
  out.push_back('}');
  return out;
}

}  // namespace kelvarin::core
