#pragma once

// The one strict JSON reader. It reads a text into a tree that keeps what
// the text says: every object member in text order, whether an integer was
// written with a sign (so -0 is not 0), and the digits of each fraction.
// parse_json_strict hands the tree on as a Json; the stored records' readers
// walk it directly, as they must see repeated keys and round a number once,
// from its digits.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvarin/base/error.h"

namespace kelvarin::base {

struct JsonLimits {
  // Nesting at or beyond this depth is refused (arrays and objects count).
  std::size_t max_depth = 128;
  // 0 means no limit on the text's length.
  std::size_t max_bytes = 0;
  // A repeated key in one object is refused unless kept; a record reader
  // that keeps them judges them itself.
  bool keep_repeated_keys = false;
};

struct JsonNode {
  enum class Kind { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_value = 0;     // Signed: written with a leading minus sign
  std::uint64_t unsigned_value = 0;  // Unsigned: an integer without sign, fraction or exponent
  double float_value = 0.0;          // Float: a fraction or an exponent, or too large for 64 bits
  std::string number_text;           // Float: the number as written
  std::string text;
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;

  bool is_number() const { return kind == Kind::Signed || kind == Kind::Unsigned || kind == Kind::Float; }
  double as_double() const;
};

// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string_view json_node_kind_name(JsonNode::Kind kind);

// Reads one whole document, white space only around it. Malformed text, a
// number beyond the double range (1e400), a text over `max_bytes`, nesting
// of `max_depth` levels or more, and text that is not UTF-8 are refused
// with a clear error ("Invalid JSON: ...").
std::expected<JsonNode, Error> read_json_tree(std::string_view text, JsonLimits limits = {});

}  // namespace kelvarin::base
