/*
 * Checks the text helpers against fixed byte strings: UTF-8 validity and repair, conversion to and
 * from UTF-16, code point iteration, and case, character classes and trimming for ASCII and
 * Unicode. Bad input is treated in three ways: the converters refuse it, sanitize_utf8 and
 * next_code_point give U+FFFD for it, and the trimming functions keep its bytes. The tests share
 * no state.
 */
#include "kelvarin/base/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvarin::base {
namespace {

TEST(Utf8, ValidityFollowsUnicodeWellFormedness) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},        // U+00E9
      {"\xE0\xA4\x95", true},       // U+0915 DEVANAGARI KA
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xEF\xBF\xBD", true},       // U+FFFD itself
      {"\x80", false},              // lone continuation
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // invalid lead
      {"\xC3", false},              // truncated at end
      {"\xE0\xA4", false},          // truncated at end
      {"\xC3(", false},             // continuation missing
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    // The check and the converter must agree on each input, so that text accepted by one is not
    // refused by the other.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8_to_utf16(c.bytes).has_value(), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, RoundTripsThroughUtf16IncludingSurrogatePairs) {
  const std::string text = "a\xC3\xA9\xE0\xA4\x95\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  auto utf16 = utf8_to_utf16(text);
  ASSERT_TRUE(utf16);
  // U+1F600 lies above FFFF and needs a pair: less 10000 it is F600, whose upper ten bits 3D give
  // D83D and whose lower ten bits 200 give DE00. DBFF DFFF is the highest pair, for U+10FFFF.
  EXPECT_EQ(*utf16, (std::u16string{u'a', 0x00E9, 0x0915, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));
  EXPECT_EQ(utf16_to_utf8(*utf16).value(), text);
}

TEST(Utf16, UnpairedSurrogatesAreRefused) {
  // A high surrogate at the end, a low one with no high one before it, a high one followed by a
  // letter, and a pair in the wrong order.
  const std::u16string bad[] = {
      {char16_t(0xD800)},
      {u'a', char16_t(0xDC00)},
      {char16_t(0xD83D), u'x'},
      {char16_t(0xDE00), char16_t(0xD83D)},
  };
  for (const auto& text : bad) EXPECT_FALSE(utf16_to_utf8(text)) << text.size();
}

