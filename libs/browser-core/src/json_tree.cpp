/*
 * Reads JSON text into a JsonNode tree and writes strings in JSON form. read_json_tree lets
 * nlohmann's SAX parser call TreeBuilder, which keeps the open containers on a stack: a finished
 * value goes into the container on top, and a closed container is popped and stored in its parent
 * the same way. The value finished with an empty stack becomes the root. A callback that returns
 * false stops the parser, and the first reason recorded becomes the error.
 */
#include "json_tree.h"

#include <nlohmann/json.hpp>

#include "kelvarin/base/text.h"

namespace kelvarin::core::detail {

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. Anything but a
// number gives 0.0, so callers that must tell the difference ask is_number first.
double JsonNode::as_double() const {
    switch (kind) {
    case Kind::Signed: return static_cast<double>(signed_value);
    case Kind::Unsigned: return static_cast<double>(unsigned_value);
    case Kind::Float: return float_value;
    default: return 0.0;
    }
}

// The words carry their article so that they fit into a sentence; the three number kinds share
// one.
std::string_view kind_name(JsonNode::Kind kind) {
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

// SAX handler that builds the tree with an explicit stack, so a deep text
// cannot exhaust the call stack (the depth limit stops it long before).
class TreeBuilder {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit TreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() { return put(JsonNode{}); }
    bool boolean(bool v) {
        JsonNode n;
        n.kind = JsonNode::Kind::Boolean;
        n.boolean = v;
        return put(std::move(n));
    }
    // The parser comes here for integers with a minus sign, so -0 becomes Signed 0 while 0 becomes
    // Unsigned 0.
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
    // The text is kept because 1.0 and 1e0 give the same double.
    bool number_float(number_float_t v, const string_t& written) {
        JsonNode n;
        n.kind = JsonNode::Kind::Float;
        n.float_value = v;
        n.number_text = written;
        return put(std::move(n));
    }
    // The parser hands over its own buffer, which may be moved from.
    bool string(string_t& v) {
        JsonNode n;
        n.kind = JsonNode::Kind::String;
        n.text = std::move(v);
        return put(std::move(n));
    }
    // The SAX interface demands this callback, though JSON text has no binary values.
    bool binary(binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(JsonNode::Kind::Object); }
    // Held until the member's value is complete, which for a container is at its end.
    bool key(string_t& k) {
        pending_keys_.back() = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonNode::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(e.what());
    }

    std::string error;
    JsonNode root;
    bool has_root = false;

private:
    // Keeps the first reason and returns false, so that a callback can return it directly and stop
    // the parser.
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }
    bool put(JsonNode n) {
        if (stack_.empty()) {
            root = std::move(n);
            has_root = true;
            return true;
        }
        JsonNode& parent = stack_.back();
        if (parent.kind == JsonNode::Kind::Array) {
            parent.items.push_back(std::move(n));
        } else {
            // Appended without looking for the same key, which preserves order and repeats. The
            // moved-from slot is filled again by the next key.
            parent.members.emplace_back(std::move(pending_keys_.back()), std::move(n));
        }
        return true;
    }
    bool open(JsonNode::Kind kind) {
        // With max_depth 32, 31 nested containers are accepted and the next is refused, since 31 +
        // 1 >= 32. A max_depth of 1 permits scalars only.
        if (stack_.size() + 1 >= max_depth_) return fail("nesting too deep");
        JsonNode n;
        n.kind = kind;
        stack_.push_back(std::move(n));
        // Arrays get a slot too, unused, so that both stacks have equal height and back() refers
        // to the same container in each.
        pending_keys_.emplace_back();
        return true;
    }
    // Both pops must precede put: then the top of each stack is the parent and the key under which
    // this container was announced.
    bool close() {
        JsonNode done = std::move(stack_.back());
        stack_.pop_back();
        pending_keys_.pop_back();
        return put(std::move(done));
    }

    std::size_t max_depth_;
    std::vector<JsonNode> stack_;
    std::vector<std::string> pending_keys_;
};

}  // namespace

std::expected<JsonNode, base::Error> read_json_tree(std::string_view text, std::size_t max_depth) {
    // nlohmann skips a byte-order mark; a stored record never has one.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF) {
        return std::unexpected(base::Error{"JSON: unexpected byte-order mark"});
    }
    TreeBuilder builder(max_depth);
    bool ok = false;
    try {
        // The last argument makes the parser refuse anything but white space after the value.
        ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return std::unexpected(base::Error{std::string("JSON: ") + e.what()});
    }
    if (!ok || !builder.has_root) {
        return std::unexpected(base::Error{"JSON: " + (builder.error.empty() ? std::string("malformed text") : builder.error)});
    }
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return.
    return std::move(builder.root);
}

bool append_json_string(std::string& out, std::string_view text) {
    // Checked before anything is written, so a failure leaves out unchanged.
    if (!base::is_valid_utf8(text)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        // As a signed char, the bytes of multi-byte characters would compare below 0x20 and be
        // escaped as control characters.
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

}  // namespace kelvarin::core::detail
