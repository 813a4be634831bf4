/*
 * Pins down how JSON text is read, written and taken apart into typed values. parse_json_strict
 * turns text into a Json document or an error with a message, within limits on depth and bytes,
 * and write_json_compact turns a document back into text. The getters, read_optional and the
 * require_ and as_ checks work on values already parsed and take a label such as "settings" that
 * opens their messages. The record tests compare most of those messages word for word, so a change
 * of wording shows up here, while parser messages are matched by a part. The tests share no state.
 */
#include "kelvarin/base/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kelvarin::base {
namespace {

// Gives depth opening brackets followed by as many closing ones: nested_arrays(2) is "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonStrict, ReadsAndWritesBackInMemberOrder) {
  const std::string text = R"({"z":1,"a":[true,null,"x\u00e9"],"m":{"d":1.5,"b":-3},"u":18446744073709551615})";
  auto doc = parse_json_strict(text);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(write_json_compact(*doc), R"({"z":1,"a":[true,null,"xé"],"m":{"d":1.5,"b":-3},"u":18446744073709551615})");
  EXPECT_EQ((*doc)["m"]["b"].get<int>(), -3);

  // Whitespace is allowed around values, and nothing is lost from siblings.
  auto spaced = parse_json_strict(" [ {\"a\":1} , {\"a\":1} ]\n");
  ASSERT_TRUE(spaced) << spaced.error().message;
  EXPECT_EQ(write_json_compact(*spaced), R"([{"a":1},{"a":1}])");
}

TEST(JsonStrict, RefusesBadTextWithAClearReason) {
  struct Case {
    std::string text;
    std::string reason;  // part of the message
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate key \"a\""},
      {R"({"o":{"x":1,"y":2,"x":3}})", "duplicate key \"x\""},
      {R"([{"k":1},{"k":2,"k":3}])", "duplicate key \"k\""},
      {"", "Invalid JSON"},
      {"{\"a\":1", "Invalid JSON"},
      {"{\"a\":1} x", "Invalid JSON"},
      {"[1,]", "Invalid JSON"},
      {"{'a':1}", "Invalid JSON"},
      {"[NaN]", "Invalid JSON"},
      {"[Infinity]", "Invalid JSON"},
      {"[1e400]", "Invalid JSON"},
      {"[\"\\ud800\"]", "Invalid JSON"},
      {"[\"\xC3\"]", "UTF-8"},
      {"[\"\xED\xA0\x80\"]", "UTF-8"},
      {"[1] // comment", "Invalid JSON"},
      {"[\"tab\there\"]", "Invalid JSON"},
  };
  for (const Case& c : cases) {
    auto doc = parse_json_strict(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_NE(doc.error().message.find(c.reason), std::string::npos) << c.text << " -> " << doc.error().message;
  }
}

TEST(JsonStrict, NestingLimitCountsArraysAndObjects) {
  // The default limit of 128 is exclusive: 127 levels pass, 128 are refused, and the message names
  // the limit.
  EXPECT_TRUE(parse_json_strict(nested_arrays(127)));
  auto deep = parse_json_strict(nested_arrays(128));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("128"), std::string::npos);
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse_json_strict(nested_arrays(100000)));

  // The same edge with a small limit. An array in an object makes two levels and passes; an empty
  // object inside it makes the third and fails. Counting just arrays or just objects would let the
  // refused texts through.
  JsonLimits three{.max_depth = 3};
  EXPECT_TRUE(parse_json_strict(R"({"a":[1]})", three));
  EXPECT_FALSE(parse_json_strict(R"({"a":[{}]})", three));
  EXPECT_FALSE(parse_json_strict(R"([{"a":{}}])", three));
}

TEST(JsonStrict, ByteLimit) {
  const std::string text = R"({"a":"0123"})";  // 12 bytes
  // Unlike the depth limit, this one is inclusive: 12 bytes pass under a limit of 12 and fail
  // under 11.
  EXPECT_TRUE(parse_json_strict(text, {.max_bytes = 12}));
  auto over = parse_json_strict(text, {.max_bytes = 11});
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message.find("11 bytes"), std::string::npos);
}