TEST(Utf8, SanitizeReplacesEachMaximalBadSequenceOnce) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // F0 9F 98 begins a valid four-byte form, so its three bytes become one U+FFFD. ED followed by
  // A0 begins nothing valid, so ED A0 80 becomes three. The b stands in a literal of its own
  // because \x98b would be read as a single hex escape.
  const Case cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"a\xF0\x9F\x98"
       "b",
       "a" + r + "b"},              // truncated four-byte form: one replacement
      {"\xC0\x80", r + r},          // invalid lead, then a lone continuation
      {"\xED\xA0\x80", r + r + r},  // surrogates are not a prefix of anything valid
      {"\xE0\xA4", r},
      {"x\xFFy", "x" + r + "y"},
  };
  for (const Case& c : cases) {
    std::string out = sanitize_utf8(c.in);
    EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

TEST(CodePoints, IterationAndAppending) {
  const std::string text =
      "a\xC3\xA9\xF0\x9F\x98\x80\xFF"
      "z";
  std::vector<char32_t> seen;
  // next_code_point moves pos forward itself, so the loop has no step of its own. It must advance
  // past the bad byte FF too, or the loop would not end.
  for (std::size_t pos = 0; pos < text.size();) seen.push_back(next_code_point(text, pos));
  EXPECT_EQ(seen, (std::vector<char32_t>{U'a', 0xE9, 0x1F600, 0xFFFD, U'z'}));

  std::string out;
  for (char32_t cp : seen) append_utf8(out, cp);
  // FF does not come back: it was read as U+FFFD and is written as EF BF BD. The round trip is
  // exact for valid text alone.
  EXPECT_EQ(out, "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDz");

  // Values that are not scalar values come out as U+FFFD, never as bad bytes.
  std::string bad;
  append_utf8(bad, 0xD800);
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Ascii, CaseMappingLeavesNonAsciiBytesAlone) {
  // The bytes C3 84 are Ä. They stay as they are, and do not become C3 A4, the lower-case ä.
  EXPECT_EQ(ascii_lowercase("HTTP://Ex\xC3\x84mple.COM"), "http://ex\xC3\x84mple.com");
  EXPECT_EQ(ascii_uppercase("content-type \xC3\xA4"), "CONTENT-TYPE \xC3\xA4");
  // '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, so a range check that is off by one
  // would change them.
  EXPECT_EQ(ascii_lower('@'), '@');
  EXPECT_EQ(ascii_lower('['), '[');
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ outside ASCII
  EXPECT_TRUE(ascii_istarts_with("HTTPS://x", "https:"));
  // A prefix longer than the text gives false instead of comparing beyond its end; "g" with ".jpg"
  // below is the same case for a suffix.
  EXPECT_FALSE(ascii_istarts_with("ht", "http"));
  EXPECT_TRUE(ascii_iends_with("photo.JPG", ".jpg"));
  EXPECT_FALSE(ascii_iends_with("g", ".jpg"));
}

TEST(Ascii, CharacterClassesAndTrim) {
  // g and G come just after the hex letters, and \v is included because C's isspace accepts it.
  const std::string all = "aZ09fF gG\t\n\f\r\v-";
  std::string alpha, digit, hex, space;
  for (char c : all) {
    if (is_ascii_alpha(c)) alpha += c;
    if (is_ascii_digit(c)) digit += c;
    if (is_ascii_hex_digit(c)) hex += c;
    if (is_ascii_whitespace(c)) space += c;
    EXPECT_EQ(is_ascii_alnum(c), is_ascii_alpha(c) || is_ascii_digit(c));
  }
  EXPECT_EQ(alpha, "aZfFgG");
  EXPECT_EQ(digit, "09");
  EXPECT_EQ(hex, "a09fF");
  EXPECT_EQ(space, " \t\n\f\r");  // vertical tab is not whitespace here
  // C3 is a letter in Latin-1, and a negative value where char is signed; neither may make it a
  // letter here.
  EXPECT_FALSE(is_ascii_alpha('\xC3'));
  EXPECT_EQ(trim_ascii_whitespace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_ascii_whitespace(" \t\n"), "");
  // The vertical tab stays, whereas trim_unicode_whitespace below removes it.
  EXPECT_EQ(trim_ascii_whitespace("\vx\v"), "\vx\v");
}

TEST(Unicode, FoldingAndLowerCase) {
  // Folding can change the length, as one ß becomes two letters. The literal is split because
  // \x9Fe would be read as a single hex escape.
  EXPECT_EQ(unicode_fold_case("Stra\xC3\x9F"
                              "e"),
            "strasse");                                                                  // ß folds to ss
  EXPECT_EQ(unicode_fold_case("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x83");  // ΣΑΣ -> σασ
  // Lowercasing looks at the place in the word: the last sigma becomes U+03C2 and the first
  // U+03C3. Folding gives U+03C3 for both, so the two forms compare equal.
  EXPECT_EQ(unicode_lowercase("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // final sigma
  EXPECT_EQ(unicode_lowercase("Stra\xC3\x9F"
                              "E"),
            "stra\xC3\x9F"
            "e");
  EXPECT_EQ(unicode_fold_case("\xE0\xA4\x95"), "\xE0\xA4\x95");  // no case: unchanged
  EXPECT_EQ(unicode_fold_case("\xC4\xB0"), "i\xCC\x87");         // İ, not Turkish-specific
  EXPECT_EQ(unicode_fold_case(""), "");
}

TEST(Unicode, CharacterClasses) {
  struct Case {
    char32_t cp;
    bool letter, digit, space;
  };
  // 0915 and 4E2D are letters without case, so the letter test cannot rest on having upper and
  // lower forms. 0663 and 0967 are decimal digits outside ASCII.
  const Case cases[] = {
      {U'a', true, false, false},   {0x00E9, true, false, false}, {0x0915, true, false, false},
      {0x4E2D, true, false, false}, {U'7', false, true, false},   {0x0663, false, true, false},
      {0x0967, false, true, false}, {U' ', false, false, true},   {0x00A0, false, false, true},
      {0x3000, false, false, true}, {U'!', false, false, false},  {0x1F600, false, false, false},
  };
  for (const Case& c : cases) {
    // The cast is needed because C++20 removed the output of char32_t to narrow streams; as an
    // unsigned number it prints in hex.
    EXPECT_EQ(is_unicode_letter(c.cp), c.letter) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_unicode_digit(c.cp), c.digit) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(is_unicode_whitespace(c.cp), c.space) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(Unicode, WhiteSpaceTrimming) {
  struct Case {
    std::string_view text, both, leading;
  };
  // Trimming at the end has to find where the last character begins. In the row with three 80
  // bytes before C2 A0, the no-break space goes and the stray continuation bytes stay.
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {" \t\n\v\f\r a b \r\n", "a b", "a b \r\n"},
      {"\xC2\xA0x\xC2\xA0", "x", "x\xC2\xA0"},                           // U+00A0
      {"\xE3\x80\x80 a b \xE2\x80\x83\n", "a b", "a b \xE2\x80\x83\n"},  // U+3000, U+2003
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x", "x\xE2\x80\xA9"},               // U+2028, U+2029
      {"\xC2\x85\xE1\x9A\x80x\xE2\x80\xAF\xE2\x81\x9F", "x", "x\xE2\x80\xAF\xE2\x81\x9F"},
      {" \xC2\xA0", "", ""},
      {"\xE3\x80\x80\t\xC2\xA0 ", "", ""},
      // Not White_Space: zero-width space, the byte-order mark, U+001F.
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
      {"\x1Fx\x1F", "\x1Fx\x1F", "\x1Fx\x1F"},
      // Bytes that are not UTF-8 stay, even next to white space.
      {" \xFF ", "\xFF", "\xFF "},
      {" \xA0 ", "\xA0", "\xA0 "},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // overlong space
      {"x \xE3\x80", "x \xE3\x80", "x \xE3\x80"},                       // cut U+3000
      {"x\x80\x80\x80\xC2\xA0", "x\x80\x80\x80", "x\x80\x80\x80\xC2\xA0"},
      {"\xE2\x80\xA8\xF0\x9F\x98\x80\xE2\x80\xA8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xE2\x80\xA8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.both) << testing::PrintToString(c.text);
    EXPECT_EQ(trim_leading_unicode_whitespace(c.text), c.leading) << testing::PrintToString(c.text);
  }
  // The ASCII shortcut agrees with ICU on every byte.
  for (int b = 0; b < 0x80; ++b) {
    // A one-byte text trims to nothing exactly when that byte is white space, so the trim can be
    // compared with the class test byte by byte.
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(trim_unicode_whitespace(one).empty(), is_unicode_whitespace(static_cast<char32_t>(b))) << b;
  }
}

}  // namespace
}  // namespace kelvarin::base
