#pragma once

// Small helpers shared by the strict readers and the compact writers of the
// stored records.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/base/json.h"

namespace kelvarin::core::detail {

using base::JsonNode;

// Stored records: repeated keys reach the reader, which names them in its
// error (or lets the later one win).
inline constexpr base::JsonLimits kRecordLimits{.max_depth = 32, .keep_repeated_keys = true};

// Each returns an empty reason on success.
inline std::string expect_kind(const JsonNode& v, JsonNode::Kind kind, std::string_view what) {
  if (v.kind == kind) return {};
  return std::string(what) + " must be " + std::string(base::json_node_kind_name(kind)) + ", not " +
         std::string(base::json_node_kind_name(v.kind));
}

// An unsigned integer of at most `max`: no sign (not even -0), fraction or exponent.
inline std::string read_unsigned(const JsonNode& v, std::uint64_t max, std::string_view what, std::uint64_t& out) {
  if (v.kind != JsonNode::Kind::Unsigned || v.unsigned_value > max) {
    return std::string(what) + " must be an integer from 0 to " + std::to_string(max);
  }
  out = v.unsigned_value;
  return {};
}

inline void append_unsigned(std::string& out, std::uint64_t value) { out += std::to_string(value); }

inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Shortest decimal text that reads back as the same float; integral values
// keep ".0" so the number still looks like a fraction.
inline std::optional<std::string> float_text(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc{}) return std::nullopt;
  std::string s(buf, end);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

inline std::size_t first_non_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

}  // namespace kelvarin::core::detail
