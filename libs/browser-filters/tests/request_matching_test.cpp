/*
 * Checks request blocking by asking the same question by different routes and demanding one
 * answer. Single patterns are held against a plain backtracking matcher, engines built from list
 * text against tables of expected decisions, and large or random lists against a struct that asks
 * the rules in turn. The Slot tests go through url_matches_rule, which reads the engine last
 * handed to install_filter_engine. That engine is shared by the whole process, so it must be
 * installed before a query can block and is cleared after each of these tests. The PlainAddress
 * tests compare the quick readers of address text with the full URL parser.
 */
#include "kelvarin/filters/request_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelvarin/base/hash.h"
#include "narrowing.h"
#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/privacy/request_policy.h"
#include "support/allocation_counter.h"
#include "support/real_lists.h"

namespace kelvarin::filters {
namespace {

// Starts from an empty engine on every call. parse_filter_list fills the engine it is handed, so
// tests that want several lists in one engine call it repeatedly themselves instead of using this
// helper.
FilterEngine engine_of(std::string_view list) {
  FilterEngine engine;
  parse_filter_list(engine, list);
  return engine;
}

std::string_view host_of(std::string_view url) {
  std::size_t at = url.find("://");
  std::string_view rest = at == std::string_view::npos ? url : url.substr(at + 3);
  return rest.substr(0, rest.find_first_of("/:?"));
}

// third_party is taken on the caller's word and not worked out from the two hosts, so a table row
// may pair any two addresses with either value.
bool blocks(const FilterEngine& engine, std::string_view url, std::string_view page, ResourceType kind,
            std::uint8_t third_party = 1) {
  return should_block(engine, FilterRequest{url, host_of(url), page, host_of(page), kind, third_party});
}

// The rules of the list syntax read literally, with backtracking: the
// answer every pattern must keep, on inputs small enough to afford it.
bool reference_at(const std::vector<PatternPart>& parts, std::size_t i, std::string_view a, std::size_t pos,
                  bool end_anchor) {
  // With all parts used up, an unanchored pattern has matched whatever follows, while an
  // end-anchored one also needs pos to stand at the end of the address.
  if (i == parts.size()) return !end_anchor || pos == a.size();
  const PatternPart& p = parts[i];
  switch (p.kind) {
    case PartKind::Literal:
      // pos never passes a.size(): a literal moves it only after starts_with has found its bytes,
      // and a separator does not move it at the end. The substr call therefore cannot throw, and
      // at the very end it gives an empty view.
      return a.substr(pos).starts_with(p.literal) && reference_at(parts, i + 1, a, pos + p.literal.size(), end_anchor);
    case PartKind::Separator: {
      // The end of the address counts as a separator but uses up no byte, so several separators in
      // a row can all match there: "a^^" matches "a".
      if (pos == a.size()) return reference_at(parts, i + 1, a, pos, end_anchor);
      unsigned char c = static_cast<unsigned char>(a[pos]);
      // Bytes from 128 up are never word bytes, so any byte of a multi-byte UTF-8 character is a
      // separator. Testing c < 128 first also keeps the answer for those bytes independent of the
      // locale that isalnum consults.
      bool word = c < 128 && (std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '%');
      return !word && reference_at(parts, i + 1, a, pos + 1, end_anchor);
    }
    case PartKind::Wildcard:
      // A wildcard in last place takes everything that is left, so it satisfies an end anchor as
      // well and end_anchor need not be looked at.
      if (i + 1 == parts.size()) return true;
      // s runs up to and including a.size(), because the wildcard may swallow the whole rest and a
      // following separator can still match at the end. Nested wildcards multiply these loops,
      // which is why this matcher is kept to addresses of a few bytes.
      for (std::size_t s = pos; s <= a.size(); ++s)
        if (reference_at(parts, i + 1, a, s, end_anchor)) return true;
      return false;
  }
  return false;
}

bool reference(const FilterRule& rule, std::string_view a) {
  if (rule.start_anchor) return reference_at(rule.parts, 0, a, 0, rule.end_anchor);
  // The start just past the last byte is tried too. Without it a lone "^" would not match "ab",
  // where the end of the address is the only separator.
  for (std::size_t s = 0; s <= a.size(); ++s)
    if (reference_at(rule.parts, 0, a, s, rule.end_anchor)) return true;
  return false;
}

// Writes random patterns over a tiny alphabet, splits them into parts by hand and compares both
// library entry points with the backtracking answer. The seed is fixed, so a failing case comes
// back on the next run.
TEST(PatternMatching, SameAnswersAsBacktrackingOnRandomPatterns) {
  std::mt19937 rng(20261215);
  const char pattern_bytes[] = "ab/*^.";
  // "?" and the byte 0x80 never occur in a pattern, so they can be matched only by a separator or
  // a wildcard, while "/" can be matched by a literal, a separator or a wildcard. Both tables hold
  // six bytes, which the "% 6" below relies on.
  const char address_bytes[] = "ab/.?\x80";
  int matched = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    if (rng() % 4 == 0) text += '|';
    for (int k = 1 + rng() % 7; k > 0; --k) text += pattern_bytes[rng() % 6];
    if (rng() % 4 == 0) text += '|';
    FilterRule rule;
    std::string_view p = text;
    if (p.starts_with('|')) {
      rule.start_anchor = true;
      p.remove_prefix(1);
    }
    if (p.ends_with('|')) {
      rule.end_anchor = true;
      p.remove_suffix(1);
    }
    // Neighbouring stars become one Wildcard and neighbouring plain bytes one Literal, while each
    // "^" stays a part of its own. "ab**^" thus becomes Literal "ab", Wildcard, Separator.
    for (char c : p) {
      if (c == '*') {
        if (rule.parts.empty() || rule.parts.back().kind != PartKind::Wildcard)
          rule.parts.push_back({PartKind::Wildcard, {}});
      } else if (c == '^') {
        rule.parts.push_back({PartKind::Separator, {}});
      } else if (!rule.parts.empty() && rule.parts.back().kind == PartKind::Literal) {
        rule.parts.back().literal += c;
      } else {
        rule.parts.push_back({PartKind::Literal, std::string(1, c)});
      }
    }
    if (rule.parts.empty()) continue;
    std::string address;
    for (int k = rng() % 10; k > 0; --k) address += address_bytes[rng() % 6];
    bool want = reference(rule, address);
    matched += want;
    ASSERT_EQ(pattern_matches(rule, address), want) << "pattern " << text << " address " << address;
    // The second comparison starts at a chosen byte and ignores start_anchor. The "+ 1" lets pos
    // equal the address length, so matching from the very end is covered, also for an empty
    // address.
    std::size_t pos = rng() % (address.size() + 1);
    ASSERT_EQ(pattern_matches_at(rule.parts, address, pos, rule.end_anchor),
              reference_at(rule.parts, 0, address, pos, rule.end_anchor))
        << "pattern " << text << " address " << address << " at " << pos;
  }
  EXPECT_GT(matched, 2000);  // both answers were exercised
}

TEST(PatternMatching, ManyWildcardsOnALongAddressFinish) {
  // Backtracking would try about (8192 choose 16) splits before giving up.
  std::string pattern;
  for (int i = 0; i < 16; ++i) pattern += "a*";
  // The address holds neither "b" nor "z", so both patterns can match all their "a*" pieces in a
  // great many ways and still fail on the last literal. That is the costly case for a matcher that
  // goes back to try another split.
  std::string miss = pattern + "b";
  std::string hit = pattern + "z|";
  std::string address = "https://example.com/" + std::string(8192, 'a');

  auto miss_rule = parse_network_rule(miss);
  auto hit_rule = parse_network_rule(hit);
  ASSERT_TRUE(miss_rule && hit_rule);
  EXPECT_FALSE(pattern_matches(miss_rule->rule, address));
  EXPECT_FALSE(pattern_matches(hit_rule->rule, address));
  EXPECT_TRUE(pattern_matches(hit_rule->rule, address + "z"));
  // The trailing "|" ties "z" to the end of the address: one more byte after it and the pattern
  // must fail, although "z" itself is found.
  EXPECT_FALSE(pattern_matches(hit_rule->rule, address + "zq"));

  // The same through the engine, where the rules are untokenised.
  FilterEngine engine = engine_of(miss + "\n" + hit + "\n");
  EXPECT_FALSE(blocks(engine, address, "https://example.com/", kind::image));
  EXPECT_TRUE(blocks(engine, address + "z", "https://example.com/", kind::image));

  // Led by a wildcard, and with a separator that has nowhere to go.
  auto leading = parse_network_rule("*" + pattern + "b");
  auto separated = parse_network_rule("*" + pattern + "^b");
  ASSERT_TRUE(leading && separated);
  EXPECT_FALSE(pattern_matches(leading->rule, address));
  EXPECT_TRUE(pattern_matches(leading->rule, address + "b"));
  // The sole "b" of this address follows an "a", which is no separator, so "^b" finds no place.
  // Putting "/" before the "b" in the last check gives it one.
  EXPECT_FALSE(pattern_matches(separated->rule, address + "b"));
  EXPECT_TRUE(pattern_matches(separated->rule, address + "/b"));
}

TEST(PatternMatching, SeparatorBytes) {
  // Each text is what follows "/track" in the address, paired with whether "^" accepts it. The
  // empty text leaves "^" standing at the end of the address, which counts as a match.
  const std::pair<std::string, bool> cases[] = {
      {"", true},   {"/", true},  {"?", true},  {":", true},  {"&", true},  {"=", true},  {"\x80", true},
      {"-", false}, {".", false}, {"%", false}, {"_", false}, {"a", false}, {"0", false},
  };
  auto rule = parse_network_rule("/track^");
  ASSERT_TRUE(rule);
  FilterEngine engine = engine_of("/track^\n");
  for (const auto& [after, separator] : cases) {
    std::string url = "https://x.example/track" + after;
    SCOPED_TRACE(url);
    EXPECT_EQ(pattern_matches(rule->rule, url), separator);
    // The engine is asked as well as the bare pattern, so that the way it files the rule cannot
    // change what a separator means.
    EXPECT_EQ(blocks(engine, url, "https://site.example/", kind::image), separator);
  }
}

// One row of a decision table: a request, the page that makes it, and the answer expected. The
// rows are written as string literals, so the plain pointers stay valid for the whole run.
struct Decision {
  const char* url;
  const char* page;
  ResourceType kind;
  std::uint8_t third_party;
  bool blocked;
};

void expect_decisions(const FilterEngine& engine, std::initializer_list<Decision> cases) {
  for (const Decision& c : cases) {
    // All rows share the single EXPECT below, so its line number alone would not tell which one
    // failed. The trace adds the addresses and prints the kind as its number.
    SCOPED_TRACE(std::string(c.url) + " from " + c.page + " kind " + std::to_string(c.kind));
    EXPECT_EQ(blocks(engine, c.url, c.page, c.kind, c.third_party), c.blocked);
  }
}

TEST(ShouldBlock, HostRulesSeparatorsKindsAndParty) {
  // Each rule tests one part of the syntax. A bare "popups.example" is read as a hosts entry and
  // also covers a main-frame load, which "||ads.example^" does not, and neither of them covers a
  // pop-up. Options add up: "$third-party,script" needs both, so the same script with third_party
  // 0 passes, and so does an image with third_party 1.
  FilterEngine engine = engine_of(
      "||ads.example^\n"
      "||cdn.example/ads/\n"
      "popups.example\n"
      "||pop.example^$popup\n"
      "/tracker.js$third-party,script\n"
      "/first.gif$first-party\n"
      "|http://plain.example/x|\n"
      "/banner/*$domain=news.example|~sports.news.example\n");
  expect_decisions(
      engine, {
                  {"https://ads.example/x.js", "https://site.example/", kind::script, 1, true},
                  {"https://sub.ads.example/x.js", "https://site.example/", kind::script, 1, true},
                  {"https://ads.example", "https://site.example/", kind::script, 1, true},  // "^" at the end
                  {"https://ads.example:8080/x", "https://site.example/", kind::image, 1, true},
                  {"https://badads.example/x.js", "https://site.example/", kind::script, 1, false},
                  {"https://ads.example.com/x.js", "https://site.example/", kind::script, 1, false},
                  {"https://ads.example-x/x.js", "https://site.example/", kind::script, 1, false},
                  {"https://ads.example/x.js", "https://site.example/", kind::document, 1, false},  // 2047
                  {"https://ads.example/x.js", "https://site.example/", kind::popup, 1, false},
                  {"https://popups.example/", "https://site.example/", kind::document, 1, true},  // host list: 4095
                  {"https://popups.example/", "https://site.example/", kind::popup, 1, false},
                  {"https://pop.example/", "https://site.example/", kind::popup, 1, true},
                  {"https://pop.example/", "https://site.example/", kind::subdocument, 1, false},
                  {"https://cdn.example/ads/a.png", "https://site.example/", kind::image, 1, true},
                  {"https://cdn.example/img/a.png", "https://site.example/", kind::image, 1, false},
                  {"https://t.example/tracker.js", "https://site.example/", kind::script, 1, true},
                  {"https://t.example/tracker.js", "https://site.example/", kind::script, 0, false},
                  {"https://t.example/tracker.js", "https://site.example/", kind::image, 1, false},
                  {"https://site.example/first.gif", "https://site.example/", kind::image, 0, true},
                  {"https://site.example/first.gif", "https://site.example/", kind::image, 1, false},
                  {"http://plain.example/x", "https://site.example/", kind::image, 1, true},
                  {"http://plain.example/x?y", "https://site.example/", kind::image, 1, false},
                  {"https://plain.example/x", "https://site.example/", kind::image, 1, false},
                  // domain= looks at the page's host, with subdomains and exclusions.
                  {"https://img.example/banner/1.png", "https://news.example/", kind::image, 1, true},
                  {"https://img.example/banner/1.png", "https://www.news.example/", kind::image, 1, true},
                  {"https://img.example/banner/1.png", "https://sports.news.example/", kind::image, 1, false},
                  {"https://img.example/banner/1.png", "https://othernews.example/", kind::image, 1, false},
                  {"https://news.example/banner/1.png", "https://img.example/", kind::image, 1, false},
                  // Repeated tokens, and an address without "://".
                  {"https://t.example/tracker.js/tracker.js", "https://site.example/", kind::script, 1, true},
                  {"ads.example/x", "https://site.example/", kind::image, 1, true},
              });
}

TEST(ShouldBlock, ExceptionsImportantAndPageLevel) {
  // The plain host rule is filed first and would be asked first: the
  // important rule must still win over the exception.
  FilterEngine engine = engine_of(
      "||ads.example^\n"
      "/banner/*$important\n"
      "@@||ads.example/banner/\n"
      "@@||ads.example/ok/\n"
      "@@||trusted.example^$document\n"
      "@@||allpage.example/welcome\n"
      "@@||frames.example^$subdocument\n"
      "||frames.example^$subdocument,popup\n"
      "||docblock.example^$document\n");
  // Decisions fall in a fixed order: exceptions matching the page, then important rules, then
  // ordinary rules unless an exception matches the request. "ads.example/banner/1.gif" from
  // site.example is thus blocked in spite of its own exception, and allowed from trusted.example.
  // On frames.example the exception names subdocument alone, so the pop-up half of the blocking
  // rule still stands.
  expect_decisions(engine,
                   {
                       {"https://ads.example/banner/1.gif", "https://site.example/", kind::image, 1, true},
                       {"https://ads.example/ok/1.gif", "https://site.example/", kind::image, 1, false},
                       {"https://ads.example/other.gif", "https://site.example/", kind::image, 1, true},
                       // A page-level exception wins over important rules.
                       {"https://ads.example/banner/1.gif", "https://trusted.example/", kind::image, 1, false},
                       {"https://ads.example/x.gif", "https://www.trusted.example/page", kind::image, 1, false},
                       // An exception without kinds (0) covers the page it matches.
                       {"https://ads.example/x.gif", "https://allpage.example/welcome", kind::image, 1, false},
                       {"https://ads.example/x.gif", "https://allpage.example/other", kind::image, 1, true},
                       {"https://ads.example/banner/1.gif", "https://allpage.example/welcome", kind::image, 1, false},
                       // The page step is skipped for a main-frame load.
                       {"https://docblock.example/", "https://trusted.example/", kind::document, 1, true},
                       {"https://docblock.example/", "https://trusted.example/", kind::image, 1, false},
                       {"https://frames.example/f", "https://site.example/", kind::subdocument, 1, false},
                       {"https://frames.example/f", "https://site.example/", kind::popup, 1, true},
                   });
  // An exception without kinds lets a pop-up through.
  FilterEngine popups = engine_of("||pop.example^$popup\n@@||pop.example/ok\n");
  EXPECT_FALSE(blocks(popups, "https://pop.example/ok", "https://site.example/", kind::popup));
  EXPECT_TRUE(blocks(popups, "https://pop.example/no", "https://site.example/", kind::popup));
}

TEST(ShouldBlock, HostAnchoredRulesWithoutAWholeHostMatchAtLabelStarts) {
  // None of these patterns spells out a complete host: they stop in the middle of one or have a
  // wildcard inside it. The engine cannot settle them by comparing host names, yet they must still
  // begin where a label of the host begins.
  FilterEngine engine = engine_of(
      "||wa.gmx.\n"
      "||metrics*.example.\n"
      "||ads.*.criteo.com^\n"
      "||betvictor.com*&utm_campaign=\n"
      "@@||ok.*.criteo.com^\n");
  const char* page = "https://site.example/";
  // "||metrics*.example." matches "a.metrics.foo.example.com" from its second label, the star
  // taking ".foo". The same words in a path do not count. "ads.ok.criteo.com" stays blocked,
  // because "ok.*.criteo.com" needs two separate dots around the star and "ok.criteo.com" has just
  // one there.
  expect_decisions(engine, {
                               {"https://wa.gmx.net/x", page, kind::image, 1, true},
                               {"https://x.wa.gmx.net/x", page, kind::image, 1, true},
                               {"https://xwa.gmx.net/x", page, kind::image, 1, false},
                               {"https://site.example/wa.gmx.net", page, kind::image, 1, false},
                               {"https://metrics1.example.com/x", page, kind::image, 1, true},
                               {"https://a.metrics.foo.example.com/x", page, kind::image, 1, true},
                               {"https://cdn.example.com/metrics.example.js", page, kind::image, 1, false},
                               {"https://ads.x.criteo.com/x", page, kind::image, 1, true},
                               {"https://ads.criteo.com/x", page, kind::image, 1, false},
                               {"https://ads.ok.criteo.com/x", page, kind::image, 1, true},
                               {"https://betvictor.com.au/?a&utm_campaign=1", page, kind::popup, 1, false},
                               {"https://betvictor.com.au/?a&utm_campaign=1", page, kind::image, 1, true},
                               {"https://mybetvictor.com/?a&utm_campaign=1", page, kind::image, 1, false},
                           });
  // The exception is host-anchored the same way.
  FilterEngine excepted = engine_of("||criteo.com^\n@@||ok.*.criteo.com^\n");
  // "x.ok.y.criteo.com" is excused from its second label on, but "took.x.criteo.com" is not, since
  // there "ok" stands inside a label.
  expect_decisions(excepted, {
                                 {"https://ok.x.criteo.com/a", page, kind::image, 1, false},
                                 {"https://x.ok.y.criteo.com/a", page, kind::image, 1, false},
                                 {"https://took.x.criteo.com/a", page, kind::image, 1, true},
                             });
}

TEST(ShouldBlock, HostWithOneTrailingDotIsTheSameHost) {
  FilterEngine engine = engine_of(
      "||doubleclick.net^\n"
      "||tracker.example.\n"
      "/ads/*$domain=news.example\n"
      "@@||trusted.example^$document\n"
      "||ok.example^\n"
      "@@||ok.example/x|\n"
      "ads.hosts.example.\n");
  const char* page = "https://site.example/";
  expect_decisions(engine, {
                               {"https://doubleclick.net./x", page, kind::script, 1, true},
                               {"https://ad.doubleclick.net./x", page, kind::script, 1, true},
                               {"https://ad.doubleclick.net.:443/x", page, kind::script, 1, true},
                               {"https://doubleclick.net../x", page, kind::script, 1, false},
                               // A rule written with the dot matches the address written with it.
                               {"https://tracker.example./x", page, kind::image, 1, true},
                               {"https://tracker.example.com/x", page, kind::image, 1, true},
                               {"https://tracker.example/x", page, kind::image, 1, false},
                               {"https://ads.hosts.example./", page, kind::document, 1, true},
                               // Domain lists and page-level exceptions see the page's host without it.
                               {"https://img.example/ads/1.png", "https://www.news.example./", kind::image, 1, true},
                               {"https://doubleclick.net./x", "https://trusted.example./a", kind::script, 1, false},
                               {"https://ok.example./x", page, kind::script, 1, false},
                               {"https://ok.example./y", page, kind::script, 1, true},
                           });
  // The engine made inside the call lives until the whole expression is done, so handing it to
  // blocks by reference is sound. The exception is here a whole-host rule with a kind, and it must
  // see past the dot just as the blocking rule does.
  EXPECT_FALSE(blocks(engine_of("||doubleclick.net^\n@@||doubleclick.net^$script\n"), "https://doubleclick.net./x",
                      page, kind::script));
}

TEST(ShouldBlock, EnginesThatCannotBlock) {
  EXPECT_FALSE(blocks(FilterEngine{}, "https://ads.example/", "https://site.example/", kind::image));
  // Both lines hide page elements and leave nothing that could match a request, so an engine can
  // hold rules and still block nothing.
  FilterEngine hiding_only = engine_of("##.ad\nexample.com##.banner\n");
  EXPECT_FALSE(blocks(hiding_only, "https://ads.example/", "https://site.example/", kind::image));
}

// ---- the process-wide slot and the page engine's question

class Slot : public ::testing::Test {
 protected:
  // The installed engine outlives a test body, so without this the next test would start with the
  // rules of the one before. GoogleTest runs TearDown after a failed ASSERT as well.
  void TearDown() override { clear_filter_engine(); }
};

TEST_F(Slot, InstallReplaceClearAndAddressesWithoutHost) {
  const std::string page = "https://news.example/article";
  // Nothing is installed yet, and an empty slot means nothing is blocked. This check depends on
  // the slot having been left empty by earlier tests.
  EXPECT_FALSE(url_matches_rule("https://ads.example/a.js", page, kind::script));
  install_filter_engine(engine_of("||ads.example^\n"));
  FilterEngineHandle first = installed_filter_engine();
  ASSERT_TRUE(first);
  EXPECT_TRUE(url_matches_rule("https://ads.example/a.js", page, kind::script));
  EXPECT_TRUE(url_matches_rule("HTTPS://ADS.Example/A.js", page, kind::script));
  // This text contains "ads.example" but has no host, and addresses without a host are never
  // blocked here. The next line shows the same for a page without one, even though the request
  // alone would match.
  EXPECT_FALSE(url_matches_rule("data:text/plain,ads.example", page, kind::script));
  EXPECT_FALSE(url_matches_rule("https://ads.example/a.js", "about:blank", kind::script));
  EXPECT_FALSE(url_matches_rule("not an address", page, kind::script));
  EXPECT_TRUE(url_matches_rule("https://Sub.Ads.Example./a.js", page, kind::script));

  install_filter_engine(engine_of("||other.example^\n"));
  EXPECT_FALSE(url_matches_rule("https://ads.example/a.js", page, kind::script));
  EXPECT_TRUE(url_matches_rule("https://other.example/a.js", page, kind::script));
  // A reader still holding the old engine keeps using it.
  EXPECT_TRUE(blocks(*first, "https://ads.example/a.js", page, kind::script));

  clear_filter_engine();
  EXPECT_FALSE(installed_filter_engine());
  EXPECT_FALSE(url_matches_rule("https://other.example/a.js", page, kind::script));
}

TEST_F(Slot, AFragmentEvenAnEmptyOneIsNotPartOfTheAddress) {
  // Two of the rules end in "|", so a "#" left on the address or on the page would stand between
  // the last matched byte and the end and make them fail.
  install_filter_engine(engine_of("/a.js|\n@@||site.example/page|\n||ads.example^\n"));
  const char* page = "https://news.example/";
  for (const char* url : {"https://cdn.example/a.js", "https://cdn.example/a.js#", "https://cdn.example/a.js#x"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(url_matches_rule(url, page, kind::script));
    // The overload that takes parsed addresses must agree with the one that takes text, including
    // for the bare "#", where the fragment is present but empty.
    EXPECT_TRUE(url_matches_rule(*base::parse_url(url), *base::parse_url(page), kind::script));
  }
  for (const char* excepted :
       {"https://site.example/page", "https://site.example/page#", "https://site.example/page#top"}) {
    SCOPED_TRACE(excepted);
    EXPECT_FALSE(url_matches_rule("https://ads.example/x", excepted, kind::script));
  }
  // With the fragment gone the page still ends in "page2", so the end-anchored exception for
  // "page" does not cover it and the request stays blocked.
  EXPECT_TRUE(url_matches_rule("https://ads.example/x", "https://site.example/page2#", kind::script));
}

TEST_F(Slot, AddressTextsAreJudgedAsTheParserReadsThem) {
  // Each rule matches only the parser's form of one of the texts below.
  install_filter_engine(
      engine_of("|https://a.example/x/y|\n"
                "|https://b.example/%5e%22|\n"
                "|https://c.example/a%20b|\n"
                "|https://192.168.0.1/ip|\n"
                "|https://d.example/q?a=%27|\n"
                "|https://e.example/p|\n"
                "|https://xn--nxasmq6b.example/|\n"
                "|https://f.example/?\n"
                "||g.example/z/$third-party\n"));
  const std::string page = "https://news.example/";
  const char* texts[] = {
      "https://a.example/x/./y",
      "https://a.example/x/z/../y",
      "https://A.Example/x/%2e/y",
      "https://a.example\\x\\y",
      "https://a.example/x/y",
      "https://a.example:443/x/y",
      "https://b.example/^\"",
      "https://c.example/a b",
      "https://c.example/a\tb",
      "https://192.168.0.1/ip",
      "https://0xc0.168.0.1/ip",
      "https://3232235521/ip",
      "https://d.example/q?a='",
      "https://e.example/p#",
      "https://E.EXAMPLE/P",
      "https://user@e.example/p",
      "https://xn--nxasmq6b.example/",
      "https://\xce\xb2\xcf\x8c\xce\xbb\xce\xbf\xcf\x82.example/",
      "https://f.example",
      "https://f.example?x",
      "https://g.example/z/",
      "http://news.example/z/",
      "https://g.example./z/",
      "https://www.news.example/z/",
      "https://a..example/x/y",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto url = base::parse_url(text);
    // The answer for the parsed address is the yardstick. A text that does not parse has no such
    // answer and is expected to be let through.
    bool parsed = url && url_matches_rule(*url, *base::parse_url(page), kind::image);
    EXPECT_EQ(url_matches_rule(text, page, kind::image), parsed);
    if (auto at = read_plain_address(text)) {
      // Handed over in lower case already, as the request handler does.
      PlainAddress lowered = *at;
      // The offsets read from the mixed-case text still hold after lowering, because ASCII lower
      // case changes no lengths. The flag tells the matcher that the text handed over with them is
      // lower case already.
      lowered.lowered = true;
      EXPECT_EQ(url_matches_rule(base::ascii_lowercase(text), lowered, page, kind::image), parsed);
    }
  }
  // The texts that reach a rule through the parser's form do reach it.
  for (const char* text : {"https://a.example/x/./y", "https://b.example/^\"", "https://c.example/a b",
                           "https://0xc0.168.0.1/ip", "https://d.example/q?a='", "https://E.EXAMPLE/P"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(url_matches_rule(text, page, kind::image));
  }
}

// The request handler judges a plain address on its text alone, so a text
// read as plain must be what the parser gives back: scheme and host in lower
// case, a host name, no port or credentials, the rest unchanged to "#".
// The address read from the engine's UTF-16 units in one pass must be
// what reading its narrowed text gives: the same text, its lower case and
// the same plain address (or none). Each byte is one unit here, so a
// UTF-8 byte stands for a unit outside ASCII.
void expect_narrowing_reads_as_text(std::string_view text, bool portable = false) {
  // Where char is signed, a byte such as 0xce widens to 0xffce and not to 0x00ce. Both lie outside
  // ASCII, and that is all this check needs of them.
  const std::u16string units(text.begin(), text.end());
  // Both buffers begin with text longer than some of the addresses, so a call that wrote over the
  // front without cutting off the old tail would show up in the comparisons below.
  std::string narrowed = "left over from a longer address before", lowered = narrowed;
  const NarrowedAddress read =
      portable ? detail::narrow_address_portable(units, narrowed, lowered) : narrow_address(units, narrowed, lowered);
  const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A failed ASSERT leaves this helper but not the test that called it, and it needs a function
  // returning void. For text outside ASCII the content of the two buffers is left unchecked; just
  // the missing plain address is required.
  ASSERT_EQ(read.ascii, ascii);
  if (!ascii) {
    EXPECT_FALSE(read.plain.has_value());
    return;
  }
  EXPECT_EQ(narrowed, text);
  EXPECT_EQ(lowered, base::ascii_lowercase(text));
  const auto expected = read_plain_address(text);
  // Both sides must agree on whether the address is plain before either is dereferenced below.
  ASSERT_EQ(read.plain.has_value(), expected.has_value());
  if (!expected) return;
  EXPECT_EQ(read.plain->host_at, expected->host_at);
  EXPECT_EQ(read.plain->host_end, expected->host_end);
  EXPECT_EQ(read.plain->fragment_at, expected->fragment_at);
}

// A text may be turned down as plain at no cost to correctness, since the parser then handles it.
// Reading one as plain that the parser would change is the error, so the loop compares with the
// parser just those texts that were accepted.
TEST(PlainAddress, IsWhatTheParserGivesBack) {
  const char* texts[] = {
      "https://a.example/x/y",
      "https://A.Example/x/Y?Q=1#F",
      "HTTP://a.example/",
      "https://a.example/x/./y",
      "https://a.example/x/../y",
      "https://a.example/x/%2e/y",
      "https://a.example\\x",
      "https://a.example:443/x",
      "https://a.example:8443/x",
      "https://b.example/^\"",
      "https://c.example/a b",
      "https://c.example/a\tb",
      "https://192.168.0.1/ip",
      "https://0xc0.168.0.1/ip",
      "https://3232235521/ip",
      "https://[::1]/x",
      "https://d.example/q?a='",
      "https://e.example/p#",
      "https://e.example/p?",
      "https://user@e.example/p",
      "https://u:p@e.example/p",
      "https://xn--nxasmq6b.example/",
      "https://\xce\xb2.example/",
      "https://f.example",
      "https://f.example?x",
      "https://g.example./z/",
      "https://a..example/x",
      "https://.a.example/x",
      "https://a.example./",
      "https://a_b.example/",
      "https://a.1example/x",
      "https://a.example1/x",
      "ftp://a.example/x",
      "https://a.example/%zz/%41",
      "https://a.example/{x}",
      "https://a.example/x|y",
      "https://a.example/a`b",
      "https://a.example//x",
      "https://a.example/x?y=/./z",
      "ws://a.example/",
      "https://Shop.example/basket/item-7?colour=Red&size=M",
      "http://cdn-3.example/js/app.min.js?v=12#top",
      // Long enough to be read many units at a time: the last label
      // starting with a digit (perhaps a number) or another one doing so.
      "https://static.cdn-provider.example.9x/assets/app.bundle.min.js",
      "https://static.9cdn-provider.example/assets/app.bundle.min.js",
      "https://STATIC.Cdn-Provider.Example/Assets/App.Bundle.min.js?V=1",
      "https://static.cdn--provider.example/assets/app.bundle.min.js",
  };
  std::size_t plain = 0;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string_view t = text;
    expect_narrowing_reads_as_text(t);
    expect_narrowing_reads_as_text(t, true);
    auto at = read_plain_address(t);
    if (!at) continue;
    ++plain;
    auto url = base::parse_url(t);
    ASSERT_TRUE(url.has_value());
    std::string expected(t.substr(0, at->fragment_at));
    for (std::size_t i = 0; i < at->host_end; ++i)
      expected[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(expected[i])));
    EXPECT_EQ(url->without_fragment(), expected);
    EXPECT_EQ(url->hostname(), std::string_view(expected).substr(at->host_at, at->host_end - at->host_at));
    EXPECT_EQ(url->scheme(), std::string_view(expected).substr(0, at->host_at - 3));
    EXPECT_EQ(url->host_kind(), base::HostKind::Domain);
    EXPECT_FALSE(url->has_credentials());
    EXPECT_TRUE(url->port().empty());
  }
  // Texts that are not plain skip all the parser checks, so a reader that refused everything would
  // pass them. This lower bound rules that out.
  EXPECT_GE(plain, 10u) << "the table should hold plain addresses too";
}

// Long hosts and paths are read many bytes at a time: whatever would make
// the parser give back another text must be seen wherever it stands, at
// the start, middle or end of a stretch of bytes, and a clean address of
// any length is still plain.
TEST(PlainAddress, WhatMakesAnAddressUnusualIsSeenAnywhereInALongOne) {
  // Returns whether the text was read as plain, not whether the checks held; a mismatch is
  // recorded by the EXPECT lines and the scan goes on. ASSERT could not be used here, as it
  // returns no value from a lambda that yields bool.
  auto check = [](const std::string& text) {
    SCOPED_TRACE(text);
    expect_narrowing_reads_as_text(text);
    expect_narrowing_reads_as_text(text, true);
    auto at = read_plain_address(text);
    if (!at) return false;
    auto url = base::parse_url(text);
    EXPECT_TRUE(url.has_value());
    if (!url) return true;
    std::string expected = text.substr(0, at->fragment_at);
    for (std::size_t i = 0; i < at->host_end; ++i)
      expected[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(expected[i])));
    EXPECT_EQ(url->without_fragment(), expected);
    EXPECT_EQ(url->hostname(), std::string_view(expected).substr(at->host_at, at->host_end - at->host_at));
    EXPECT_EQ(url->host_kind(), base::HostKind::Domain);
    EXPECT_TRUE(url->port().empty());
    EXPECT_FALSE(url->has_credentials());
    return true;
  };
  const std::string host = "cdn-assets.images.example-media.com", path = "/static/js/vendor/app.bundle.min.js";
  // Takes the last n bytes of the host, "m", "om", "com" and so on, so that dots and hyphens fall
  // at different distances from its start. Cuts that begin with a dot or hyphen are left out,
  // because the host is then not an ordinary one and nothing is promised about it.
  for (std::size_t n = 1; n <= host.size(); ++n) {
    const std::string h = host.substr(host.size() - n);
    if (h.front() == '.' || h.front() == '-') continue;
    EXPECT_TRUE(check("https://" + h + path)) << h;
  }
  for (std::size_t n = 1; n <= path.size(); ++n) EXPECT_TRUE(check("https://" + host + path.substr(0, n)));
  // Each piece put in at every place of the host, then of the path.
  const char* host_pieces[] = {"..", ".", ":8443", "@", "_", "xn--", "XN--", " ", "%41", "\\", "?", "#", "\xce\xb2"};
  // The result of check is dropped on purpose: a piece may leave the address plain in one place
  // and not in another. What must hold is that whatever is read as plain agrees with the parser,
  // and that both narrowing routines read the same.
  for (const char* piece : host_pieces)
    for (std::size_t i = 0; i <= host.size(); ++i)
      check("https://" + host.substr(0, i) + piece + host.substr(i) + path);
  // Hosts that end before, at and past the 64th byte, where a wide pass
  // stops looking at the host, read as a short one does.
  const std::string long_host = "images-and-scripts.eu-west-3.cdn-edge-network.example-media-assets.com";
  for (std::size_t n = 40; n <= long_host.size(); ++n) {
    const std::string h = long_host.substr(long_host.size() - n);
    if (h.front() == '.' || h.front() == '-') continue;
    EXPECT_TRUE(check("https://" + h + path)) << h;
    EXPECT_TRUE(check("http://" + h + "/")) << h;
  }
  for (const char* piece : host_pieces)
    for (std::size_t i = 0; i <= long_host.size(); i += 3)
      check("https://" + long_host.substr(0, i) + piece + long_host.substr(i) + path);
  const char* path_pieces[] = {"/./", "/../", "/.", "/%2e/", "/%2E", " ",  "\t", "\"",   "<",        ">",      "`",
                               "{",   "}",    "\\", "'",     "^",    "#x", "#",  "\x7f", "\xc3\xa9", "?a=/./b"};
  // Insertion starts at 1 so that the first "/" stays between host and piece. The place decides
  // the meaning: "/." put in after "/static" gives "/static/./js", a dot segment, but one byte
  // later it gives "/static//.js", an ordinary name.
  for (const char* piece : path_pieces)
    for (std::size_t i = 1; i <= path.size(); ++i)
      check("https://" + host + path.substr(0, i) + piece + path.substr(i));
}

