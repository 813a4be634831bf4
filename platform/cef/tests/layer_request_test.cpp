// The back end's request object as the engine's handlers use it on every
// request: its address handed out as a user-free string, headers set.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "chromium_objects.h"
#include "text.h"

namespace kelvarin::cef::chromium {
namespace {

std::u16string take(cef_string_userfree_t s) {
  std::u16string out(s && s->str ? s->str : u"", s ? s->length : 0);
  cef_string_userfree_utf16_free(s);
  return out;
}

cef_string_t str(const std::u16string& text) { return borrow(text); }

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(LayerUserFree, HoldsTheTextAndMayBeWrittenOverLikeAnyString) {
  EXPECT_EQ(take(make_userfree("https://a.example/x?y=1")), u"https://a.example/x?y=1");
  EXPECT_EQ(take(make_userfree("https://b\xc3\xa4.example/\xe2\x82\xac")), u"https://b\u00e4.example/\u20ac");
  EXPECT_EQ(take(make_userfree("bad \xff text")), u"");  // invalid UTF-8 gives nothing, as before
  EXPECT_EQ(take(make_userfree(std::u16string_view(u"wide \u20ac"))), u"wide \u20ac");
  EXPECT_EQ(take(make_userfree("")), u"");

  // A handler may set a string it was given to another text, or to a
  // stretch of its own text, and then free it.
  cef_string_userfree_t s = make_userfree("https://c.example/long/path");
  ASSERT_EQ(cef_string_utf16_set(s->str + 8, 9, s, 1), 1);
  EXPECT_EQ(std::u16string(s->str, s->length), u"c.example");
  std::u16string other = u"replaced";
  ASSERT_EQ(cef_string_utf16_set(other.data(), other.size(), s, 1), 1);
  EXPECT_EQ(take(s), u"replaced");
}

TEST(LayerRequest, HandsOutItsAddressAndSetsHeadersByNameInAnyCase) {
  auto* request = new CRequest("https://a.example/p\xc3\xa4th?q",
                               Headers{{"Referer", "https://page.example/"}, {"sec-gpc", "0"}, {"Accept", "*/*"}});
  cef_request_t* r = request->get();
  EXPECT_EQ(take(r->get_url(r)), u"https://a.example/p\u00e4th?q");
  EXPECT_EQ(take(r->get_url(r)), u"https://a.example/p\u00e4th?q");  // asked again: the same
  EXPECT_FALSE(request->changed);

  const std::u16string gpc = u"Sec-GPC", dnt = u"DNT", one = u"1", referer = u"REFERER", empty, other = u"x";
  cef_string_t n = str(gpc), v = str(one);
  r->set_header_by_name(r, &n, &v, 1);  // replaces "sec-gpc" where it stood
  n = str(dnt);
  r->set_header_by_name(r, &n, &v, 1);  // a new one goes last
  n = str(referer), v = str(other);
  r->set_header_by_name(r, &n, &v, 0);  // no overwrite: the old value stays
  EXPECT_EQ(request->headers,
            (Headers{{"Referer", "https://page.example/"}, {"Sec-GPC", "1"}, {"Accept", "*/*"}, {"DNT", "1"}}));
  EXPECT_TRUE(request->changed);
  EXPECT_EQ(take(r->get_header_by_name(r, &n)), u"https://page.example/");

  // A name or value outside ASCII is kept as UTF-8, not cut to bytes.
  const std::u16string wide = u"caf\u00e9";
  n = str(wide), v = str(wide);
  r->set_header_by_name(r, &n, &v, 1);
  EXPECT_EQ(request->header("caf\xc3\xa9"), "caf\xc3\xa9");
  n = str(gpc), v = str(wide);
  r->set_header_by_name(r, &n, &v, 1);
  EXPECT_EQ(request->header("sec-gpc"), "caf\xc3\xa9");
  v = str(one);
  r->set_header_by_name(r, &n, &v, 1);
  n = str(wide), v = str(empty);
  r->set_header_by_name(r, &n, &v, 1);

  n = str(referer);
  r->set_header_by_name(r, &n, &v, 1);  // an empty value removes it
  EXPECT_EQ(request->header("referer"), "");
  EXPECT_EQ(request->headers.size(), 3u);

  // While a handler may only read it, nothing changes.
  request->read_only = true;
  n = str(gpc), v = str(other);
  r->set_header_by_name(r, &n, &v, 1);
  EXPECT_EQ(request->header("SEC-GPC"), "1");
  request->release();
}

}  // namespace
}  // namespace kelvarin::cef::chromium
