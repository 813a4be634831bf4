#include "kelvarin/base/json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "kelvarin/base/text.h"

namespace kelvarin::base {

namespace {

// Appends rather than chaining operator+, which trips a false -Wrestrict in GCC 12.
template <typename... Parts>
std::string concat(const Parts&... parts) {
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

std::string quote_key(std::string_view key) {
    return concat("\"", key, "\"");
}

// Builds the document itself so that it can refuse what nlohmann accepts:
// repeated keys (nlohmann keeps the last) and deep nesting.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool v) { return put(Json(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return put(Json(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) {
        if (!std::isfinite(v)) return fail("Invalid JSON: number out of range");
        return put(Json(v)) != nullptr;
    }
    bool string(string_t& v) { return put(Json(std::move(v))) != nullptr; }
    bool binary(binary_t&) { return fail("Invalid JSON: binary values are not allowed"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        if (!keys_.back().insert(k).second) return fail(concat("Invalid JSON: duplicate key ", quote_key(k)));
        pending_key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string_view what = ex.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " tag.
        if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos) {
            what.remove_prefix(end + 2);
        }
        return fail(concat("Invalid JSON: ", what));
    }

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    Json* put(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return &top.back();
        }
        // Keys are already known to be new, so skip ordered_map's linear search.
        Json::object_t::Container& members = top.get_ref<Json::object_t&>();
        members.emplace_back(std::move(pending_key_), std::move(value));
        return &members.back().second;
    }

    bool open(Json container) {
        if (stack_.size() + 1 >= max_depth_) {
            return fail(concat("Invalid JSON: nesting of ", std::to_string(max_depth_), " levels or more"));
        }
        // Parents are never written while a child is open, so the pointer stays valid.
        stack_.push_back(put(std::move(container)));
        keys_.emplace_back();  // one per open container, used by objects only
        return true;
    }

    bool close() {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    std::size_t max_depth_;
    Json root_;
    std::vector<Json*> stack_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::string pending_key_;
    std::string error_;
};

Error key_error(std::string_view what, std::string_view key, std::string_view problem) {
    return Error{concat(what, ": key ", quote_key(key), " ", problem)};
}

const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Shared by the getters: an integer check that names the value.
std::expected<std::int64_t, std::string_view> int_of(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected("must be an integer in range");
        }
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::unexpected("must be an integer");
}

std::expected<double, std::string_view> number_of(const Json& v) {
    if (!v.is_number()) return std::unexpected("must be a number");
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::unexpected("must be a finite number");
    return d;
}

template <typename T, typename Convert>
std::expected<T, Error> required(const Json& object, std::string_view what, std::string_view key, Convert convert) {
    if (!object.is_object()) return std::unexpected(Error{concat(what, " must be an object")});
    const Json* v = find_member(object, key);
    if (!v) return std::unexpected(key_error(what, key, "is missing"));
    auto converted = convert(*v);
    if (!converted) return std::unexpected(key_error(what, key, converted.error()));
    return *converted;
}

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
    if (*i < std::numeric_limits<int>::min() || *i > std::numeric_limits<int>::max()) {
        return std::unexpected("must be an integer in range");
    }
    return static_cast<int>(*i);
};

}  // namespace

std::expected<Json, Error> parse_json_strict(std::string_view text, JsonLimits limits) {
    if (limits.max_bytes != 0 && text.size() > limits.max_bytes) {
        return std::unexpected(Error{concat("Invalid JSON: text is longer than ", std::to_string(limits.max_bytes), " bytes")});
    }
    if (!is_valid_utf8(text)) return std::unexpected(Error{"Invalid JSON: text is not valid UTF-8"});
    StrictBuilder builder(limits.max_depth);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& ex) {
        return std::unexpected(Error{concat("Invalid JSON: ", ex.what())});
    }
    if (!ok) {
        return std::unexpected(Error{builder.error().empty() ? "Invalid JSON" : builder.error()});
    }
    return builder.take();
}

std::string write_json_compact(const Json& value) {
    // Replacing bad UTF-8 (which a parsed document never holds) keeps writing total.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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

std::expected<const Json*, Error> get_array(const Json& object, std::string_view what, std::string_view key) {
    return required<const Json*>(object, what, key, [](const Json& v) -> std::expected<const Json*, std::string_view> {
        if (!v.is_array()) return std::unexpected("must be an array");
        return &v;
    });
}

std::expected<const Json*, Error> get_object(const Json& object, std::string_view what, std::string_view key) {
    return required<const Json*>(object, what, key, [](const Json& v) -> std::expected<const Json*, std::string_view> {
        if (!v.is_object()) return std::unexpected("must be an object");
        return &v;
    });
}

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

std::expected<void, Error> read_optional(const Json& object, std::string_view what, std::string_view key,
                                         double& out) {
    return optional(object, what, key, out, number_of);
}

std::expected<std::string, Error> as_string(const Json& value, std::string_view what) {
    if (!value.is_string()) return std::unexpected(Error{concat(what, " must be a string")});
    return value.get<std::string>();
}

std::expected<std::int64_t, Error> as_int64(const Json& value, std::string_view what) {
    auto i = int_of(value);
    if (!i) return std::unexpected(Error{concat(what, " ", i.error())});
    return *i;
}

}  // namespace kelvarin::base
