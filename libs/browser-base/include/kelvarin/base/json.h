#pragma once

// JSON on nlohmann-json. Only the forward declarations are pulled in here so
// that every user of this header does not pay for the whole library; a source
// file that builds or reads documents includes <nlohmann/json.hpp> itself.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/base/error.h"
#include "kelvarin/base/json_tree.h"

namespace kelvarin::base {

// Objects keep their members in insertion order, which is the declaration
// order of the record that wrote them.
using Json = nlohmann::ordered_json;

// Strict reading (read_json_tree's, handed on as a Json): malformed text, a
// repeated key in one object, a number beyond the double range, nesting of
// `max_depth` levels or more, a text over `max_bytes`, or invalid UTF-8 are
// refused with a clear error.
std::expected<Json, Error> parse_json_strict(std::string_view text, JsonLimits limits = {});

// Compact text (no spaces), members in the order they stand in the object.
std::string write_json_compact(const Json& value);
// Appends `text` as a JSON string, escaped as write_json_compact escapes
// it: the quotation mark, the backslash and control characters, everything
// else copied. Fails for text that is not UTF-8 (nothing is appended).
bool append_json_string(std::string& out, std::string_view text);

// Helpers for strict record readers: each names the key and the expected kind
// in its error ("settings: key \"x\" must be a boolean").
std::expected<void, Error> require_object(const Json& value, std::string_view what);
std::expected<void, Error> require_array(const Json& value, std::string_view what);
// Refuses any member whose key is not in `allowed` ("settings: unknown key \"x\"").
std::expected<void, Error> require_known_keys(const Json& object, std::string_view what,
                                              std::initializer_list<std::string_view> allowed);

// The kind of a value as error texts name it: "null", "a boolean", "an
// integer", "a number", "a string", "an array", "an object".
std::string_view json_kind_name(const Json& value);

// Required members of an object: a missing key or a value of another kind is
// an error. Integers must be whole numbers in range (1.0 is not an integer);
// numbers must be finite.
std::expected<bool, Error> get_bool(const Json& object, std::string_view what, std::string_view key);
std::expected<std::string, Error> get_string(const Json& object, std::string_view what, std::string_view key);
std::expected<std::int64_t, Error> get_int64(const Json& object, std::string_view what, std::string_view key);
std::expected<double, Error> get_number(const Json& object, std::string_view what, std::string_view key);
std::expected<const Json*, Error> get_array(const Json& object, std::string_view what, std::string_view key);
std::expected<const Json*, Error> get_object(const Json& object, std::string_view what, std::string_view key);

// Optional members: when the key is missing `out` keeps its value (the
// record's default); a value of another kind (null included) is an error.
std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key, bool& out);
std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key,
                                         std::string& out);
std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key,
                                         std::int64_t& out);
// An integer that must also fit an int.
std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key, int& out);
std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key, double& out);

// Kind checks of one value (an array element, say), named by `what`.
std::expected<std::string, Error> as_string(const Json& value, std::string_view what);
std::expected<std::int64_t, Error> as_int64(const Json& value, std::string_view what);

}  // namespace kelvarin::base
