// The strict reader: nlohmann's SAX parser feeding a tree of our own.
#include "kelvarin/base/json_tree.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <unordered_set>

#include "kelvarin/base/text.h"

namespace kelvarin::base {

double JsonNode::as_double() const {
  switch (kind) {
    case Kind::Signed: return static_cast<double>(signed_value);
    case Kind::Unsigned: return static_cast<double>(unsigned_value);
    case Kind::Float: return float_value;
    default: return 0.0;
  }
}

std::string_view json_node_kind_name(JsonNode::Kind kind) {
  switch (kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Boolean: return "a boolean";
    case JsonNode::Kind::Signed:
    case JsonNode::Kind::Unsigned:
    case JsonNode::Kind::Float: return "a number";
    case JsonNode::Kind::String: return "a string";
    case JsonNode::Kind::Array: return "an array";
    case JsonNode::Kind::Object: return "an object";
  }
  return "a value";
}

namespace {

// "Invalid JSON: " and the parts, appended: chaining operator+ trips a
// false -Wrestrict in GCC 12.
std::string invalid(std::initializer_list<std::string_view> parts) {
  std::string out = "Invalid JSON: ";
  for (std::string_view part : parts) out.append(part);
  return out;
}

// SAX handler that builds the tree with an explicit stack, so a deep text
// cannot exhaust the call stack (the depth limit stops it long before).
// Building it ourselves also lets it refuse repeated keys, which nlohmann
// accepts (keeping the last); numbers beyond the double range it refuses.
class TreeBuilder {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit TreeBuilder(const JsonLimits& limits) : limits_(limits) {}

  bool null() { return put(JsonNode{}); }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = JsonNode::Kind::Boolean;
    n.boolean = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) {
    JsonNode n;
    n.kind = JsonNode::Kind::Signed;
    n.signed_value = v;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) {
    JsonNode n;
    n.kind = JsonNode::Kind::Unsigned;
    n.unsigned_value = v;
    return put(std::move(n));
  }
  bool number_float(number_float_t v, const string_t& written) {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    n.float_value = v;
    n.number_text = written;
    return put(std::move(n));
  }
  bool string(string_t& v) {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) { return fail(invalid({"binary values are not allowed"})); }
  bool start_object(std::size_t) { return open(JsonNode::Kind::Object); }
  bool key(string_t& k) {
    if (!limits_.keep_repeated_keys && !keys_.back().insert(k).second) {
      return fail(invalid({"duplicate key \"", k, "\""}));
    }
    pending_keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonNode::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return fail(invalid({what}));
  }

  JsonNode take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  bool put(JsonNode n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return true;
    }
    JsonNode& parent = stack_.back();
    if (parent.kind == JsonNode::Kind::Array) {
      parent.items.push_back(std::move(n));
    } else {
      parent.members.emplace_back(std::move(pending_keys_.back()), std::move(n));
    }
    return true;
  }
  bool open(JsonNode::Kind kind) {
    if (stack_.size() + 1 >= limits_.max_depth) {
      return fail(invalid({"nesting of ", std::to_string(limits_.max_depth), " levels or more"}));
    }
    JsonNode n;
    n.kind = kind;
    stack_.push_back(std::move(n));
    pending_keys_.emplace_back();
    keys_.emplace_back();  // one per open container, used by objects only
    return true;
  }
  bool close() {
    JsonNode done = std::move(stack_.back());
    stack_.pop_back();
    pending_keys_.pop_back();
    keys_.pop_back();
    return put(std::move(done));
  }

  const JsonLimits& limits_;
  JsonNode root_;
  // The open containers, innermost last, each with its pending key and,
  // for an object, the keys it has so far.
  std::vector<JsonNode> stack_;
  std::vector<std::string> pending_keys_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string error_;
};

}  // namespace

std::expected<JsonNode, Error> read_json_tree(std::string_view text, JsonLimits limits) {
  if (limits.max_bytes != 0 && text.size() > limits.max_bytes) {
    return std::unexpected(Error{invalid({"text is longer than ", std::to_string(limits.max_bytes), " bytes"})});
  }
  if (!is_valid_utf8(text)) return std::unexpected(Error{invalid({"text is not valid UTF-8"})});
  TreeBuilder builder(limits);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& ex) { return std::unexpected(Error{invalid({ex.what()})}); }
  if (!ok) return std::unexpected(Error{builder.error().empty() ? "Invalid JSON" : builder.error()});
  return builder.take();
}

}  // namespace kelvarin::base