TEST_F(Slot, FirstAndThirdPartyAgreeWithTheRequestPolicy) {
  // This rule depends on the party alone once the path matches, so being blocked means the matcher
  // took the request for third-party.
  install_filter_engine(engine_of("/pixel.gif$third-party\n"));
  const std::pair<std::string, std::string> pairs[] = {
      {"https://cdn.news.example/pixel.gif", "https://www.news.example/"},
      {"https://cdn.other.example/pixel.gif", "https://www.news.example/"},
      {"http://www.news.example/pixel.gif", "https://www.news.example/"},  // the scheme is part of the site
      {"https://a.shop.co.uk/pixel.gif", "https://b.shop.co.uk/x"},
      {"https://a.shop.co.uk/pixel.gif", "https://b.other.co.uk/x"},
      {"https://WWW.News.Example./pixel.gif", "https://news.example/"},
      {"https://10.1.2.3/pixel.gif", "https://10.9.2.3/"},
      {"https://[::1]/pixel.gif", "https://[::1]:8443/"},
      {"https://co.uk/pixel.gif", "https://www.co.uk/"},
      {"https://localhost/pixel.gif", "https://localhost:3000/"},
      // Below a suffix of the list's private part, each name is a site of its own.
      {"https://a.blogspot.com/pixel.gif", "https://b.blogspot.com/"},
      {"https://x.a.blogspot.com/pixel.gif", "https://a.blogspot.com/"},
      {"https://blogspot.com/pixel.gif", "https://a.blogspot.com/"},
      {"https://a.blogspot.com/pixel.gif", "https://blogspot.com/"},
      {"https://cdn.example.com/pixel.gif", "https://example.com./"},
      {"HTTPS://CDN.News.Example/pixel.gif", "https://www.news.example/"},
  };
  // Twice: the second round is answered from the per-thread memory.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [request, page] : pairs) {
      SCOPED_TRACE(request + " from " + page);
      // The page comes first here, while url_matches_rule takes the request first. The expected
      // value is computed by the request policy and not written in the table, so the two pieces of
      // code must agree whatever the public suffix list says. The blogspot.com pairs are asked in
      // both directions.
      bool third = privacy::is_third_party(*base::parse_url(page), *base::parse_url(request));
      EXPECT_EQ(url_matches_rule(request, page, kind::image), third);
    }
  }
}

