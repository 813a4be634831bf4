#include "kelvarin/search/viewer_address.h"

#include <gtest/gtest.h>

namespace kelvarin::search {
namespace {

std::string after_prefix(const std::string& address) { return address.substr(std::string("kelvarin://").size()); }

TEST(ViewerAddress, RoundTrip) {
  const char* sources[] = {
      "https://example.com/docs/report.pdf",
      "https://example.com/a b.pdf?x=1&y=2#page=3",
      "http://[2001:db8::1]:8080/v.mp4",
      "file:///home/user/My%20Files/a.pdf",
      "file:///C:/Users/me/film.mkv",
      // Characters the form encoding itself uses must survive the trip.
      "https://example.com/a+b%2Fc.pdf?x=%25&y=1=2",
      "https://b\xC3\xBC"
      "cher.example/\xE2\x82\xAC.pdf",
  };
  for (const char* source : sources) {
    for (const char* viewer : {"pdf", "player"}) {
      std::string address = viewer_address(viewer, source);
      EXPECT_TRUE(address.starts_with(std::string("kelvarin://") + viewer + "?src=")) << address;
      auto unwrapped = unwrap_viewer_address(after_prefix(address));
      ASSERT_TRUE(unwrapped.has_value()) << address;
      EXPECT_EQ(unwrapped->viewer, viewer);
      EXPECT_EQ(unwrapped->source, source);
    }
  }
  EXPECT_EQ(viewer_address("pdf", "https://e.com/a b"), "kelvarin://pdf?src=https%3A%2F%2Fe.com%2Fa+b");
}

TEST(ViewerAddress, Refusals) {
  const std::string ok = "https%3A%2F%2Fexample.com%2Fa.pdf";
  const std::string refused[] = {
      "PDF?src=" + ok,
      "Player?src=" + ok,
      "video?src=" + ok,
      "pdf/?src=" + ok,
      "pdf?x=1&src=" + ok,
      "pdf",
      "pdf?src=",
      "pdf?src=https%3A%2F%2Fu%3Ap%40example.com%2F",  // credentials
      "pdf?src=https%3A%2F%2Fuser%40example.com%2F",   // user name
      "pdf?src=file%3A%2F%2Fserver%2Fshare%2Fa.pdf",   // file on a network host
      "pdf?src=javascript%3Aalert(1)",
      "pdf?src=ftp%3A%2F%2Fexample.com%2Fa.pdf",
      "pdf?src=data%3Aapplication%2Fpdf%2C1",
      "pdf?src=not+an+address",
      "player?src=https%3A%2F%2F%5B%3A%3A1",  // does not parse
  };
  for (const std::string& text : refused) EXPECT_FALSE(unwrap_viewer_address(text).has_value()) << text;
}

TEST(ViewerAddress, QueryDecodingRules) {
  // A second src pair is ignored; an unencoded "&" ends the source.
  auto a = unwrap_viewer_address("pdf?src=https%3A%2F%2Fa.example%2F1.pdf&src=https%3A%2F%2Fb.example%2F");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->source, "https://a.example/1.pdf");
  // An unencoded "#" cuts the value.
  auto b = unwrap_viewer_address("player?src=https://a.example/v.mp4#t=10");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->source, "https://a.example/v.mp4");
  // Invalid UTF-8 in the source is replaced, and the result still has to parse.
  auto c = unwrap_viewer_address("pdf?src=https%3A%2F%2Fa.example%2F%FF.pdf");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->source, "https://a.example/\xEF\xBF\xBD.pdf");
}

TEST(ViewerAddress, TheSchemeIsReadAsTheUrlParserReadsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"pdf?src=HTTP%3A%2F%2FExample.com%2FA.pdf", "http://Example.com/A.pdf"},
      {"player?src=HtTpS%3A%2F%2Fexample.com%2Fv.mp4", "https://example.com/v.mp4"},
      {"pdf?src=FILE%3A%2F%2F%2Ftmp%2Fa.pdf", "file:///tmp/a.pdf"},
      // Blanks around the address are the parser's to drop, not part of the scheme.
      {"pdf?src=+HTTP%3A%2F%2Fexample.com%2Fa.pdf", "http://example.com/a.pdf"},
  };
  for (auto [text, source] : cases) {
    auto unwrapped = unwrap_viewer_address(text);
    ASSERT_TRUE(unwrapped.has_value()) << text;
    EXPECT_EQ(unwrapped->source, source);
  }
}

TEST(ViewerAddress, SourceLengthLimit) {
  // Encoded source of exactly 4000 bytes is accepted, 4001 refused.
  const std::string head = "https%3A%2F%2Fexample.com%2F";
  std::string value = head + std::string(4000 - head.size(), 'a');
  ASSERT_EQ(value.size(), 4000u);
  EXPECT_TRUE(unwrap_viewer_address("pdf?src=" + value).has_value());
  EXPECT_FALSE(unwrap_viewer_address("pdf?src=" + value + "a").has_value());
}

}  // namespace
}  // namespace kelvarin::search
