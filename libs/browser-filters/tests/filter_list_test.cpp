/*
 * Checks how filter text becomes rules in a FilterEngine, from single lines up to whole lists.
 * parse_network_rule and read_hosts_line are tested alone first, then parse_filter_list, whose
 * returned count is compared with the totals and selectors held by the engine. Where the form of a
 * rule is not proof enough, should_block is asked about sample addresses. Several lists can go
 * into one engine and add up. check_filter_list_text is a separate step that judges size and
 * encoding, and parsing does not depend on it having run.
 */
#include "kelvarin/filters/filter_list.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvarin/base/hash.h"
#include "kelvarin/filters/request_matching.h"
#include "support/real_lists.h"

namespace kelvarin::filters {
namespace {

using testing::read_list;

// Joins texts (g++ 12 warns falsely on chains of std::string +).
std::string cat(std::initializer_list<std::string_view> parts) {
  // Parts carry their length, so a zero byte inside a std::string part survives the join.
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// ---- network rules

struct RuleCase {
  std::string line;
  // When false, the fields below are not compared, so refused lines leave them at their defaults.
  bool usable;
  bool exception = false;
  ResourceType types = 0;
  // 0 stands for first-party requests, 1 for third-party ones and 2 for no restriction, as the
  // option cases show.
  std::uint8_t party = 2;
  // Null means that the parsed rule must have no host key. With token null as well, the rule is
  // expected to be untokenised.
  const char* host = nullptr;   // expected host key
  const char* token = nullptr;  // expected token text
};

TEST(NetworkRule, OptionsKindsAndFiling) {
  // Types are a bit mask. A blocking rule without type options gets 2047, "~script" takes away bit
  // 1 and leaves 2046, and "all" adds document (2048) for 4095 but not popup (4096). Of
  // contradicting party options the last one counts. In the last two cases "abc" is one part, so
  // 65,534 separators make 65,535 parts and still fit, while one more makes 65,536 and the rule is
  // refused.
  const RuleCase cases[] = {
      {"||ads.example.com^", true, false, 2047, 2, "ads.example.com"},
      {"@@||ads.example.com^$document", true, true, 2048, 2, "ads.example.com"},
      {"@@||ads.example.com^", true, true, 0, 2, "ads.example.com"},
      {"/banner/x$script,third-party", true, false, 1, 1, nullptr, "banner"},
      {"/banner/x$~script", true, false, 2046, 2, nullptr, "banner"},
      {"/banner/x$popup", true, false, 4096, 2, nullptr, "banner"},
      {"/banner/x$all", true, false, 4095, 2, nullptr, "banner"},
      {"/banner/x$ALL,image", true, false, 2, 2, nullptr, "banner"},
      {"/banner/x$~all", true, false, 2047, 2, nullptr, "banner"},
      {"/banner/x$first-party,3p", true, false, 2047, 1, nullptr, "banner"},
      {"/banner/x$~third-party", true, false, 2047, 0, nullptr, "banner"},
      {"/banner/x$~1p", true, false, 2047, 1, nullptr, "banner"},
      {"/banner/x$css,xhr,frame,doc,object-subrequest", true, false, 4 | 8 | 16 | 2048 | 1024, 2, nullptr, "banner"},
      {"/banner/x$script,", false},           // empty option
      {"/banner/x$redirect=noop.js", false},  // unknown option
      {"/banner/x$ script , image ", true, false, 3, 2, nullptr, "banner"},
      // A "/" after the last "$" keeps it in the pattern.
      {"/adv$/x.js", true, false, 2047, 2, nullptr, "adv"},
      {"/ads/", false},  // a regular expression shape
      {"/ads[0-9]+/", false},
      {"ab", false},                // fewer than 3 literal bytes
      {"||ab", false},              // host key without "."
      {"||*.example.com^", false},  // host-anchored starting with "*"
      {"|", false},
      {"@@", false},
      {"|||", false},
      {"adserver", true, false, 2047, 2},  // a bare word: untokenised
      {"||example.com/ads/*.gif", true, false, 2047, 2, "example.com"},
      // A host part that ends in "." or runs into "*" names no one host.
      {"||wa.gmx.", true, false, 2047, 2, nullptr, "gmx"},
      {"||metrics*.example.", true, false, 2047, 2, nullptr, "example"},
      {"||ads.*.criteo.com^", true, false, 2047, 2, nullptr, "criteo"},
      {"||example.com*/ads", true, false, 2047, 2, nullptr, "example"},
      {"||wa.gmx.^$script", true, false, 1, 2, nullptr, "gmx"},
      {"||ab*", true, false, 2047, 2},
      {"||a$b*", false},
      {"||EXAMPLE.com:8080/x", true, false, 2047, 2, "example.com"},
      {"|https://ads.", true, false, 2047, 2, nullptr, "https"},
      {"-ad-banner.", true, false, 2047, 2, nullptr, "banner"},
      {"^track^", true, false, 2047, 2, nullptr, "track"},
      {"*pixel*", true, false, 2047, 2},  // touches wildcards: no token
      // Parts beyond what a compact rule can count drop the rule, not part of it.
      {cat({"abc", std::string(65534, '^')}), true, false, 2047, 2},
      {cat({"abc", std::string(65535, '^')}), false},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_network_rule(c.line);
    ASSERT_EQ(parsed.has_value(), c.usable);
    // A refused line leaves the optional empty, so nothing below may look into it.
    if (!c.usable) continue;
    EXPECT_EQ(parsed->exception, c.exception);
    EXPECT_EQ(parsed->rule.types, c.types);
    EXPECT_EQ(parsed->rule.party, c.party);
    // Anchoring follows from the text alone and holds even without a host key: "||wa.gmx." is
    // host-anchored but filed by the token "gmx".
    EXPECT_EQ(parsed->host_anchored, c.line.starts_with("||") || c.line.starts_with("@@||"));
    EXPECT_EQ(parsed->host.has_value(), c.host != nullptr);
    if (c.host) { EXPECT_EQ(*parsed->host, c.host); }
    // A rule is filed under one key at most, and a host key takes the place of a token.
    EXPECT_FALSE(parsed->host && parsed->token);
    EXPECT_EQ(parsed->token.has_value(), c.token != nullptr);
    // Tokens are kept as hashes of their text, so the expected text is hashed the same way.
    if (c.token) { EXPECT_EQ(*parsed->token, base::fnv1a64(c.token)); }
  }
}

TEST(NetworkRule, PatternPartsAnchorsAndDomains) {
  // The first "|" and the one before "$" are anchors. "**" folds into one wildcard, "Ad" is
  // lowered, and the lone "~" and the empty entry at the end of the domain list are skipped
  // without spoiling the rule.
  auto r = parse_network_rule("|http://*^Ad**x.js|$Domain=Example.com|~Sub.Example.com|~|,important");
  ASSERT_TRUE(r);
  std::vector<PatternPart> want = {
      {PartKind::Literal, "http://"}, {PartKind::Wildcard, ""}, {PartKind::Separator, ""},
      {PartKind::Literal, "ad"},      {PartKind::Wildcard, ""}, {PartKind::Literal, "x.js"},
  };
  EXPECT_EQ(r->rule.parts, want);
  EXPECT_TRUE(r->rule.start_anchor);
  EXPECT_TRUE(r->rule.end_anchor);
  EXPECT_TRUE(r->rule.important);
  EXPECT_EQ(r->rule.include_domains, std::vector<std::string>{"example.com"});
  EXPECT_EQ(r->rule.exclude_domains, std::vector<std::string>{"sub.example.com"});
  // "http" is closed by the start anchor and by ":".
  EXPECT_EQ(r->token, base::fnv1a64("http"));

  auto key = parse_network_rule("||cdn.example.com/ads?x=1");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key->host, "cdn.example.com");
  // "||" is recorded as host_anchored and does not set the start anchor of a single "|".
  EXPECT_FALSE(key->rule.start_anchor);
  // The longest closed run wins; of equal ones the first.
  EXPECT_FALSE(parse_network_rule("/abc/defg/hij/"));  // a regular expression shape
  // "defg" and "hijk" are both four bytes long, so the first is taken. The final "x" keeps the
  // line from ending in "/", which would make it look like a regular expression.
  EXPECT_EQ(parse_network_rule("/abc/defg/hijk/x")->token, base::fnv1a64("defg"));
  EXPECT_EQ(parse_network_rule("|abc/ghi/")->token, base::fnv1a64("abc"));
}

TEST(HostsLine, FormsAcceptedAndRefused) {
  struct Case {
    std::string line;
    const char* host;
  };
  // A null host means that the line is refused. The host keeps its letter case and loses one
  // trailing dot. The no-break space case is split into two literals because the "a" after \xa0
  // would otherwise be read as another hex digit.
  const Case cases[] = {
      {"0.0.0.0 ads.example.com # comment", "ads.example.com"},
      {"127.0.0.1\tAds.Example.com", "Ads.Example.com"},
      {":: tracker.example.net.", "tracker.example.net"},
      {"::1 a.b", "a.b"},
      {"example.org", "example.org"},
      {"example.org #c", "example.org"},
      {"127.0.0.1 localhost", nullptr},  // no "."
      {"0.0.0.0 a.com b.com", nullptr},  // several hosts
      {"0.0.0.0", nullptr},
      {"bad$host.com", nullptr},
      {"", nullptr},
      {"ex\xc2\xa0"
       "ample.org",
       nullptr},  // a no-break space splits the fields
      // Address pieces of the filter syntax, not hosts.
      {".900x100.", nullptr},
      {"-scroll-tracker.js", nullptr},
      {"_chartbeat.js", nullptr},
      {".EventTracking.", nullptr},
      {"0.0.0.0 .ads.example.com", nullptr},
      {"0.0.0.0 ads..example.com", nullptr},
      {"0.0.0.0 9ads.example.com.", "9ads.example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto host = read_hosts_line(c.line);
    ASSERT_EQ(host.has_value(), c.host != nullptr);
    if (c.host) { EXPECT_EQ(*host, c.host); }
  }
}

// ---- whole lists

TEST(FilterList, AddressPiecesThatLookLikeHostsMatchAsPieces) {
  FilterEngine engine;
  // All four lines are refused by read_hosts_line but still count, because they fall through to
  // pattern rules.
  EXPECT_EQ(parse_filter_list(engine, ".900x100.\n-scroll-tracker.js\n_chartbeat.js\n.EventTracking.\n"), 4u);
  struct Case {
    const char* url;
    bool blocked;
  };
  // The two negative cases lack the leading "." or "-" of the piece: "900x100." follows "//" and
  // "scroll-tracker.js" follows "/". The punctuation is thus part of the match. ".EventTracking."
  // also shows that case is ignored.
  const Case cases[] = {
      {"https://cdn.example/banner.900x100.gif", true},
      {"https://cdn.example/js/page-scroll-tracker.js", true},
      {"https://static.example/_chartbeat.js", true},
      {"https://cdn.example/a.eventtracking.js", true},
      {"https://900x100.example/", false},
      {"https://cdn.example/scroll-tracker.js", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string_view url = c.url;
    std::string_view host = url.substr(8, url.find('/', 8) - 8);
    EXPECT_EQ(should_block(engine, FilterRequest{url, host, "https://site.example/", "site.example", kind::script, 1}),
              c.blocked);
  }
}

TEST(FilterList, LineKindsCountedOrSkipped) {
  FilterEngine engine;
  std::string list =
      "[Adblock Plus 2.0]\n"
      "! comment\r\n"
      "# hosts comment\n"
      "   \n"
      "||ads.example.com^\n"
      "/banner/*$image\r\n"
      "\xe2\x80\x83"
      "0.0.0.0 tracker.example.net\xe2\x80\x83\n"  // em spaces trimmed
      "##.ad-slot\n"
      "example.com,~shop.example.com##.sponsor\n"
      "example.com#@#.ad-slot\n"
      "example.com#@#+js(nobab)\n"
      "example.com##+js(nobab)\n"
      "example.com#?#.ad:has-text(Sponsored)\n"
      "example.com#$#body { overflow: auto }\n"
      "example.com#%#window.x=1\n"
      "example.com$$script\n"
      "example.com#@$#.x\n"
      "##div:has-text(Ad)\n"
      "##.x{color:red}\n"
      "example.com#@.x\n"
      "/ads/\n"
      "/banner/$unknownoption\n"
      "! another comment\n";
  std::uint64_t count = parse_filter_list(engine, list);
  // 3 network rules and 2 hiding rules; the rest is skipped or not counted.
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(engine.rule_count(), 3u);
  EXPECT_EQ(engine.hiding_rule_count(), 2u);
  // The exception is stored although it was not counted, and the "+js" line for the same domain
  // leaves no entry beside it.
  EXPECT_EQ(engine.domain_exceptions("example.com"), std::vector<std::string>{".ad-slot"});
  EXPECT_EQ(engine.domain_selectors("example.com"), std::vector<std::string>{".sponsor"});
  EXPECT_TRUE(engine.domain_selectors("shop.example.com").empty());

  // A second list adds to the same tables.
  EXPECT_EQ(parse_filter_list(engine, "||more.example^\n||third.example^$third-party\n"), 2u);
  // The three rules of the first list plus two new ones; parsing does not clear the engine.
  EXPECT_EQ(engine.rule_count(), 5u);
}

TEST(FilterList, EachLineAloneIsCountedOrSkipped) {
  struct Case {
    std::string line;
    std::size_t network;
    std::uint64_t hiding;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"! comment", 0, 0},
      {"[Adblock Plus 2.0]", 0, 0},
      {"# comment", 0, 0},
      {"#@#.x", 0, 0},  // "#" but not "##" first
      {"example.com#@#.x", 0, 0},
      {"example.com#@#+js(x)", 0, 0},
      {"example.com#?#.x", 0, 0},
      {"example.com#$#.x", 0, 0},
      {"example.com#%#x", 0, 0},
      {"example.com#$?#.x", 0, 0},
      {"example.com$$script", 0, 0},
      {"example.com#@$#.x", 0, 0},
      {"example.com#@%#.x", 0, 0},
      {"example.com#@.x", 0, 0},
      {"example.com#?.x", 0, 0},
      {"example.com##.x{color:red}", 0, 0},
      {"##.ad", 0, 1},
      {"example.com", 1, 0},
      {"example.com$script", 1, 0},
      {"127.0.0.1 localhost", 1, 0},  // no host line: an untokenised rule
      {"0.0.0.0 a.com b.com", 1, 0},  // several hosts: the same
      {"0.0.0.0 Ads.Example.COM # x", 1, 0},
      {"/ads/", 0, 0},
      {"ab", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FilterEngine engine;
    // Each case has a new engine, so the returned count must equal the two totals checked below
    // and a line filed in the wrong table is noticed.
    EXPECT_EQ(parse_filter_list(engine, c.line + "\n"), c.network + c.hiding);
    EXPECT_EQ(engine.rule_count(), c.network);
    EXPECT_EQ(engine.hiding_rule_count(), c.hiding);
  }

  FilterEngine engine;
  parse_filter_list(engine, "example.com\nexample.org$script\n127.0.0.1 localhost\n0.0.0.0 Ads.Example.COM # x\n");
  // The page asking is always site.example, so the checks differ just in address, host and type.
  auto blocks = [&](std::string_view url, std::string_view host, ResourceType kind) {
    return should_block(engine, FilterRequest{url, host, "https://site.example/", "site.example", kind, 1});
  };
  // A plain domain acts as "||domain^$all"; with an option it is a pattern.
  EXPECT_TRUE(blocks("https://example.com/", "example.com", kind::document));
  EXPECT_TRUE(blocks("https://sub.example.com/a.png", "sub.example.com", kind::image));
  // "$all" covers 4095, which leaves out the popup bit.
  EXPECT_FALSE(blocks("https://example.com/", "example.com", kind::popup));
  EXPECT_TRUE(blocks("https://example.org/a.js", "example.org", kind::script));
  // The script option narrows the rule to one type, so opening the same domain as a document is
  // allowed.
  EXPECT_FALSE(blocks("https://example.org/", "example.org", kind::document));
  EXPECT_FALSE(blocks("http://localhost/", "localhost", kind::document));
  EXPECT_FALSE(blocks("http://127.0.0.1/localhost", "127.0.0.1", kind::document));
  EXPECT_TRUE(blocks("https://ads.example.com/x", "ads.example.com", kind::image));
}

TEST(FilterList, HostsTooLongToStoreAreDroppedNotCut) {
  // The four bytes of ".com" are part of the length, so the result has exactly the size asked for.
  auto site = [](std::size_t length) { return cat({std::string(length - 4, 'a'), ".com"}); };
  struct Case {
    std::size_t host_bytes;
    std::size_t rules;
  };
  // 300 takes the general form; 65,536 and more do not fit it.
  const Case cases[] = {{255, 1}, {300, 1}, {65535, 1}, {65536, 0}, {70000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_bytes);
    FilterEngine engine;
    const std::string host = site(c.host_bytes);
    // The same host is given once as a hosts line and once as a bare domain, so both ways in must
    // keep or drop it: two rules or none.
    EXPECT_EQ(parse_filter_list(engine, cat({"0.0.0.0 ", host, "\n", host, "\n"})), 2 * c.rules);
    const std::string url = cat({"https://", host, "/x"});
    const FilterRequest req{url, host, "https://site.example/", "site.example", kind::image, 1};
    EXPECT_EQ(should_block(engine, req), c.rules != 0);
    // What a cut would have left behind must not match either.
    const std::string cut = std::string(c.host_bytes % 65536, 'a');
    // A length cut to 16 bits would leave 70,000 - 65,536 = 4,464 bytes, all "a", and 65,536 would
    // leave an empty host. For lengths that fit, this is a different host without ".com", which
    // must not match either.
    const std::string cut_url = cat({"https://", cut, "/x"});
    EXPECT_FALSE(
        should_block(engine, FilterRequest{cut_url, cut, "https://site.example/", "site.example", kind::image, 1}));
  }
}

TEST(FilterList, GenericSelectorsKeepListOrder) {
  FilterEngine engine;
  // A rule that lists just excluded domains is still generic and keeps its place between those
  // without domains.
  parse_filter_list(engine, "~a.com##.x\n##.y\n~b.com,~c.com##.z\n##.w\n");
  auto generic = engine.generic_selectors();
  ASSERT_EQ(generic.size(), 4u);
  const char* want[] = {".x", ".y", ".z", ".w"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(generic[i].selector, want[i]);
  EXPECT_EQ(generic[0].exclude_domains, std::vector<std::string>{"a.com"});
  EXPECT_EQ(generic[2].exclude_domains, (std::vector<std::string>{"b.com", "c.com"}));
  EXPECT_TRUE(generic[3].exclude_domains.empty());
}

TEST(FilterList, HidingRuleShapes) {
  FilterEngine engine;
  // The "#" counts: 1 + 299 bytes is the longest selector kept here, and 1 + 300 is refused. The
  // exception below has 400 bytes and is stored all the same.
  std::string sel300 = cat({"#", std::string(299, 'a')});
  std::string sel301 = cat({"#", std::string(300, 'a')});
  std::string long_exception = cat({"a.com#@#", std::string(400, 'b')});
  std::uint64_t count = parse_filter_list(engine, cat({"##", sel300, "\n##", sel301, "\n", long_exception,
                                                       "\n#@#.nodomain\n~a.com,~B.com##.everywhere-but\n"
                                                       "Sub.A.com,~a.com##.only-sub\n"}));
  // Counted are the 300-byte selector, .everywhere-but and .only-sub. The longer selector and the
  // exception without a domain are dropped, and the long exception is stored but not counted.
  EXPECT_EQ(count, 3u);
  auto generic = engine.generic_selectors();
  ASSERT_EQ(generic.size(), 2u);
  EXPECT_EQ(generic[0].selector, sel300);
  EXPECT_TRUE(generic[0].exclude_domains.empty());
  EXPECT_EQ(generic[1].selector, ".everywhere-but");
  EXPECT_EQ(generic[1].exclude_domains, (std::vector<std::string>{"a.com", "b.com"}));
  // ~a.com lies above sub.a.com and so does not take the selector away. Domain names are lowered
  // on the way in.
  EXPECT_EQ(engine.domain_selectors("sub.a.com"), std::vector<std::string>{".only-sub"});
  EXPECT_TRUE(engine.domain_selectors("a.com").empty());
  EXPECT_EQ(engine.domain_exceptions("a.com"), std::vector<std::string>{std::string(400, 'b')});
}

TEST(FilterList, SelectorsThatCouldLeaveTheirRuleAreRefused) {
  // Selectors end up inside ":is(...){...}", so anything that could close or swallow that text is
  // refused: a brace even within quotes, an opened comment, an unclosed quote or bracket, or a
  // final backslash, which would escape the ")" after it. "\:" is an ordinary escape and stays.
  const std::pair<std::string, bool> cases[] = {
      {"div.ad", true},
      {"a[href^=\"http://x/\"]", true},
      {"div:not([id='a,b'])", true},
      {"a[title=\"}\"]", false},
      {".ad}body{display:none", false},
      {".ad/*", false},
      {std::string(".ad\0x", 4), false},
      {"a[href=\"x]", false},
      {"a[href='x\"]", false},
      {"div:not(.a", false},
      {"div.a)", false},
      {"div[x)]", false},
      {".a\\", false},
      {".a\\}", false},
      {".a\\:b", true},
  };
  for (const auto& [selector, kept] : cases) {
    SCOPED_TRACE(selector);
    FilterEngine engine;
    // Each selector goes in once as generic and once under a domain, so both forms must give the
    // same verdict.
    EXPECT_EQ(parse_filter_list(engine, cat({"##", selector, "\nexample.com##", selector, "\n"})), kept ? 2u : 0u);
  }
}

TEST(FilterList, RealListsParseAndAMalformedLineIsDroppedAlone) {
  struct Expect {
    std::filesystem::path path;
    std::uint64_t at_least;
  };
  const Expect lists[] = {
      {testing::easylist_path(), 60000}, {testing::easyprivacy_path(), 40000}, {testing::urlhaus_path(), 3000}};
  FilterEngine all;
  std::uint64_t total = 0;
  for (const Expect& e : lists) {
    SCOPED_TRACE(e.path.string());
    std::string text = read_list(e.path);
    ASSERT_FALSE(text.empty()) << "install webext-ublock-origin-chromium";
    ASSERT_TRUE(check_filter_list_text(text));
    FilterEngine alone;
    std::uint64_t count = parse_filter_list(alone, text);
    EXPECT_GE(count, e.at_least);
    EXPECT_EQ(count, alone.rule_count() + alone.hiding_rule_count());
    total += parse_filter_list(all, text);

    // Broken lines in the middle cost only themselves.
    std::size_t cut = text.find('\n', text.size() / 2) + 1;
    std::string damaged = cat({std::string_view(text).substr(0, cut), "/ad$,,\n##a{\n||\n@@\n$$$\n\x01\xff\n",
                               std::string_view(text).substr(cut)});
    FilterEngine again;
    // None of the inserted lines may count, nor may one disturb the line that follows it, so the
    // total stays the same.
    EXPECT_EQ(parse_filter_list(again, damaged), count);
  }
  // Holds only if each call returns what it added itself, not a running total, and a rule found in
  // two lists counts in both.
  EXPECT_EQ(all.rule_count() + all.hiding_rule_count(), total);
}

TEST(FilterList, HugeOrBinaryTextIsRefused) {
  std::string huge(kMaxFilterListBytes + 1, 'a');
  auto refused = check_filter_list_text(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not read the list: it is larger than 64 MiB.");
  // Now exactly at the limit, which is still accepted.
  huge.pop_back();
  EXPECT_TRUE(check_filter_list_text(huge));

  // The length is given because the bytes contain zeros. 0x8b cannot begin a UTF-8 character,
  // which is what gets the text refused.
  std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48", 12);
  auto binary = check_filter_list_text(gzip);
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error(), "Could not read the list: it is not UTF-8 text.");

  // Garbage handed over anyway yields a stray rule at most, never a failure.
  FilterEngine engine;
  // The bytes hold no line break, so they form a single line and can give one rule at most.
  EXPECT_LE(parse_filter_list(engine, gzip), 1u);
}

}  // namespace
}  // namespace kelvarin::filters
