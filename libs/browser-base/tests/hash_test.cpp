/*
 * Checks the FNV-1a and SHA-256 functions and the hex output against known values. The SHA-256
 * tests also feed one message in pieces of several sizes and reuse a hasher after finish(), since
 * both must give the same digest as a single call.
 */
#include "kelvarin/base/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin::base {
namespace {

TEST(Fnv1a64, KnownVectorsAndZeroPaddedHex) {
  struct Case {
    std::string input;
    std::uint64_t hash;
    const char* hex;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL, "cbf29ce484222325"},
      {"a", 0xaf63dc4c8601ec8cULL, "af63dc4c8601ec8c"},
      {"foobar", 0x85944171f73967e8ULL, "85944171f73967e8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fnv1a64(c.input), c.hash) << c.input;
    EXPECT_EQ(fnv1a64_hex(c.input), c.hex);
  }
  // Bytes are taken unsigned: a high byte must not sign-extend into the hash.
  EXPECT_NE(fnv1a64("\xff"), fnv1a64("\x7f"));
  // One FNV-1a step by hand: XOR the byte into the start value, then multiply by the prime,
  // wrapping at 64 bits. A sign-extended 0xff would flip the upper bits as well and give another
  // result.
  EXPECT_EQ(fnv1a64("\xff"), (0xcbf29ce484222325ULL ^ 0xffULL) * 0x100000001b3ULL);
}

TEST(Fnv1a64Hex, KeepsLeadingZeros) {
  // Search a short input whose hash has a leading zero nibble.
  for (int i = 0; i < 10000; ++i) {
    std::string input = std::to_string(i);
    // The top four bits are the first hex digit, so zero here means that the text must start with
    // '0'. Printing without padding would give fewer than 16 digits.
    if ((fnv1a64(input) >> 60) == 0) {
      std::string hex = fnv1a64_hex(input);
      ASSERT_EQ(hex.size(), 16u);
      EXPECT_EQ(hex[0], '0');
      EXPECT_EQ(std::stoull(hex, nullptr, 16), fnv1a64(input));
      return;
    }
  }
  FAIL() << "no input with a leading zero found";
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(to_hex(sha256(std::string_view(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  // The byte span and the text overload must agree on the same three bytes.
  EXPECT_EQ(sha256(std::span<const std::uint8_t>(bytes)), sha256(std::string_view("abc")));
}

TEST(Sha256, IncrementalMatchesOneShotAcrossChunkSizes) {
  const std::string million(1000000, 'a');
  const char* expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  ASSERT_EQ(to_hex(sha256(million)), expected);
  // SHA-256 works on 64-byte blocks, so 63, 64 and 65 end just before, on and just after a block
  // boundary. With 63 the last piece is a single byte, as 15873 * 63 = 999999.
  for (std::size_t chunk : {1u, 63u, 64u, 65u, 4096u, 1000000u}) {
    Sha256 hasher;
    for (std::size_t pos = 0; pos < million.size(); pos += chunk) {
      hasher.update(std::string_view(million).substr(pos, chunk));
    }
    EXPECT_EQ(to_hex(hasher.finish()), expected) << "chunk " << chunk;
  }
}

TEST(Sha256, FinishedHasherStartsAFreshMessage) {
  Sha256 hasher;
  hasher.update(std::string_view("first"));
  // The digest is dropped on purpose; what counts is that nothing of "first" remains in the next
  // one.
  hasher.finish();
  hasher.update(std::string_view("abc"));
  EXPECT_EQ(hasher.finish(), sha256(std::string_view("abc")));
}

TEST(ToHex, LowerCaseTwoDigitsPerByte) {
  // 0x00 and 0x0f need a padding zero, and 0xa0 and 0xff show the letter case.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex(std::span<const std::uint8_t>()), "");
}

}  // namespace
}  // namespace kelvarin::base
