/*
 * Pins the text form of a saved session by writing Session values to JSON and reading JSON texts
 * back. Written text is compared character for character; reading is tested with accepted forms
 * and with refused texts. Reading judges only shape, types and number ranges: version 2, a tab id
 * of 0 and an active id without a tab pass here, and it is the opening of a profile that turns
 * them down.
 */
#include "kelvarin/core/session.h"

#include <gtest/gtest.h>

namespace kelvarin::core {
namespace {

TEST(SessionWriting, CompactTextWithNullGroup) {
  Session s{1,
            {Tab{3, "A \"quoted\" title", "https://a.test/", true, std::nullopt},
             Tab{7, "", "kelvarin://home", false, "Work"}},
            7};
  EXPECT_EQ(
      *session_to_json(s),
      R"({"version":1,"tabs":[{"id":3,"title":"A \"quoted\" title","address":"https://a.test/","pinned":true,"group":null},)"
      R"({"id":7,"title":"","address":"kelvarin://home","pinned":false,"group":"Work"}],"active":7})");
  EXPECT_EQ(*session_to_json(Session{1, {}, 0}), R"({"version":1,"tabs":[],"active":0})");
  // The byte 0xc0 never occurs in UTF-8, so writing gives no text at all instead of a changed
  // title.
  EXPECT_FALSE(session_to_json(Session{1, {Tab{1, "\xc0", "x", false, {}}}, 1}));
}

TEST(SessionReading, RoundTrip) {
  // The first id is the largest 64-bit value. Passing through a double would round it to 2^64, so
  // it also shows that ids are read as integers.
  Session s{1, {Tab{18446744073709551615ull, "Ünï", "https://x.test/?q=1", false, "g"}, Tab{1, "t", "a", true, {}}}, 1};
  auto back = parse_session(*session_to_json(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(SessionReading, AcceptedForms) {
  const Tab plain{5, "t", "a", false, std::nullopt};
  struct Case {
    const char* text;
    Session expected;
  };
  // Keys may come in any order, and a missing group equals null. Records may also be arrays in
  // field order, so [1,[],5] means version 1, no tabs, active 5. The last case holds the largest
  // 32-bit version and 64-bit id.
  const Case cases[] = {
      {R"({"active":5,"tabs":[{"id":5,"title":"t","address":"a","pinned":false}],"version":1})", {1, {plain}, 5}},
      {R"({"version":1,"tabs":[{"id":5,"title":"t","address":"a","pinned":false,"group":null}],"active":5})",
       {1, {plain}, 5}},
      {R"( [1,[],5] )", {1, {}, 5}},
      {R"({"version":1,"tabs":[[5,"t","a",false,null]],"active":5})", {1, {plain}, 5}},
      {R"({"version":2,"tabs":[{"id":0,"title":"","address":"","pinned":true}],"active":99})",
       {2, {Tab{0, "", "", true, {}}}, 99}},
      {R"({"version":4294967295,"tabs":[],"active":18446744073709551615})", {4294967295u, {}, 18446744073709551615ull}},
  };
  for (const Case& c : cases) {
    auto s = parse_session(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().message;
    EXPECT_EQ(*s, c.expected) << c.text;
  }
}

TEST(SessionReading, RefusedTexts) {
  // 4294967296 and 18446744073709551616 are one above those limits. A number written as 1.0 or -0
  // is refused even though its value would fit. A tab given as an object may omit its group, but
  // one given as an array needs exactly five entries.
  const char* cases[] = {
      "",
      "null",
      R"({"version":1,"tabs":[]})",
      R"({"version":1,"tabs":[],"active":1,"extra":0})",
      R"({"version":1,"version":1,"tabs":[],"active":1})",
      R"({"version":1,"tabs":[],"active":1} x)",
      R"({"version":4294967296,"tabs":[],"active":1})",
      R"({"version":-1,"tabs":[],"active":1})",
      R"({"version":1.0,"tabs":[],"active":1})",
      R"({"version":"1","tabs":[],"active":1})",
      R"({"version":1,"tabs":{},"active":1})",
      R"({"version":1,"tabs":[],"active":-0})",
      R"({"version":1,"tabs":[],"active":18446744073709551616})",
      R"([1,[]])",
      R"([1,[],5,6])",
      R"({"version":1,"tabs":[{"id":1,"title":"t","address":"a"}],"active":1})",
      R"({"version":1,"tabs":[{"id":1.0,"title":"t","address":"a","pinned":false}],"active":1})",
      R"({"version":1,"tabs":[{"id":-1,"title":"t","address":"a","pinned":false}],"active":1})",
      R"({"version":1,"tabs":[{"id":1,"title":"t","address":"a","pinned":false,"url":"x"}],"active":1})",
      R"({"version":1,"tabs":[{"id":1,"title":"t","title":"u","address":"a","pinned":false}],"active":1})",
      R"({"version":1,"tabs":[{"id":1,"title":null,"address":"a","pinned":false}],"active":1})",
      R"({"version":1,"tabs":[{"id":1,"title":"t","address":"a","pinned":0}],"active":1})",
      R"({"version":1,"tabs":[{"id":1,"title":"t","address":"a","pinned":false,"group":3}],"active":1})",
      R"({"version":1,"tabs":[[1,"t","a",false]],"active":1})",
      R"({"version":1,"tabs":[[1,"t","a",false,null,0]],"active":1})",
      R"({"version":1,"tabs":[7],"active":1})",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_session(text)) << text;
}

}  // namespace
}  // namespace kelvarin::core
