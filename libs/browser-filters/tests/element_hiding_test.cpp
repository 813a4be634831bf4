/*
 * Checks the style sheet text that element_hiding_css builds for a host and the JSON string that
 * style_text_json makes of such text. The hand-written cases parse a short list with engine_of,
 * ask for the CSS of one host and compare it with lines spelled out by group. Expected output is
 * the generic groups first, then a part that depends on the host. The last test feeds real lists
 * to one engine and checks the shape of the lines instead of their content.
 */
#include "kelvarin/filters/element_hiding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/real_lists.h"

namespace kelvarin::filters {
namespace {

// Drops the count that the parser returns, so a refused line shows up here just as a selector
// missing from the CSS.
FilterEngine engine_of(std::string_view list) {
  FilterEngine engine;
  parse_filter_list(engine, list);
  return engine;
}

// Spells one expected line byte for byte: {".a", ".b"} gives ":is(.a,.b){display:none!important}"
// and a newline. No selectors would give ":is()", so tests write an empty result as "" instead.
std::string group(std::initializer_list<std::string_view> selectors) {
  std::string out = ":is(";
  bool first = true;
  for (std::string_view s : selectors) {
    if (!first) out += ',';
    out += s;
    first = false;
  }
  out += "){display:none!important}\n";
  return out;
}

TEST(ElementHiding, GroupsOfEightHundred) {
  EXPECT_EQ(element_hiding_css(FilterEngine{}, "example.com"), "");
  EXPECT_EQ(element_hiding_css(engine_of("||ads.example^\n"), "example.com"), "");

  // 800 selectors fill one group exactly; number 801, which is .ad800, must open a second one.
  // Counting ":is(" counts groups because no selector here contains it.
  for (std::size_t n : {800u, 801u}) {
    std::string list;
    for (std::size_t i = 0; i < n; ++i) list += "##.ad" + std::to_string(i) + "\n";
    std::string css = element_hiding_css(engine_of(list), "example.com");
    std::size_t groups = 0;
    for (std::size_t at = css.find(":is("); at != std::string::npos; at = css.find(":is(", at + 1)) ++groups;
    EXPECT_EQ(groups, n == 800 ? 1u : 2u);
    EXPECT_TRUE(css.starts_with(":is(.ad0,.ad1,"));
    if (n == 801) { EXPECT_TRUE(css.ends_with("){display:none!important}\n:is(.ad800){display:none!important}\n")); }
  }
}

TEST(ElementHiding, ExceptionsExclusionsAndOrder) {
  FilterEngine engine = engine_of(
      "##.generic-a\n"
      "~shop.example.com##.not-on-shop\n"
      "##.generic-b\n"
      "example.com##.parent\n"
      "www.example.com##.host\n"
      "www.example.com,example.com##.twice\n"
      "example.com#@#.generic-a\n"
      "example.com#@#.host\n"
      "other.org,~x.other.org##.other\n");
  // .not-on-shop names no included domain either, but its exclusion makes it depend on the host,
  // so it is expected in the second group and not here.
  const std::string generic = group({".generic-a", ".generic-b"});

  // Exceptions of a parent domain reach the generic and the specific part.
  EXPECT_EQ(element_hiding_css(engine, "www.example.com"),
            group({".generic-b"}) + group({".not-on-shop", ".twice", ".parent", ".twice"}));
  // Excluded domains and their subdomains lose the excluding selector.
  EXPECT_EQ(element_hiding_css(engine, "a.shop.example.com"), group({".generic-b"}) + group({".parent", ".twice"}));
  // Other hosts get the generic part unchanged, then the excluding ones.
  EXPECT_EQ(element_hiding_css(engine, "news.org"), generic + group({".not-on-shop"}));
  // An excluded subdomain of an included domain keeps the selector off, with its own subdomains.
  EXPECT_EQ(element_hiding_css(engine, "other.org"), generic + group({".not-on-shop", ".other"}));
  EXPECT_EQ(element_hiding_css(engine, "www.other.org"), generic + group({".not-on-shop", ".other"}));
  // other.org includes x.other.org, yet the exclusion of the nearer domain wins, so .other is
  // gone.
  EXPECT_EQ(element_hiding_css(engine, "x.other.org"), generic + group({".not-on-shop"}));
  EXPECT_EQ(element_hiding_css(engine, "a.x.other.org"), generic + group({".not-on-shop"}));
  // One trailing dot names the same host.
  EXPECT_EQ(element_hiding_css(engine, "www.example.com."), element_hiding_css(engine, "www.example.com"));
  // A host without "." still gets the generic part.
  EXPECT_EQ(element_hiding_css(engine, "localhost"), generic + group({".not-on-shop"}));
}

TEST(ElementHiding, ExclusionsNarrowOnlyTheIncludedDomainsTheyLieUnder) {
  FilterEngine engine = engine_of(
      "a.com,~mail.a.com##.x\n"
      "b.org,sub.a.com,~a.com##.y\n"  // ~a.com is above sub.a.com: no effect there
      "a.com,~a.com.evil##.z\n");
  struct Case {
    const char* host;
    std::string css;
  };
  // For sub.a.com the host's own .y comes before .x and .z from its parent a.com. .z stays
  // everywhere under a.com because a.com.evil is not a subdomain of it.
  const Case cases[] = {
      {"a.com", group({".x", ".z"})},   {"www.a.com", group({".x", ".z"})},       {"mail.a.com", group({".z"})},
      {"in.mail.a.com", group({".z"})}, {"sub.a.com", group({".y", ".x", ".z"})}, {"b.org", group({".y"})},
      {"mail.b.org", group({".y"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(element_hiding_css(engine, c.host), c.css);
  }
}

TEST(ElementHiding, GenericPartIsBuiltOnceUnderConcurrentFirstCalls) {
  std::string list;
  for (int i = 0; i < 2000; ++i) list += "##.ad" + std::to_string(i) + "\n";
  FilterEngine engine = engine_of(list);
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] { results[t] = element_hiding_css(engine, "example.com"); });
  for (auto& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, results[0]);
  // 2000 selectors make groups of 800, 800 and 400, hence three lines. A generic part appended
  // twice by racing calls would give more.
  EXPECT_EQ(std::count(results[0].begin(), results[0].end(), '\n'), 3);
}

TEST(ElementHiding, StyleTextReachesThePageAsOneJsonString) {
  // The two entries with a length need care: "nul\0inside" would end at its zero byte without the
  // 10.
  const std::string hostile[] = {
      "a\"b",
      "back\\slash",
      "line\nbreak\r\t",
      "</style><script>alert(1)</script>",
      "x\u2028y\u2029z",
      std::string("nul\0inside", 10),
      "caf\xc3\xa9",
      std::string("bad\xff\xfe utf8", 10),
  };
  for (const std::string& css : hostile) {
    SCOPED_TRACE(css);
    std::string literal = style_text_json(css);
    ASSERT_TRUE(literal.starts_with('"') && literal.ends_with('"'));
    // Nothing in it can end the string or the script early.
    std::string inner = literal.substr(1, literal.size() - 2);
    for (char c : {'<', '>', '\n', '\r', '\0'}) EXPECT_EQ(inner.find(c), std::string::npos);
    EXPECT_EQ(inner.find("\xe2\x80\xa8"), std::string::npos);
    std::size_t pos = 0;
    while ((pos = inner.find('"', pos)) != std::string::npos) {
      EXPECT_EQ(inner[pos - 1], '\\');
      ++pos;
    }
    // The last argument turns exceptions off; malformed text then yields a discarded value, which
    // fails is_string.
    auto parsed = nlohmann::json::parse(literal, nullptr, false);
    ASSERT_TRUE(parsed.is_string());
    // The byte 0xff cannot occur in valid UTF-8, so it picks out the damaged entry. Its two bad
    // bytes come back as two U+FFFD characters, not one.
    if (css.find('\xff') == std::string::npos) {
      EXPECT_EQ(parsed.get<std::string>(), css);
    } else {
      EXPECT_EQ(parsed.get<std::string>(), "bad\xef\xbf\xbd\xef\xbf\xbd utf8");
    }
  }
}

TEST(ElementHiding, RealListsGiveStyleSheetsWithSafeSelectors) {
  FilterEngine engine;
  for (const auto& path : {testing::easylist_path(), testing::easyprivacy_path()}) {
    std::string text = testing::read_list(path);
    ASSERT_FALSE(text.empty()) << path << ": install webext-ublock-origin-chromium";
    parse_filter_list(engine, text);
  }
  std::string plain = element_hiding_css(engine, "www.example.com");
  // The loop below would pass on an empty sheet, so this bound shows that the lists did produce
  // rules.
  EXPECT_GT(plain.size(), 10000u);
  for (std::string_view host : {"www.example.com", "www.youtube.com", "www.reddit.com", "news.ycombinator.com"}) {
    SCOPED_TRACE(host);
    std::string css = element_hiding_css(engine, host);
    // Every line is one whole group: no selector opened or closed a rule.
    std::size_t start = 0;
    while (start < css.size()) {
      std::size_t end = css.find('\n', start);
      // A last line without its newline fails here too, so a cut-off group cannot pass unnoticed.
      ASSERT_NE(end, std::string::npos);
      std::string_view line(css.data() + start, end - start);
      EXPECT_TRUE(line.starts_with(":is(") && line.ends_with("){display:none!important}"));
      EXPECT_EQ(std::count(line.begin(), line.end(), '{'), 1);
      EXPECT_EQ(std::count(line.begin(), line.end(), '}'), 1);
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace kelvarin::filters
