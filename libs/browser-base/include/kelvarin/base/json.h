#pragma once

// JSON on nlohmann-json. Only the forward declarations are pulled in here so
// that every user of this header does not pay for the whole library; a source
// file that builds or reads documents includes <nlohmann/json.hpp> itself.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "kelvarin/base/error.h"

namespace kelvarin::base {

// Objects keep their members in insertion order, which is the declaration
// order of the record that wrote them.
using Json = nlohmann::ordered_json;

struct JsonLimits {
    // Nesting at or beyond this depth is refused (arrays and objects count).
    std::size_t max_depth = 128;
    // 0 means no limit on the text's length.
    std::size_t max_bytes = 0;
};

// Strict reading: malformed text, a repeated key in one object, nesting of
// `max_depth` levels or more, a text over `max_bytes`, or invalid UTF-8 are
// refused with a clear error.
std::expected<Json, Error> parse_json_strict(std::string_view text, JsonLimits limits = {});

// Compact text (no spaces), members in the order they stand in the object.
std::string write_json_compact(const Json& value);

// Helpers for strict record readers: each names the key and the expected kind
// in its error ("settings: key \"x\" must be a boolean").
std::expected<void, Error> require_object(const Json& value, std::string_view what);

}  // namespace kelvarin::base