TEST_F(Slot, MatchingAllocatesNothingOnceThreadBuffersAreWarm) {
  if (testing::allocations() < 0) GTEST_SKIP() << "allocations are not counted in sanitizer builds";
  install_filter_engine(engine_of("||ads.example^\n/banner/*$image\n@@||ads.example/ok/\n##.ad\n"));
  // The addresses are parsed before counting starts, because building a Url may allocate and would
  // hide what the matching itself does.
  std::vector<std::pair<base::Url, base::Url>> requests;
  for (const char* url : {"https://ads.example/x.js", "https://cdn.example/banner/a.png", "https://ads.example/ok/1",
                          "https://site.example/app.js?v=1#frag"})
    requests.emplace_back(*base::parse_url(url), *base::parse_url("https://www.site.example/page"));
  auto run = [&] {
    int blocked = 0;
    for (const auto& [request, page] : requests) {
      blocked += url_matches_rule(request, page, kind::image);
      FilterRequest req{request.href(), request.hostname(), page.href(), page.hostname(), kind::image, 1};
      blocked += should_block(*installed_filter_engine(), req);
    }
    return blocked;
  };
  // The warm-up must come before the counter is read: taking the reading first would charge the
  // first filling of the buffers to the rounds that are meant to allocate nothing.
  int first = run();  // fills the per-thread buffers
  long before = testing::allocations();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(run(), first);
  // installed_filter_engine() copies a handle, which allocates nothing either.
  EXPECT_EQ(testing::allocations() - before, 0);
  // Each of the four requests is asked twice, through the slot and through should_block. The
  // script on ads.example and the banner image are blocked both ways, which gives 4; the excepted
  // address and the site's own script add nothing. This shows that the counted rounds did real
  // matching.
  EXPECT_EQ(first, 4);
}