TEST(JsonCompact, EscapesControlsAndNeverThrowsOnBadUtf8) {
  Json value = Json::object();
  value["text"] = std::string("a\"b\\c\n\x01");
  value["bad"] = std::string("x\xFFy");
  EXPECT_EQ(write_json_compact(value), "{\"text\":\"a\\\"b\\\\c\\n\\u0001\",\"bad\":\"x\xEF\xBF\xBDy\"}");
  EXPECT_EQ(write_json_compact(Json(0.1)), "0.1");
  EXPECT_EQ(write_json_compact(Json::array()), "[]");
}

TEST(JsonCompact, RecordStringsComeOutAsDocumentsWriteThem) {
  // Stored records write their texts with append_json_string, documents
  // with write_json_compact; one text must give the same bytes in both.
  std::string every_ascii;
  // These 128 bytes take in NUL, the other control bytes, the quote, the backslash and DEL, where
  // two escaping routines could easily differ.
  for (int b = 0; b < 0x80; ++b) every_ascii.push_back(static_cast<char>(b));
  // The third text holds é, U+2028, an emoji and a slash, which some JSON writers escape and
  // others leave alone.
  for (const std::string& text : {std::string(), every_ascii, std::string("\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80/")}) {
    // Both strings start with a bracket to show that append_json_string adds to what is there
    // instead of replacing it.
    std::string out = "[", expected = "[";
    ASSERT_TRUE(append_json_string(out, text));
    expected.append(write_json_compact(Json(text)));
    EXPECT_EQ(out, expected);
  }
  std::string out = "[";
  // Here the two writers part: write_json_compact replaces a bad byte, but append_json_string
  // reports failure and must leave out as it was, without a stray quote or the valid "a".
  EXPECT_FALSE(append_json_string(out, "a\xff"));
  EXPECT_EQ(out, "[");
}

