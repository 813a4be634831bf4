/*
 * Turns JSON text into Json values, writes them back as text, and pulls typed members out of
 * objects with errors that name the value at fault. Parsing goes through read_json_tree, whose
 * result to_json moves node by node into a Json. The typed readers pair a small converter, such as
 * int_of, with one of two templates: the converter yields a value or a short phrase, and the
 * template looks up the key and builds the full message. Shape and range failures come back as
 * std::unexpected, and no state is kept between calls.
 */
#include "kelvarin/base/json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

#include "kelvarin/base/text.h"

namespace kelvarin::base {

namespace {

// Appends rather than chaining operator+, which trips a false -Wrestrict in GCC 12.
template <typename... Parts>
std::string concat(const Parts&... parts) {
  // The fold appends the parts from left to right. Each must convert to string_view, so a number
  // has to be turned into text first.
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

std::string quote_key(std::string_view key) { return concat("\"", key, "\""); }

// The tree's members are already known to be new keys (or kept on purpose),
// so objects skip ordered_map's linear search. Depth is bounded by the
// reader's nesting limit.
Json to_json(JsonNode&& node) {
  // Consumes the node: strings and children are moved out, one call deep per nesting level.
  // Signed, unsigned and float stay distinct types, which int_of relies on for its range check.
  switch (node.kind) {
    case JsonNode::Kind::Null: return Json(nullptr);
    case JsonNode::Kind::Boolean: return Json(node.boolean);
    case JsonNode::Kind::Signed: return Json(static_cast<Json::number_integer_t>(node.signed_value));
    case JsonNode::Kind::Unsigned: return Json(static_cast<Json::number_unsigned_t>(node.unsigned_value));
    case JsonNode::Kind::Float: return Json(static_cast<Json::number_float_t>(node.float_value));
    case JsonNode::Kind::String: return Json(std::move(node.text));
    case JsonNode::Kind::Array: {
      Json array = Json::array();
      Json::array_t& items = array.get_ref<Json::array_t&>();
      items.reserve(node.items.size());
      for (JsonNode& item : node.items) items.push_back(to_json(std::move(item)));
      return array;
    }
    case JsonNode::Kind::Object: {
      Json object = Json::object();
      // Binding to the underlying vector type makes emplace_back a plain append with no key
      // lookup. If the reader kept repeated keys, both members survive: {"a":1,"a":2} holds two
      // entries, and a later find returns the first, 1.
      Json::object_t::Container& members = object.get_ref<Json::object_t&>();
      members.reserve(node.members.size());
      for (auto& [key, value] : node.members) members.emplace_back(std::move(key), to_json(std::move(value)));
      return object;
    }
  }
  // The listed kinds all return above, so this serves only a kind value outside them.
  return Json(nullptr);
}

// With what "config", key "port" and problem "is missing" the message reads: config: key "port" is
// missing.
Error key_error(std::string_view what, std::string_view key, std::string_view problem) {
  return Error{concat(what, ": key ", quote_key(key), " ", problem)};
}

// The result points into the object and is good only while that object lives unchanged. A member
// whose value is null is still found, so a null pointer means the key is absent or the value is
// not an object.
const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Shared by the getters: an integer check that names the value.
std::expected<std::int64_t, std::string_view> int_of(const Json& v) {
  // Unsigned has to be tested first, because is_number_integer is also true for unsigned values.
  // Without the range check 9223372036854775808, one past the int64 maximum, would come out
  // negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected("must be an integer in range");
    }
    return static_cast<std::int64_t>(u);
  }
  // A number stored as a float is refused even when whole, so 1.0 does not count as an integer.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected("must be an integer");
}

// Integers are accepted too and converted, so those beyond 2^53 may be rounded.
std::expected<double, std::string_view> number_of(const Json& v) {
  if (!v.is_number()) return std::unexpected("must be a number");
  double d = v.get<double>();
  // Parsed text cannot hold infinity or NaN, but a Json built in code can.
  if (!std::isfinite(d)) return std::unexpected("must be a finite number");
  return d;
}

// T appears only in the return type, so callers must spell it out. A converter returns an expected
// whose error is a string_view; the phrase must outlive the call, which string literals do.
template <typename T, typename Convert>
std::expected<T, Error> required(const Json& object, std::string_view what, std::string_view key, Convert convert) {
  if (!object.is_object()) return std::unexpected(Error{concat(what, " must be an object")});
  const Json* v = find_member(object, key);
  if (!v) return std::unexpected(key_error(what, key, "is missing"));
  auto converted = convert(*v);
  if (!converted) return std::unexpected(key_error(what, key, converted.error()));
  return *converted;
}

// An absent key is success and leaves out as it was, so callers set the default beforehand. It is
// assigned only after conversion, so a failure leaves it alone too. Null does not count as absent:
// with out at 5, {} keeps 5 while a null member is an error.
template <typename T, typename Convert>
std::expected<void, Error> optional(const Json& object, std::string_view what, std::string_view key, T& out,
                                    Convert convert) {
  if (!object.is_object()) return std::unexpected(Error{concat(what, " must be an object")});
  const Json* v = find_member(object, key);
  if (!v) return {};
  auto converted = convert(*v);
  if (!converted) return std::unexpected(key_error(what, key, converted.error()));
  out = *converted;
  return {};
}

// Nothing is coerced: 0, 1 and "true" are all refused.
auto bool_of = [](const Json& v) -> std::expected<bool, std::string_view> {
  if (!v.is_boolean()) return std::unexpected("must be a boolean");
  return v.get<bool>();
};

auto string_of = [](const Json& v) -> std::expected<std::string, std::string_view> {
  if (!v.is_string()) return std::unexpected("must be a string");
  return v.get<std::string>();
};

auto small_int_of = [](const Json& v) -> std::expected<int, std::string_view> {
  auto i = int_of(v);
  if (!i) return std::unexpected(i.error());
  // The comparison is done in 64 bits, before the cast could lose anything. Where int has 32 bits,
  // 2147483648 is refused here although int_of accepted it.
  if (*i < std::numeric_limits<int>::min() || *i > std::numeric_limits<int>::max()) {
    return std::unexpected("must be an integer in range");
  }
  return static_cast<int>(*i);
};

}  // namespace