TEST_F(Slot, ReadersOnSeveralThreadsWhileTheEngineIsSwapped) {
  // An engine must be in place before the first reader starts, since a query against an empty slot
  // lets the blocked address through and would count as wrong.
  install_filter_engine(engine_of("||ads.example^\n"));
  std::atomic<bool> stop{false};
  // The readers count mistakes here and leave the reporting to the main thread, which looks at the
  // total after all of them have been joined and none can still add to it.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Every engine installed blocks this one and lets the other through.
        if (!url_matches_rule("https://ads.example/x", "https://site.example/", kind::image)) ++wrong;
        if (url_matches_rule("https://fine.example/x", "https://site.example/", kind::image)) ++wrong;
      }
    });
  // Each round installs a different list, such as one with "||other7.example^", while the shared
  // first rule keeps both expected answers unchanged. No ASSERT may return early between starting
  // the readers and joining them, because destroying a running std::thread ends the process.
  for (int i = 0; i < 200; ++i) {
    std::string list = "||ads.example^\n||other";
    list += std::to_string(i);
    list += ".example^\n";
    install_filter_engine(engine_of(list));
  }
  // Must be set before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Slot, RealListsDecideRealAddresses) {
  FilterEngine engine;
  // The three lists go one after another into a single engine, so their rules and exceptions act
  // on each other as in one list.
  for (const auto& path : {testing::easylist_path(), testing::easyprivacy_path(), testing::urlhaus_path()}) {
    std::string text = testing::read_list(path);
    // A list that cannot be read fails the test instead of skipping it, as an engine without its
    // rules would give misleading answers further down.
    ASSERT_FALSE(text.empty()) << path << ": install webext-ublock-origin-chromium";
    parse_filter_list(engine, text);
  }
  install_filter_engine(std::move(engine));
  // Has no third_party field, unlike Decision, because url_matches_rule is given both addresses
  // and settles the party itself.
  struct Case {
    const char* url;
    const char* page;
    ResourceType kind;
    bool blocked;
  };
  // Well-known tracking and advertising scripts come first, then ordinary libraries, fonts,
  // images, an embedded frame and a main page that must pass. The second half guards against rules
  // being applied too widely.
  const Case cases[] = {
      {"https://www.google-analytics.com/analytics.js", "https://www.bbc.co.uk/news", kind::script, true},
      {"https://www.googletagmanager.com/gtm.js?id=GTM-ABC", "https://shop.example.com/", kind::script, true},
      {"https://pagead2.googlesyndication.com/pagead/js/adsbygoogle.js", "https://blog.example.org/", kind::script,
       true},
      {"https://securepubads.g.doubleclick.net/tag/js/gpt.js", "https://www.theguardian.com/", kind::script, true},
      {"https://connect.facebook.net/en_US/fbevents.js", "https://shop.example.com/", kind::script, true},
      {"https://static.hotjar.com/c/hotjar-123.js?sv=6", "https://www.example.com/", kind::script, true},
      {"https://bat.bing.com/bat.js", "https://www.example.com/", kind::script, true},
      {"https://www.example.com/static/js/app.3f2a1.js", "https://www.example.com/", kind::script, false},
      {"https://cdn.jsdelivr.net/npm/jquery@3.7.1/dist/jquery.min.js", "https://www.example.com/", kind::script, false},
      {"https://fonts.gstatic.com/s/roboto/v30/KFOmCnqEu92Fr1Mu4mxK.woff2", "https://www.example.com/", kind::font,
       false},
      {"https://upload.wikimedia.org/wikipedia/commons/a/a9/Example.jpg", "https://en.wikipedia.org/wiki/Example",
       kind::image, false},
      {"https://www.youtube.com/embed/dQw4w9WgXcQ", "https://blog.example.org/", kind::subdocument, false},
      {"https://ajax.googleapis.com/ajax/libs/jquery/3.6.0/jquery.min.js", "https://www.example.com/", kind::script,
       false},
      {"https://www.wikipedia.org/", "https://www.wikipedia.org/", kind::document, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_matches_rule(c.url, c.page, c.kind), c.blocked);
  }
}

}  // namespace
}  // namespace kelvarin::filters

