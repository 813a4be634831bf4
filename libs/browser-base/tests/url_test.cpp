// Focused URL behaviours beyond the shared WPT data: encoding sets, form
// encoding, host number forms, origins, setters and hostile input.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvarin/base/url.h"

namespace kelvarin::base {
namespace {

// Puts both outcomes in one string, so a test can compare an address or an exact error message
// with the same EXPECT_EQ. A refused input gives "failure: " and the message.
std::string href_of(std::string_view input) {
  auto url = parse_url(input);
  return url ? url->href() : "failure: " + url.error().message;
}

TEST(UrlFormEncodingTest, ParsesPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Empty pieces between ampersands are dropped, but "=x" is kept as a pair with an empty name.
  // The first equals sign splits, so "k=v=w" has the value "v=w". A plus becomes a space while %2B
  // becomes a plus, so the plus signs must be replaced before the escapes are decoded.
  const struct {
    std::string_view text;
    Pairs pairs;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"q=a+b%20c", {{"q", "a b c"}}},
      {"%2B=%2b", {{"+", "+"}}},
      {"&&a&=x&b=", {{"a", ""}, {"", "x"}, {"b", ""}}},
      {"k=v=w", {{"k", "v=w"}}},
      // Broken escapes stay literal.
      {"x=%zz%4&y=100%", {{"x", "%zz%4"}, {"y", "100%"}}},
      // Bytes that are not UTF-8 become U+FFFD, one per broken sequence.
      {"n=%FF%C3", {{"n", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"n=%E2%82", {{"n", "\xEF\xBF\xBD"}}},
      {"n=%C3%A9", {{"n", "\xC3\xA9"}}},
      {"", {}},
  };
  for (const auto& tc : cases) { EXPECT_EQ(form_urlencoded_parse(tc.text), tc.pairs) << tc.text; }
}

TEST(UrlFormEncodingTest, SerialisesOnlyUnreservedBytesAsIs) {
  // These are the bytes left alone; the tilde in the third check is not among them, although
  // percent encoding for other parts of an address leaves it.
  EXPECT_EQ(form_urlencode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_urlencode("a b+c&d=e"), "a+b%2Bc%26d%3De");
  EXPECT_EQ(form_urlencode("~!'()/?#%"), "%7E%21%27%28%29%2F%3F%23%25");
  // Encoding goes byte by byte, so FF comes out as %FF and is not replaced by U+FFFD; the
  // replacement happens in form_urlencoded_parse.
  EXPECT_EQ(form_urlencode("\xC3\xA9\xFF"), "%C3%A9%FF");
  // The pair with an empty name and value still writes its equals sign, giving "&=&", because an
  // empty piece would be dropped on reading.
  EXPECT_EQ(form_urlencoded_serialize({{"q", "x y"}, {"", ""}, {"a&b", "1=2"}}), "q=x+y&=&a%26b=1%3D2");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
}

TEST(UrlFormEncodingTest, RoundTripsThroughParse) {
  // Names and values hold the separators themselves, plus, percent and non-ASCII text, and one
  // name is empty. Each would be lost or split if writer and reader disagreed.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"name with space", "50% + more"}, {"\xE0\xA4\xB9\xE0\xA4\xBF", "&=?#"}, {"", "empty name"}};
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

TEST(UrlPercentTest, EachSetEncodesItsOwnBytes) {
  // The percent sign is encoded by Component and FormUrlencoded but left by the other sets, so
  // text that already holds escapes passes through those without being encoded twice. The
  // apostrophe tells SpecialQuery from Query, and the backtick tells Fragment from Query.
  const struct {
    PercentEncodeSet set;
    std::string_view expected;
  } cases[] = {
      {PercentEncodeSet::C0Control, "%00%1F !\"#$%&'()*+,/:;<=>?@[\\]^`{|}~%7F%C3%A9"},
      {PercentEncodeSet::Fragment, "%00%1F%20!%22#$%&'()*+,/:;%3C=%3E?@[\\]^%60{|}~%7F%C3%A9"},
      {PercentEncodeSet::Query, "%00%1F%20!%22%23$%&'()*+,/:;%3C=%3E?@[\\]^`{|}~%7F%C3%A9"},
      {PercentEncodeSet::SpecialQuery, "%00%1F%20!%22%23$%&%27()*+,/:;%3C=%3E?@[\\]^`{|}~%7F%C3%A9"},
      {PercentEncodeSet::Path, "%00%1F%20!%22%23$%&'()*+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~%7F%C3%A9"},
      {PercentEncodeSet::Userinfo,
       "%00%1F%20!%22%23$%&'()*+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%7F%C3%A9"},
      {PercentEncodeSet::Component,
       "%00%1F%20!%22%23%24%25%26'()*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~%7F%C3%A9"},
      {PercentEncodeSet::FormUrlencoded,
       "%00%1F%20%21%22%23%24%25%26%27%28%29*%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%7F%C3%A9"},
  };
  // The first piece is built with an explicit length, since a plain literal would end at its NUL.
  // One input serves all the sets, so the rows differ by the set alone.
  const std::string input = std::string("\0\x1F", 2) + " !\"#$%&'()*+,/:;<=>?@[\\]^`{|}~\x7F\xC3\xA9";
  for (const auto& tc : cases) { EXPECT_EQ(percent_encode(input, tc.set), tc.expected) << static_cast<int>(tc.set); }
  // The last argument writes a space as a plus; without it the same set gives %20, as in the
  // table.
  EXPECT_EQ(percent_encode("a b", PercentEncodeSet::FormUrlencoded, true), "a+b");
}

TEST(UrlPercentTest, DecodesOnlyWholeEscapes) {
  EXPECT_EQ(percent_decode("%41%62%2f%2F"), "Ab//");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  // The percent sign before "%41" starts no escape and stays, and reading goes on at the very next
  // byte, so the escape behind it is still decoded to A.
  EXPECT_EQ(percent_decode("%g1%%41"), "%g1%A");
  // A plus stays a plus here; turning it into a space belongs to form parsing.
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("%00%FF"), std::string("\0\xFF", 2));
}

TEST(UrlHostTest, Ipv4NumberForms) {
  const struct {
    std::string_view input;
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"127.0.0.1", 0x7F000001},
      {"0x7f.1", 0x7F000001},
      {"0X7F.0.0.1", 0x7F000001},
      {"0177.0.0.1", 0x7F000001},
      {"2130706433", 0x7F000001},
      {"127.1", 0x7F000001},
      {"127.0.1", 0x7F000001},
      {"1.2.3.4.", 0x01020304},
      {"0x", 0},
      {"0xffffffff", 0xFFFFFFFF},
      {"4294967296", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.65536", 0x01010000},
      {"1.16777216", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"09", std::nullopt},
      {"1..2", std::nullopt},
      {"0x1g", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"example.com", std::nullopt},
  };
  for (const auto& tc : cases) { EXPECT_EQ(parse_ipv4(tc.input), tc.address) << tc.input; }
  // A host whose last label is a number must be a valid address.
  EXPECT_EQ(href_of("http://0x7f.1/"), "http://127.0.0.1/");
  EXPECT_EQ(href_of("http://foo.0x10/"), "failure: Invalid URL: invalid IPv4 address");
  EXPECT_EQ(href_of("http://foo.09/"), "failure: Invalid URL: invalid IPv4 address");
  EXPECT_EQ(href_of("http://foo.0x/"), "failure: Invalid URL: invalid IPv4 address");
  // Only the last label decides: "09" would be a bad number there, but in front of "foo" it is
  // part of an ordinary name.
  EXPECT_EQ(href_of("http://09.foo/"), "http://09.foo/");
  // Non-special URLs keep the host text as it is.
  EXPECT_EQ(href_of("sc://0x7f.1/"), "sc://0x7f.1/");
}

TEST(UrlHostTest, Ipv6CompressionAndEmbeddedIpv4) {
  const struct {
    std::string_view input;
    std::string_view serialized;  // empty: must fail
  } cases[] = {
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[0:0:0:0:0:0:0:0]", "[::]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},
      {"[1:0:3:4:5:6:7:8]", "[1:0:3:4:5:6:7:8]"},
      {"[ABCD:EF01:0023::]", "[abcd:ef01:23::]"},
      {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
      {"[1::2::3]", ""},
      {"[1:2:3:4:5:6:7:8:9]", ""},
      {"[1:2:3:4:5:6:7]", ""},
      {"[12345::]", ""},
      {"[::1.2.3]", ""},
      {"[::1.2.3.04]", ""},
      {"[::256.0.0.1]", ""},
      {"[1:2:3:4:5:6:7:1.2.3.4]", ""},
      {"[:1]", ""},
      {"[1:]", ""},
      {"[::1", ""},
      {"[]", ""},
  };
  for (const auto& tc : cases) {
    auto host = parse_host(tc.input);
    if (tc.serialized.empty()) {
      EXPECT_FALSE(host.has_value()) << tc.input;
    } else {
      ASSERT_TRUE(host.has_value()) << tc.input << ": " << host.error().message;
      EXPECT_EQ(host->serialized, tc.serialized) << tc.input;
      EXPECT_EQ(host->kind, HostKind::Ipv6);
    }
  }
  // Brackets are optional for an IPv6 address, but an opening one needs its closing one.
  EXPECT_TRUE(is_ip_address("[::1]"));
  EXPECT_TRUE(is_ip_address("fe80::1"));
  EXPECT_TRUE(is_ip_address("10.0.0.1"));
  EXPECT_FALSE(is_ip_address("[::1"));
  EXPECT_FALSE(is_ip_address("example.com"));
  EXPECT_FALSE(is_ip_address("1:2"));
}

TEST(UrlHostTest, HostKindsAndOpaqueHosts) {
  // The opaque flag picks between two readings. Without it the host is percent-decoded and
  // lower-cased as a domain, so "ex%41mple.com" becomes "example.com". With it the case and
  // existing escapes stay and non-ASCII bytes are percent-encoded. An IPv6 address in brackets is
  // recognised even when the flag is set.
  const struct {
    std::string_view input;
    bool opaque;
    HostKind kind;
    std::string_view serialized;
  } cases[] = {
      {"EXAMPLE.com", false, HostKind::Domain, "example.com"},
      {"ex%41mple.com", false, HostKind::Domain, "example.com"},
      {"1.2.3.4", false, HostKind::Ipv4, "1.2.3.4"},
      {"[::1]", true, HostKind::Ipv6, "[::1]"},
      {"Ex%41\xC3\xA9", true, HostKind::Opaque, "Ex%41%C3%A9"},
      {"", true, HostKind::Empty, ""},
  };
  for (const auto& tc : cases) {
    auto host = parse_host(tc.input, tc.opaque);
    ASSERT_TRUE(host.has_value()) << tc.input;
    EXPECT_EQ(host->kind, tc.kind) << tc.input;
    EXPECT_EQ(host->serialized, tc.serialized) << tc.input;
  }
  for (std::string_view bad : {"a b", "a<b", "a^b", "a|b", "a@b", "a:b"}) {
    EXPECT_FALSE(parse_host(bad, true).has_value()) << bad;
    EXPECT_FALSE(parse_host(bad, false).has_value()) << bad;
  }
  // An empty host is refused here, while the same text with the opaque flag set gave
  // HostKind::Empty above.
  EXPECT_FALSE(parse_host("", false).has_value());
}

TEST(UrlHostTest, DomainToAsciiAndBack) {
  // Mapping comes before encoding: full-width letters become plain ones and the soft hyphen C2 AD
  // vanishes. Empty labels and a leading hyphen pass, because the strict rules are off by default.
  const struct {
    std::string_view input;
    std::string_view ascii;
  } good[] = {
      {"M\xC3\xBCnchen.DE", "xn--mnchen-3ya.de"},
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // no transitional mapping to "ss"
      {"\xEF\xBC\xA7\xEF\xBD\x8F.com", "go.com"},
      {"a\xC2\xAD"
       "b",
       "ab"},
      {"xn--mnchen-3ya.de", "xn--mnchen-3ya.de"},
      {"-leading.example", "-leading.example"},
      {"a..b.", "a..b."},
      // A name with right-to-left text: plain ASCII labels are not held to
      // the bidi rule, the others are.
      {"1.\xD9\x8A", "1.xn--mhb"},
      {"a1-.\xD9\x8A\xD9\xA1", "a1-.xn--mhb0c"},
  };
  for (const auto& tc : good) {
    auto ascii = domain_to_ascii(tc.input);
    ASSERT_TRUE(ascii.has_value()) << tc.input << ": " << ascii.error().message;
    EXPECT_EQ(*ascii, tc.ascii);
  }
  // The literals are split where the next letter or digit would be taken into the hex escape:
  // \x8Da would be one escape.
  const std::string_view bad[] = {
      "",
      "\xC2\xAD",      // maps to nothing
      "a b.com",       // space
      "ex%ample.com",  // percent sign
      "a\x7F"
      "b",  // DEL
      "\xE2\x80\x8D"
      "a",              // joiner out of context
      "a\xD7\x90.com",  // left-to-right label holding a Hebrew letter
      "1\xD9\x8A.com",  // right-to-left label beginning with a digit
      "\xD9\x8A"
      "1\xD9\xA1.com",     // European and Arabic digits in one label
      "xn--ls8h\xC3\xA9",  // non-ASCII in an ACE label
      "\xE3\x80\x80"
      "a",  // ideographic space maps to U+0020
      "\xFF"
      "a",  // not UTF-8
  };
  for (std::string_view input : bad) { EXPECT_FALSE(domain_to_ascii(input).has_value()) << input; }
  // Strict mode adds the hyphen, STD3 and DNS length rules.
  EXPECT_FALSE(domain_to_ascii("-leading.example", true).has_value());
  EXPECT_FALSE(domain_to_ascii("a..b", true).has_value());
  // A DNS label may have at most 63 bytes, so 64 is the first length that strict mode refuses; the
  // next line shows that the default lets it through.
  EXPECT_FALSE(domain_to_ascii(std::string(64, 'a') + ".com", true).has_value());
  EXPECT_TRUE(domain_to_ascii(std::string(64, 'a') + ".com", false).has_value());
  // The underscore breaks the STD3 rule, which allows letters, digits and hyphens; "a_b.xn--9ca"
  // passes without strict mode in the next test.
  EXPECT_FALSE(domain_to_ascii("a_b.com", true).has_value());
  EXPECT_EQ(domain_to_ascii("Ab.COM", true).value_or(""), "ab.com");

  EXPECT_EQ(domain_to_unicode("xn--mnchen-3ya.de"), "m\xC3\xBCnchen.de");
  EXPECT_EQ(domain_to_unicode("example.com"), "example.com");
  // domain_to_unicode returns text and no error, so a name that cannot be shown in Unicode comes
  // back in its ASCII form.
  EXPECT_EQ(domain_to_unicode("xn--a.com"), "xn--a.com");  // undecodable: shown as is
  EXPECT_EQ(domain_to_unicode("1.xn--mhb"), "1.\xD9\x8A");
  EXPECT_EQ(domain_to_unicode("xn--1-zoc.com"), "xn--1-zoc.com");  // "1" and an Arabic letter in one label
}

// An "xn--" label is Punycode: it must decode, and to a label that encodes
// back to itself; ASCII input gets no pass for being ASCII.
TEST(UrlHostTest, AceLabelsMustDecodeToValidLabels) {
  const struct {
    std::string_view host;
    std::optional<std::string_view> ascii;  // absent: refused
  } cases[] = {
      {"xn--", std::nullopt},  // nothing after the prefix
      {"XN--", std::nullopt},
      {"xn--a", std::nullopt},    // does not decode
      {"xn--zz-", std::nullopt},  // decodes to ASCII, which encodes otherwise
      {"xn--a-", std::nullopt},
      {"xn----", std::nullopt},
      {"xn--pokxncvks", std::nullopt},
      {"a.b.c.Xn--pokxncvks", std::nullopt},  // any label, any letter case
      {"a.xn--.b", std::nullopt},
      {"xn--nxasmq6b", "xn--nxasmq6b"},
      {"XN--NXASMQ6B", "xn--nxasmq6b"},
      {"Xn--MnChEn-3ya.De", "xn--mnchen-3ya.de"},
      {"www.xn--55qx5d.example", "www.xn--55qx5d.example"},
      {"a_b.xn--9ca", "a_b.xn--9ca"},
      {"-x.xn--9ca", "-x.xn--9ca"},  // hyphen rules stay off outside strict mode
      {"axn--b.com", "axn--b.com"},  // the prefix only counts at a label's start
  };
  for (const auto& tc : cases) {
    auto ascii = domain_to_ascii(tc.host);
    // A refused row ends here, since reading the value or the message of the wrong outcome below
    // would be invalid.
    if (!tc.ascii) {
      EXPECT_FALSE(ascii.has_value()) << tc.host << " gave " << ascii.value_or("");
      continue;
    }
    ASSERT_TRUE(ascii.has_value()) << tc.host << ": " << ascii.error().message;
    EXPECT_EQ(*ascii, *tc.ascii);
  }
  // The same labels must be refused through parse_url as well, with web schemes and with file, and
  // with a port or path behind the host.
  for (std::string_view input : {"https://xn--:65535/a", "http://xn--a/", "https://a.xn--zz-/", "file://xn--/p"}) {
    auto url = parse_url(input);
    EXPECT_FALSE(url.has_value()) << input << " parsed to " << (url ? url->href() : "");
  }
  // The counterpart with a valid label and the same port and path, which shows that the refusals
  // above come from the label. The prefix is lower-cased with the rest.
  auto url = parse_url("https://XN--NXASMQ6B:65535/a");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://xn--nxasmq6b:65535/a");
}

TEST(UrlOriginTest, TupleAndOpaqueOrigins) {
  // User name, path and default port do not belong to the origin, so ":443" goes for https while
  // ":8080" stays for http. A blob address takes the origin of the https address inside it, but an
  // ftp address inside gives "null", even though ftp has an origin of its own. file and schemes
  // such as sc also give "null".
  const struct {
    std::string_view input;
    std::string_view origin;
  } cases[] = {
      {"https://User:pw@Example.com:443/p?q#f", "https://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"ws://[::1]:80/", "ws://[::1]"},
      {"wss://h:444/", "wss://h:444"},
      {"ftp://h:21/", "ftp://h"},
      {"blob:https://a.example:8443/uuid", "https://a.example:8443"},
      {"blob:ftp://a.example/uuid", "null"},
      {"blob:uuid", "null"},
      {"file:///etc/hosts", "null"},
      {"data:text/plain,x", "null"},
      {"sc://host/", "null"},
      {"kelvarin://settings", "null"},
      {"https://1.\xD9\x8A/", "https://1.xn--mhb"},
  };
  for (const auto& tc : cases) {
    auto url = parse_url(tc.input);
    ASSERT_TRUE(url.has_value()) << tc.input;
    EXPECT_EQ(url->origin(), tc.origin) << tc.input;
  }
}

TEST(UrlComponentTest, PortsQueriesAndFragments) {
  // The port 0443 is read as the number 443, the default for https, so it disappears from the
  // address. port_number() then reports nothing and port_or_default() fills in 443.
  auto url = parse_url("HTTPS://h:0443/a?#");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://h/a?#");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->port_number(), std::nullopt);
  EXPECT_EQ(url->port_or_default(), 443);
  EXPECT_EQ(url->query(), "");   // present but empty ...
  EXPECT_EQ(url->search(), "");  // ... which search() cannot tell from absent
  EXPECT_EQ(url->fragment(), "");
  // Dropping the fragment takes the "#" with it but keeps the "?", because an empty query is still
  // a query.
  EXPECT_EQ(url->without_fragment(), "https://h/a?");

  auto other = parse_url("http://h:8080/a");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->port_number(), 8080);
  EXPECT_EQ(other->host(), "h:8080");
  // Absent parts are nullopt, where the address above gave empty strings for its bare "?" and "#".
  EXPECT_EQ(other->query(), std::nullopt);
  EXPECT_EQ(other->fragment(), std::nullopt);
  EXPECT_EQ(other->without_fragment(), "http://h:8080/a");

  EXPECT_EQ(href_of("http://h:65536/"), "failure: Invalid URL: port out of range");
  // A number with far more digits must give the same range error and not wrap round to some valid
  // port.
  EXPECT_EQ(href_of("http://h:99999999999999999999/"), "failure: Invalid URL: port out of range");
  EXPECT_EQ(href_of("http://h:1a/"), "failure: Invalid URL: invalid port");
  EXPECT_EQ(href_of("http://h:65535/"), "http://h:65535/");
  EXPECT_EQ(href_of("foo"), "failure: Invalid URL: relative address without a base");

  // The base path /a/b/d has the directory /a/b/; going up one step gives /a/, and adding c gives
  // /a/c.
  auto relative = parse_url("../c?x#y", "http://h/a/b/d");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->href(), "http://h/a/c?x#y");
  // A bad base has its own message, so a caller can tell it from a bad address.
  EXPECT_EQ(parse_url("x", "not a url").error().message, "Invalid URL: invalid base address");
}

TEST(UrlComponentTest, WithFragmentAndWithQuery) {
  // nullopt removes the part together with its mark, while an empty value leaves a bare "?" or
  // "#". The value is given without the mark. A "#" in a query becomes %23, or it would start the
  // fragment, but in a fragment it can stay. The apostrophe is encoded for http and left for sc.
  // Tabs and newlines are dropped.
  const struct {
    std::string_view input;
    bool set_query;  // else the fragment
    std::optional<std::string_view> value;
    std::string_view expected;
  } cases[] = {
      {"http://h/p?q#f", false, "new frag", "http://h/p?q#new%20frag"},
      {"http://h/p?q#f", false, std::nullopt, "http://h/p?q"},
      {"http://h/p", false, "", "http://h/p#"},
      {"http://h/p#f", false, "a#b\t\n", "http://h/p#a#b"},
      {"http://h/p?q#f", true, "a b'c#d", "http://h/p?a%20b%27c%23d#f"},
      {"sc://h/p?q#f", true, "a b'c", "sc://h/p?a%20b'c#f"},
      {"http://h/p?q#f", true, std::nullopt, "http://h/p#f"},
      {"http://h/p", true, "", "http://h/p?"},
      {"http://h/p", true, "\xC3\xA9&x=1", "http://h/p?%C3%A9&x=1"},
      {"mailto:someone", true, "subject=hi", "mailto:someone?subject=hi"},
  };
  for (const auto& tc : cases) {
    auto url = parse_url(tc.input);
    ASSERT_TRUE(url.has_value()) << tc.input;
    Url changed = tc.set_query ? with_query(*url, tc.value) : with_fragment(*url, tc.value);
    EXPECT_EQ(changed.href(), tc.expected) << tc.input;
    // The result reads back as the same URL.
    auto reparsed = parse_url(changed.href());
    ASSERT_TRUE(reparsed.has_value()) << changed.href();
    // The parts are compared next to the whole, so a changed URL that split the same text in
    // different places would be noticed.
    EXPECT_EQ(*reparsed, changed);
    EXPECT_EQ(reparsed->search(), changed.search());
    EXPECT_EQ(reparsed->hash(), changed.hash());
    EXPECT_EQ(reparsed->pathname(), changed.pathname());
  }
}

TEST(UrlComponentTest, WithScheme) {
  // A change that is not allowed returns the URL as it was, with no error, so callers have to
  // compare if they need to know. Anything from a colon on is ignored in the new scheme. The port
  // is checked against the new default, so 443 is dropped on the move from http to https, and 8080
  // stays.
  const struct {
    std::string_view input;
    std::string_view scheme;
    std::string_view expected;
  } cases[] = {
      {"http://h:443/p", "https", "https://h/p"},
      {"http://h:8080/p", "HTTPS:ignored", "https://h:8080/p"},
      {"https://h/p", "ws", "ws://h/p"},
      {"http://h/p", "sc", "http://h/p"},  // special to non-special
      {"sc://h/p", "http", "sc://h/p"},    // and back
      {"sc://h/p", "other+x", "other+x://h/p"},
      {"http://u@h/p", "file", "http://u@h/p"},  // credentials cannot move to file
      {"http://h:81/p", "file", "http://h:81/p"},
      {"http://h/p", "file", "file://h/p"},
      {"file:///p", "http", "file:///p"},  // empty host
      {"http://h/p", "1x", "http://h/p"},
      {"http://h/p", "ht tp", "http://h/p"},
      {"http://h/p", "", "http://h/p"},
  };
  for (const auto& tc : cases) {
    auto url = parse_url(tc.input);
    ASSERT_TRUE(url.has_value()) << tc.input;
    Url changed = with_scheme(*url, tc.scheme);
    EXPECT_EQ(changed.href(), tc.expected) << tc.input << " " << tc.scheme;
    // value_or makes a failed parse show up as a mismatch with a default Url instead of an
    // exception.
    EXPECT_EQ(parse_url(changed.href()).value_or(Url{}), changed) << tc.input;
  }
}

TEST(UrlHostileInputTest, NeverCrashesAndStaysWellFormed) {
  // The checks at the end of the test pick inputs by index, so new ones belong after the existing
  // ones. Strings that hold NUL carry their length, because a literal would be cut there.
  std::vector<std::string> inputs = {
      std::string("http://ex\0ample.com/", 20),
      std::string("http://example.com/\0/\x01\x7F", 24),
      "http://example.com/\xFF\xFE?\xC3#\xE2\x82",
      "http://" + std::string(100000, 'a') + ".com/",
      "http://h/" + std::string(200000, '/'),
      "http://h/" +
          [] {
            std::string s;
            for (int i = 0; i < 50000; ++i) s += "../";
            return s;
          }(),
      "http://" + std::string(50000, '@') + "h/",
      "http://[" + std::string(10000, ':') + "]/",
      "http://" + std::string(10000, '1') + "/",
      "file:" + std::string(10000, '\\'),
      std::string(300000, '%'),
      "\x01\x02 \t\n",
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The base lets input without a scheme, such as the long run of percent signs, resolve as a
    // relative address instead of failing at once. Refusal is allowed for each input in this loop;
    // the four lines after it fix particular outcomes.
    auto url = parse_url(inputs[i], "http://base.example/dir/");
    if (!url) continue;
    // Whatever parses serialises to text that parses to itself.
    auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value()) << "case " << i;
    EXPECT_EQ(again->href(), url->href()) << "case " << i;
    EXPECT_NE(url->href().find(':'), std::string::npos);
    for (char c : url->href()) {
      // The address must be printable ASCII without spaces. The cast is needed because bytes from
      // 80 up are negative where char is signed and would fail the first check with a misleading
      // value.
      EXPECT_GT(static_cast<unsigned char>(c), 0x20) << "case " << i;
      EXPECT_LT(static_cast<unsigned char>(c), 0x7F) << "case " << i;
      // Stops at the first bad byte, so that one failure does not print a message for thousands of
      // characters.
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) break;
    }
  }
  EXPECT_FALSE(parse_url(inputs[0]).has_value());
  // The length 24 given for this input counts the literal's closing NUL as well. At the end of the
  // text it is stripped, while the NUL inside the path becomes %00.
  EXPECT_EQ(href_of(inputs[1]), "http://example.com/%00/%01%7F");
  // FF and FE are replaced separately, but E2 82 is one cut-off sequence and gives a single
  // U+FFFD. The replacement is then percent-encoded as %EF%BF%BD.
  EXPECT_EQ(href_of(inputs[2]), "http://example.com/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  // Fifty thousand steps up cannot climb above the root, so a single slash remains.
  EXPECT_EQ(href_of(inputs[5]), "http://h/");
}

TEST(UrlAddressKindTest, WebAddressesAndWebPages) {
  // The two answers differ for view-source: it is not a web address itself but counts as a web
  // page, even around an internal address. The scheme must be followed by two slashes, so "https:"
  // and "http:/a.example" are neither, and a local file is neither, even a PDF.
  const struct {
    std::string_view address;
    bool web_address;
    bool web_page;
  } cases[] = {
      {"http://a.example/", true, true},
      {"https://a.example/x.pdf", true, true},
      {"view-source:https://a.example/", false, true},
      {"view-source:kelvarin://home", false, true},
      // A prefix that merely begins with "http" is not the scheme.
      {"httpfoo", false, false},
      {"http:/a.example", false, false},
      {"https:", false, false},
      {"kelvarin://home", false, false},
      {"file:///tmp/x.pdf", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_web_address(c.address), c.web_address) << c.address;
    EXPECT_EQ(shows_web_page(c.address), c.web_page) << c.address;
  }
}

}  // namespace
}  // namespace kelvarin::base
