#pragma once

// A JSON document read into a tree that keeps every object member in text
// order, repeated keys included, and remembers how each number was written.
// The strict record readers need both: nlohmann's own value type folds
// repeated keys and cannot tell -0 from 0.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvarin/base/error.h"

namespace kelvarin::core::detail {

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

std::string_view kind_name(JsonNode::Kind kind);

// Reads one whole document: white space only around it, nesting below
// `max_depth`. Texts must be valid UTF-8.
std::expected<JsonNode, base::Error> read_json_tree(std::string_view text, std::size_t max_depth = 32);

// Appends `text` as a JSON string: the quotation mark, the backslash and
// control characters are escaped, everything else is copied. Fails for text
// that is not UTF-8.
bool append_json_string(std::string& out, std::string_view text);

}  // namespace kelvarin::core::detail