namespace kelvarin::filters {
namespace {

// The engine's filing (plain host records, keys other than the list's own
// token, three-byte pieces, bit filters) must give the answers of the
// rules read one by one. The reference below asks every rule of the lists.
struct Reference {
  struct Entry {
    FilterRule rule;
    // When set, the rule counts only where this name equals the rest of the request's host from
    // the start of a label, and the token is not consulted.
    std::optional<std::string> host;
    // Hash of a word that must stand in the address as a whole run of letters and digits; without
    // it the rule is skipped before its pattern is tried.
    std::optional<std::uint64_t> token;
    bool host_anchored = false;
  };
  // Kept apart because they are asked in a set order, and an entry goes into exactly one of them.
  // An exception is filed under exceptions even if its rule is marked important.
  std::vector<Entry> important, block, exceptions;

  void add_list(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // After a last line without a newline, start ends up past the end of the text and the loop
      // stops.
      start = end + 1;
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
      if (line.empty() || line[0] == '!' || line[0] == '[' || line[0] == '#') continue;
      bool hiding = false;
      // Any of these marks anywhere in the line makes it a hiding or scripting rule, which has no
      // say over requests. Dropping such lines here keeps them from being read as patterns by
      // parse_network_rule.
      for (std::string_view mark : {"#@#", "#?#", "#$#", "#%#", "#$?#", "$$", "#@$#", "#@%#", "##", "#@", "#?"})
        hiding = hiding || line.find(mark) != std::string_view::npos;
      if (hiding) continue;
      if (line.find_first_of("/|^*") == std::string_view::npos) {
        if (auto host = read_hosts_line(line)) {
          std::string h(*host);
          for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          FilterRule r;
          // A hosts entry is turned into the name followed by a separator, for all of kAllTypes.
          // With host set as well, any() accepts it for the name and its subdomains, and the name
          // is lowered first because any() compares it byte for byte.
          r.parts = {{PartKind::Literal, h}, {PartKind::Separator, {}}};
          r.types = kAllTypes;
          block.push_back({r, h, std::nullopt});
          continue;
        }
      }
      auto parsed = parse_network_rule(line);
      if (!parsed) continue;
      Entry e{parsed->rule, parsed->host, parsed->token, parsed->host_anchored};
      (parsed->exception ? exceptions : parsed->rule.important ? important : block).push_back(std::move(e));
    }
  }

