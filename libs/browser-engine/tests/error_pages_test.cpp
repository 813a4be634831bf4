/*
 * Checks the pages shown when a load fails, the certificate warning page and the text escaping
 * both depend on. The tests pass an error name and an address to the page builders and search the
 * returned HTML, so they fix certain wording and markup but not the whole page. Outside text needs
 * two escapings, one for markup and one for script strings, and the last test covers those helpers
 * directly.
 */
#include "kelvarin/engine/error_pages.h"

#include <gtest/gtest.h>

#include "kelvarin/engine/page_text.h"

namespace kelvarin::engine {
namespace {

bool has(const std::string& html, std::string_view text) { return html.find(text) != std::string::npos; }

TEST(ErrorPages, HeadingsButtonsAndGameFollowTheError) {
  struct Case {
    std::string_view error, url, heading;
    bool http_button, game;
  };
  const Case cases[] = {
      {"ERR_CONNECTION_TIMED_OUT", "https://a.test/", "The site took too long to respond", false, false},
      {"ERR_CONNECTION_RESET", "https://192.168.1.1/", "The connection was interrupted", true, false},
      {"ERR_CONNECTION_REFUSED", "http://192.168.1.1/", "The site refused to connect", false, false},
      {"ERR_CONNECTION_REFUSED", "https://router/", "The site refused to connect", true, false},
      {"ERR_INTERNET_DISCONNECTED", "https://a.test/", "You\u2019re offline", false, true},
      {"ERR_NAME_NOT_RESOLVED", "https://nowhere.test/", "This site can\u2019t be reached", false, false},
      {"ERR_SSL_PROTOCOL_ERROR", "https://10.0.0.2/", "Your connection isn\u2019t private", true, false},
      {"ERR_SSL_PROTOCOL_ERROR", "https://bank.test/", "Your connection isn\u2019t private", false, false},
      {"ERR_CERT_REVOKED", "https://bank.test/", "Your connection isn\u2019t private", false, false},
      {"ERR_PROXY_CONNECTION_FAILED", "https://a.test/", "This page can\u2019t be shown", false, true},
      {"", "", "This page can\u2019t be shown", false, false},
  };
  for (const Case& c : cases) {
    const std::string html = error_page_html(c.error, c.url);
    // The heading holds the curly apostrophe as plain UTF-8 while the title below spells it
    // &#8217;, so the two searches can't share one constant.
    EXPECT_TRUE(has(html, "<h1>" + std::string(c.heading) + "</h1>")) << c.error;
    EXPECT_EQ(has(html, "Open with http:// instead"), c.http_button) << c.error << " " << c.url;
    EXPECT_EQ(has(html, "<canvas id=\"game\">"), c.game) << c.error;
    EXPECT_EQ(has(html, "Kelvarin Bounce"), c.game) << c.error;
    EXPECT_TRUE(has(html, "<title>This site can&#8217;t be reached</title>"));
  }
  EXPECT_FALSE(has(error_page_html("ERR_INTERNET_DISCONNECTED", "https://a.test/"), "a.test</b>"));
}

TEST(ErrorPages, OutsideTextIsEscapedInMarkupAndInScript) {
  // The address carries a closing script tag, both kinds of quote and U+2028, a line separator
  // that older JavaScript does not accept inside a string literal.
  const std::string url = "https://x.test/<script>alert(1)</script>\"'\xe2\x80\xa8";
  const std::string html = error_page_html("ERR_TIMED_OUT<img>", url);
  EXPECT_FALSE(has(html, "<script>alert(1)"));
  EXPECT_FALSE(has(html, "<img>"));
  EXPECT_TRUE(has(html, "ERR_TIMED_OUT&lt;img&gt;"));
  // The retry target is the same address, written so it cannot end the script.
  EXPECT_TRUE(has(html, script_string(url)));
  // An HTML parser ends a script element at a closing tag even inside a quoted string, so escaping
  // the quotes alone is not enough.
  EXPECT_FALSE(has(script_string(url), "</"));
  EXPECT_FALSE(has(script_string(url), "\xe2\x80\xa8"));
}

TEST(ErrorPages, CertificateWarningOnlyWhereProceedingIsPossible) {
  EXPECT_TRUE(shows_certificate_warning("ERR_CERT_DATE_INVALID"));
  EXPECT_TRUE(shows_certificate_warning("ERR_CERT_AUTHORITY_INVALID"));
  // These errors get no page with a proceed link; the first test shows two of them on the ordinary
  // error page.
  EXPECT_FALSE(shows_certificate_warning("ERR_CERT_REVOKED"));
  EXPECT_FALSE(shows_certificate_warning("ERR_CERT_TRANSPARENCY_REQUIRED"));
  EXPECT_FALSE(shows_certificate_warning("ERR_SSL_PROTOCOL_ERROR"));

  const std::string pub = certificate_warning_html("ERR_CERT_DATE_INVALID", "https://shop.test/a", "TAGtrust", "tok");
  EXPECT_TRUE(has(pub, "The certificate has expired or is not valid yet."));
  EXPECT_TRUE(has(pub, "Do not continue if this is a bank, shop, email"));
  EXPECT_FALSE(has(pub, "Open the http:// version"));
  EXPECT_TRUE(has(pub, "Proceed to shop.test (unsafe)"));
  EXPECT_TRUE(has(pub, "\"tok\""));

  const std::string local = certificate_warning_html("ERR_CERT_DATE_INVALID", "https://192.168.0.1/", "T", "k");
  EXPECT_TRUE(has(local, "Devices on your own network"));
  EXPECT_TRUE(has(local, "href=\"http://192.168.0.1/\""));
}

TEST(PageText, ScriptStringsAndDataAddresses) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"</script>", "\"\\u003c/script\\u003e\""},
      {"a&b", "\"a\\u0026b\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"line\nnext", "\"line\\nnext\""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(script_string(in), out) << in;
  // The byte 0xff can't occur in valid UTF-8, so it must not reach the page unchanged; the test
  // leaves open what replaces it.
  EXPECT_EQ(script_string("\xff").find('\xff'), std::string::npos);
  EXPECT_EQ(data_url_page("<a b>"), "data:text/html;charset=utf-8,%3Ca%20b%3E");
  EXPECT_EQ(escape_html("<a href=\"x\">'&"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;");
}

}  // namespace
}  // namespace kelvarin::engine