// Limits, UTF-8 and syntax are checked while the tree is read, and that error is passed on
// unchanged. The conversion afterwards rejects nothing.
std::expected<Json, Error> parse_json_strict(std::string_view text, JsonLimits limits) {
  auto tree = read_json_tree(text, limits);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return to_json(std::move(*tree));
}

std::string write_json_compact(const Json& value) {
  // Replacing bad UTF-8 (which a parsed document never holds) keeps writing total.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends the text as a quoted JSON string. Validity is checked before the first write, so a false
// return leaves out unchanged.
bool append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below; the unsigned copy prevents that.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return true;
}

// The error also tells what was found, for example "config must be an object, not an array".
std::expected<void, Error> require_object(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    return std::unexpected(Error{concat(what, " must be an object, not ", json_kind_name(value))});
  }
  return {};
}

std::expected<void, Error> require_array(const Json& value, std::string_view what) {
  if (!value.is_array()) {
    return std::unexpected(Error{concat(what, " must be an array, not ", json_kind_name(value))});
  }
  return {};
}

// Reports the first unknown key in member order. It does not demand that the allowed keys are
// present, and an empty list accepts only an empty object.
std::expected<void, Error> require_known_keys(const Json& object, std::string_view what,
                                              std::initializer_list<std::string_view> allowed) {
  if (auto r = require_object(object, what); !r) return r;
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view a : allowed) known = known || a == key;
    if (!known) return std::unexpected(Error{concat(what, ": unknown key ", quote_key(key))});
  }
  return {};
}

// The names carry their article because callers place them straight after "not ". Integers and
// floats are told apart here, and the default also takes in discarded values.
std::string_view json_kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a binary value";
  }
}

std::expected<bool, Error> get_bool(const Json& object, std::string_view what, std::string_view key) {
  return required<bool>(object, what, key, bool_of);
}

std::expected<std::string, Error> get_string(const Json& object, std::string_view what, std::string_view key) {
  return required<std::string>(object, what, key, string_of);
}

std::expected<std::int64_t, Error> get_int64(const Json& object, std::string_view what, std::string_view key) {
  return required<std::int64_t>(object, what, key, int_of);
}

std::expected<double, Error> get_number(const Json& object, std::string_view what, std::string_view key) {
  return required<double>(object, what, key, number_of);
}

// The pointer refers to the array inside the object, not to a copy, so the object must outlive it
// and stay unchanged. An empty array is accepted.
std::expected<const Json*, Error> get_array(const Json& object, std::string_view what, std::string_view key) {
  return required<const Json*>(object, what, key, [](const Json& v) -> std::expected<const Json*, std::string_view> {
    if (!v.is_array()) return std::unexpected("must be an array");
    return &v;
  });
}

// As with get_array, the result points into the parent object.
std::expected<const Json*, Error> get_object(const Json& object, std::string_view what, std::string_view key) {
  return required<const Json*>(object, what, key, [](const Json& v) -> std::expected<const Json*, std::string_view> {
    if (!v.is_object()) return std::unexpected("must be an object");
    return &v;
  });
}

// The type of out selects the overload and with it the converter, so changing a variable's type
// also changes which values are accepted.
std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key, bool& out) {
  return optional(object, what, key, out, bool_of);
}

std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key,
                                         std::string& out) {
  return optional(object, what, key, out, string_of);
}

std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key,
                                         std::int64_t& out) {
  return optional(object, what, key, out, int_of);
}

std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key, int& out) {
  return optional(object, what, key, out, small_int_of);
}

std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key, double& out) {
  return optional(object, what, key, out, number_of);
}

// For values that have no key of their own, such as array elements; the message therefore holds
// only the caller's name and the problem.
std::expected<std::string, Error> as_string(const Json& value, std::string_view what) {
  if (!value.is_string()) return std::unexpected(Error{concat(what, " must be a string")});
  return value.get<std::string>();
}

// Shares int_of with get_int64, so the same range and no-float rules apply.
std::expected<std::int64_t, Error> as_int64(const Json& value, std::string_view what) {
  auto i = int_of(value);
  if (!i) return std::unexpected(Error{concat(what, " ", i.error())});
  return *i;
}

}  // namespace kelvarin::base