  static bool any(const std::vector<Entry>& set, const FilterRequest& req) {
    std::size_t offset = req.url.find("://");
    // Position in the address where the host begins. Places found in req.host are added to it to
    // get places in req.url, so the host must follow "://" directly, or begin the text when there
    // is no scheme.
    offset = offset == std::string_view::npos ? 0 : offset + 3;
    std::vector<std::uint64_t> tokens;
    for (std::size_t i = 0; i < req.url.size();) {
      if (!std::isalnum(static_cast<unsigned char>(req.url[i]))) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < req.url.size() && std::isalnum(static_cast<unsigned char>(req.url[j]))) ++j;
      tokens.push_back(base::fnv1a64(req.url.substr(i, j - i)));
      i = j;
    }
    for (const Entry& e : set) {
      if (!rule_applies(e.rule, req)) continue;
      if (e.host) {
        for (std::size_t at = 0; at < req.host.size(); ++at) {
          if (at != 0 && req.host[at - 1] != '.') continue;
          if (req.host.substr(at) == *e.host &&
              pattern_matches_at(e.rule.parts, req.url, offset + at, e.rule.end_anchor))
            return true;
        }
      } else if (e.token && std::find(tokens.begin(), tokens.end(), *e.token) == tokens.end()) {
        continue;
      } else if (e.host_anchored) {
        // Without a whole host to compare, the pattern itself is tried at every start of a label
        // and nowhere else, which is what keeps "||wa.gmx." from matching "xwa.gmx.net".
        for (std::size_t at = 0; at < req.host.size(); ++at)
          if ((at == 0 || req.host[at - 1] == '.') &&
              pattern_matches_at(e.rule.parts, req.url, offset + at, e.rule.end_anchor))
            return true;
      } else if (e.token) {
        if (pattern_matches(e.rule, req.url)) return true;
      } else if (pattern_matches(e.rule, req.url)) {
        return true;
      }
    }
    return false;
  }