TEST(JsonRecord, GettersNameTheKeyAndTheKind) {
  auto doc = parse_json_strict(
      R"({"flag":true,"name":"n","count":7,"ratio":0.5,"whole":2.0,"big":18446744073709551615,"list":[1],"obj":{},"nil":null})");
  ASSERT_TRUE(doc);
  const Json& o = *doc;
  EXPECT_EQ(get_bool(o, "settings", "flag").value(), true);
  EXPECT_EQ(get_string(o, "settings", "name").value(), "n");
  EXPECT_EQ(get_int64(o, "settings", "count").value(), 7);
  EXPECT_EQ(get_number(o, "settings", "ratio").value(), 0.5);
  // An integer is accepted where a number is asked for, but not the reverse: get_int64 refuses 2.0
  // in the table below, although its value is whole.
  EXPECT_EQ(get_number(o, "settings", "count").value(), 7.0);
  EXPECT_EQ(get_array(o, "settings", "list").value()->size(), 1u);
  EXPECT_TRUE(get_object(o, "settings", "obj").value()->is_object());

  struct Case {
    std::expected<void, Error> result;
    const char* message;
  };
  // The getters return different expected types, so each result is reduced to success or its error
  // to fit one table.
  auto drop = [](auto r) -> std::expected<void, Error> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Case cases[] = {
      {drop(get_bool(o, "settings", "name")), "settings: key \"name\" must be a boolean"},
      {drop(get_bool(o, "settings", "nil")), "settings: key \"nil\" must be a boolean"},
      {drop(get_string(o, "settings", "count")), "settings: key \"count\" must be a string"},
      {drop(get_int64(o, "settings", "ratio")), "settings: key \"ratio\" must be an integer"},
      {drop(get_int64(o, "settings", "whole")), "settings: key \"whole\" must be an integer"},
      {drop(get_int64(o, "settings", "big")), "settings: key \"big\" must be an integer in range"},
      {drop(get_number(o, "settings", "name")), "settings: key \"name\" must be a number"},
      {drop(get_array(o, "settings", "obj")), "settings: key \"obj\" must be an array"},
      {drop(get_object(o, "settings", "list")), "settings: key \"list\" must be an object"},
      {drop(get_bool(o, "settings", "absent")), "settings: key \"absent\" is missing"},
      {drop(get_bool(Json::array(), "settings", "flag")), "settings must be an object"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.message;
    EXPECT_EQ(c.result.error().message, c.message);
  }

  // Infinity has no JSON spelling and the parser refuses 1e400, so the value is put in by hand. A
  // failed read must also leave d at its old value.
  Json infinite = Json::object();
  infinite["x"] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(get_number(infinite, "r", "x"));
  double d = 1.0;
  EXPECT_FALSE(read_optional(infinite, "r", "x", d));
  EXPECT_EQ(d, 1.0);
}

TEST(JsonRecord, OptionalMembersKeepDefaultsButRefuseWrongKinds) {
  auto doc = parse_json_strict(R"({"zoom":3,"title":"t","huge":4294967296,"nil":null})");
  ASSERT_TRUE(doc);
  // zoom, title and huge start with values other than those in the document, so a variable that
  // was written can be told from one left alone.
  int zoom = 1, missing = 42;
  std::string title = "default";
  bool dark = true;
  std::int64_t huge = 0;
  EXPECT_TRUE(read_optional(*doc, "r", "zoom", zoom));
  EXPECT_TRUE(read_optional(*doc, "r", "title", title));
  EXPECT_TRUE(read_optional(*doc, "r", "dark", dark));
  EXPECT_TRUE(read_optional(*doc, "r", "absent", missing));
  EXPECT_TRUE(read_optional(*doc, "r", "huge", huge));
  EXPECT_EQ(zoom, 3);
  EXPECT_EQ(title, "t");
  EXPECT_TRUE(dark);
  EXPECT_EQ(missing, 42);
  EXPECT_EQ(huge, 4294967296LL);

  // 4294967296 is 2^32. It fitted the 64-bit variable above but is too large for a 32-bit int,
  // where a plain cast would store 0; the read must fail and leave 5 in place.
  int small = 5;
  auto too_big = read_optional(*doc, "r", "huge", small);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message, "r: key \"huge\" must be an integer in range");
  EXPECT_EQ(small, 5);
  // A key that is present with null counts as the wrong kind and not as absent, so the default
  // does not quietly stand.
  EXPECT_FALSE(read_optional(*doc, "r", "nil", title));
  EXPECT_FALSE(read_optional(*doc, "r", "title", dark));
}

TEST(JsonRecord, ShapeChecks) {
  auto doc = parse_json_strict(R"({"id":"a","enabled":true})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(require_object(*doc, "extension"));
  EXPECT_TRUE(require_known_keys(*doc, "extension", {"id", "enabled"}));
  auto unknown = require_known_keys(*doc, "extension", {"id"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "extension: unknown key \"enabled\"");

  auto not_object = require_object(Json::array(), "settings");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().message, "settings must be an object, not an array");
  EXPECT_FALSE(require_array(*doc, "tabs"));
  EXPECT_TRUE(require_array(Json::array(), "tabs"));

  // The as_ functions take a value already in hand, so the label is the whole path, such as
  // tabs[0], and the message has no key part.
  EXPECT_EQ(as_string(Json("x"), "tabs[0]").value(), "x");
  EXPECT_EQ(as_string(Json(1), "tabs[0]").error().message, "tabs[0] must be a string");
  EXPECT_EQ(as_int64(Json(-9), "ids[1]").value(), -9);
  EXPECT_EQ(as_int64(Json(1.5), "ids[1]").error().message, "ids[1] must be an integer");
}

}  // namespace
}  // namespace kelvarin::base
