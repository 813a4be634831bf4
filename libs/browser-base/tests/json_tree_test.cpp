/*
 * Reads JSON text into a tree of JsonNode values and checks what the nodes keep: their kind, their
 * value and the order of members in the text. The second test covers repeated keys, which are
 * refused unless the limits ask to keep them.
 */
#include "kelvarin/base/json_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::base {
namespace {

using Kind = JsonNode::Kind;

TEST(JsonTree, KeepsWhatTheTextSays) {
  auto tree = read_json_tree(R"({"b":-0,"a":0,"f":7.038531e-26,"s":"x\u00e9","l":[true,null]})");
  ASSERT_TRUE(tree) << tree.error().message;
  ASSERT_EQ(tree->kind, Kind::Object);
  ASSERT_EQ(tree->members.size(), 5u);
  EXPECT_EQ(tree->members[0].first, "b");  // text order, not sorted
  // The minus sign decides the kind: -0 is Signed and 0 is Unsigned, so the two zeros stay
  // distinct.
  EXPECT_EQ(tree->members[0].second.kind, Kind::Signed);
  EXPECT_EQ(tree->members[1].second.kind, Kind::Unsigned);
  const JsonNode& f = tree->members[2].second;
  EXPECT_EQ(f.kind, Kind::Float);
  EXPECT_EQ(f.number_text, "7.038531e-26");  // the digits, for a reader that rounds once
  EXPECT_EQ(tree->members[3].second.text, "x\xc3\xa9");
  ASSERT_EQ(tree->members[4].second.items.size(), 2u);
  EXPECT_EQ(tree->members[4].second.items[1].kind, Kind::Null);
}

TEST(JsonTree, RepeatedKeysOnlyWhenKept) {
  struct Case {
    const char* text;
    JsonLimits limits;
    bool read;
  };
  const JsonLimits keep_keys{.keep_repeated_keys = true};
  const Case cases[] = {
      {R"({"k":1,"k":2})", {}, false},    {R"({"k":1,"k":2})", keep_keys, true}, {R"({"o":{"k":1,"k":2}})", {}, false},
      {R"([{"k":1},{"k":2}])", {}, true}, {R"({"k":{"k":1}})", {}, true},        {"[1e400]", keep_keys, false},
      {"[-1e400]", keep_keys, false},
  };
  // keep_keys relaxes the rule on repeated keys alone; 1e400 is still refused under it.
  for (const Case& c : cases) EXPECT_EQ(read_json_tree(c.text, c.limits).has_value(), c.read) << c.text;

  auto kept = read_json_tree(R"({"k":1,"o":{},"k":2})", keep_keys);
  ASSERT_TRUE(kept);
  // Both k members stay, on either side of o, so a caller looking up a key must choose between
  // them.
  ASSERT_EQ(kept->members.size(), 3u);
  EXPECT_EQ(kept->members[2].first, "k");
  EXPECT_EQ(kept->members[2].second.unsigned_value, 2u);
}

}  // namespace
}  // namespace kelvarin::base