  bool should_block(const FilterRequest& req) const {
    if (req.resource_type != kind::document) {
      // The page is asked about as if it were itself a first-party main-frame load, so an
      // exception that matches it frees everything the page requests, important rules included.
      // For a document request the step is skipped, because the load is about to replace that
      // page.
      FilterRequest page{req.page_url, req.page_host, req.page_url, req.page_host, kind::document, 0};
      if (any(exceptions, page)) return false;
    }
    if (any(important, req)) return true;
    // The exceptions are looked at just when an ordinary rule has matched. Important rules have
    // returned by then, which is how they escape exceptions for the request.
    return any(block, req) && !any(exceptions, req);
  }
};

TEST(ShouldBlock, CompactFilingGivesTheAnswersOfEveryRuleAskedInTurn) {
  std::string easylist = testing::read_list(testing::easylist_path());
  std::string easyprivacy = testing::read_list(testing::easyprivacy_path());
  // Both lists must be there: with empty ones the engine and the reference would agree on blocking
  // nothing.
  ASSERT_FALSE(easylist.empty() || easyprivacy.empty()) << "install webext-ublock-origin-chromium";
  FilterEngine engine;
  parse_filter_list(engine, easylist);
  parse_filter_list(engine, easyprivacy);
  Reference ref;
  ref.add_list(easylist);
  ref.add_list(easyprivacy);

  // Addresses built from the lists' own patterns hit many rules; plain
  // site addresses hit few.
  std::vector<std::string> urls = {
      "https://www.example.com/",
      "https://www.example.com/static/app.js",
      "https://cdn.example.net/img/logo.png",
      "https://www.google-analytics.com/analytics.js",
      "https://example.org/ads/banner.gif?x=1",
      "https://a.b.c.d.example.co.uk/path/to/pixel.gif?id=42&utm_source=x",
      "http://127.0.0.1:8080/track",
  };
  const std::string_view lists[] = {easylist, easyprivacy};
  std::size_t n = 0;
  for (std::string_view list : lists) {
    for (std::size_t start = 0; start < list.size(); ++n) {
      std::size_t end = list.find('\n', start);
      if (end == std::string_view::npos) end = list.size();
      std::string_view line = list.substr(start, end - start);
      start = end + 1;
      // Takes one line in 127, counted over both lists together since n is not reset, and then
      // passes over comments, empty lines and anything with "#". The step ++n sits in the loop
      // header, so skipped lines count too.
      if (n % 127 != 0 || line.empty() || line[0] == '!' || line.find('#') != std::string_view::npos) continue;
      std::string_view pattern = line.substr(line.starts_with("@@") ? 2 : 0);
      pattern = pattern.substr(0, pattern.rfind('$'));
      // Puts in front what the anchor leaves out: a scheme for "||", nothing for "|", whose
      // pattern brings its own beginning, and a complete site for a pattern that may match
      // anywhere.
      std::string url = pattern.starts_with("||")  ? "https://"
                        : pattern.starts_with("|") ? ""
                                                   : "https://host.example/";
      for (char c : pattern.substr(pattern.starts_with("||") ? 2 : pattern.starts_with("|") ? 1 : 0))
        url += c == '^' ? '/' : c == '*' ? 'x' : c == '|' ? '?' : static_cast<char>(std::tolower(c));
      urls.push_back(url);
    }
  }
  const ResourceType kinds[] = {kind::script,         kind::image, kind::document,   kind::subdocument,
                                kind::xmlhttprequest, kind::popup, kind::stylesheet, kind::other};
  const std::string pages[] = {"https://www.example.com/news", "https://www.youtube.com/watch",
                               "https://host.example/"};
  std::size_t blocked = 0, checked = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    std::string_view url = urls[i];
    // Asks twice per address, with the next page, kind and party the second time, so both values
    // of third_party are tried. As 3 and 8 have no common factor, the index runs through all 24
    // pairings of page and kind.
    for (std::size_t v = 0; v < 2; ++v) {
      const std::string& page = pages[(i + v) % 3];
      FilterRequest req{url,           host_of(url),       page,
                        host_of(page), kinds[(i + v) % 8], static_cast<std::uint8_t>((i + v) % 2)};
      bool want = ref.should_block(req);
      blocked += want;
      ++checked;
      ASSERT_EQ(should_block(engine, req), want) << url << " from " << page << " kind " << req.resource_type;
    }
  }
  EXPECT_GT(checked, 1000u);
  // If hardly anything were blocked, an engine that lost rules could still agree most of the time,
  // so a fair share of positive answers is required.
  EXPECT_GT(blocked, checked / 10);
}

}  // namespace
}  // namespace kelvarin::filters

namespace kelvarin::filters {
namespace {

// Small random lists over a few words, so that rules share hosts, tokens and
// pieces and collide in every table; the engine must agree with every rule
// asked in turn on addresses made of the same words.
TEST(ShouldBlock, RandomSmallListsGiveTheAnswersOfEveryRuleAskedInTurn) {
  std::mt19937 rng(1215);
  // Takes the table by reference so that it stays an array and std::size can tell its length; a
  // pointer would have lost it.
  auto pick = [&](const auto& table) { return std::string_view(table[rng() % std::size(table)]); };
  const char* pieces[] = {"ads", "ad",      "a.b", "b.c", "x", "/", "^", "*",     ".js",
                          "?q=", "tracker", "com", "www", "-", "_", "%", "banner"};
  const char* options[] = {"image", "script", "~image", "third-party", "~third-party", "first-party", "important",
                           "document", "popup", "all", "domain=a.b", "domain=~s.a.b|a.b", "subdocument", "~document",
                           // longer lists, parents and exclusions alone, so that the
                           // domain bits of rules and pages meet in every way
                           "domain=b.c|x.a.b|www.com|tracker.com", "domain=~ads.b.c|~tracker.com", "domain=com",
                           "domain=ads.a.b|~x.a.b|s.a.b", "domain=~b|~c|~a.b.c"};
  const char* hosts[] = {"a.b", "s.a.b", "x.a.b", "b.c", "ads.b.c", "www.com", "tracker.com", "ads.a.b"};
  const char* paths[] = {"/", "ads", "ad", "x", ".js", "?q=", "tracker", "com", "-", "_", "%", "banner", "a.b", "/www"};
  const ResourceType kinds[] = {kind::script, kind::image, kind::document, kind::subdocument, kind::popup, kind::other};
  std::size_t blocked = 0, checked = 0;
  for (int round = 0; round < 300; ++round) {
    std::string list;
    // Lists of 2 to 13 rules. About one in eight is a hosts entry, with or without a leading
    // address; the rest are patterns, a quarter of them exceptions.
    for (int r = 2 + rng() % 12; r > 0; --r) {
      std::string line;
      if (rng() % 8 == 0) {
        line = std::string(rng() % 2 ? "0.0.0.0 " : "") + std::string(pick(hosts));
      } else {
        if (rng() % 4 == 0) line += "@@";
        std::uint32_t anchor = rng() % 4;
        line += anchor == 0 ? "||" : anchor == 1 ? "|" : "";
        if (anchor == 0) line += pick(hosts);
        if (anchor == 1) line += rng() % 2 ? "https://" : "http://";
        // After "||" and a host there may be no further piece, but the other forms get at least
        // one. Without that an unanchored rule could come out with no pattern at all.
        for (int p = rng() % 4 + (anchor == 0 ? 0 : 1); p > 0; --p) line += pick(pieces);
        if (rng() % 7 == 0) line += '|';
        if (rng() % 2) {
          line += '$';
          // Writes one to three options. o counts down, so a comma follows every option but the
          // last.
          for (int o = 1 + rng() % 3; o > 0; --o) {
            line += pick(options);
            if (o > 1) line += ',';
          }
        }
      }
      list += line + "\n";
    }
    FilterEngine engine;
    parse_filter_list(engine, list);
    Reference ref;
    ref.add_list(list);
    for (int q = 0; q < 60; ++q) {
      std::string page_host(pick(hosts)), host(pick(hosts));
      std::string url = std::string(rng() % 3 ? "https://" : "http://") + host;
      for (int p = rng() % 5; p > 0; --p) url += pick(paths);
      std::string page = "https://" + page_host + "/";
      FilterRequest req{
          url, host, page, page_host, kinds[rng() % std::size(kinds)], static_cast<std::uint8_t>(rng() % 2)};
      bool want = ref.should_block(req);
      blocked += want;
      ++checked;
      // A failure prints the whole list, which is short enough to be turned into a test of its
      // own.
      ASSERT_EQ(should_block(engine, req), want)
          << url << " from " << page << " kind " << req.resource_type << " party " << int(req.third_party) << "\n"
          << list;
    }
  }
  EXPECT_GT(blocked, checked / 20);
  // With the bound above, this keeps the mix useful: more than a twentieth blocked and less than
  // half, so neither answer could be given blindly and pass.
  EXPECT_LT(blocked, checked / 2);
}

}  // namespace
}  // namespace kelvarin::filters
