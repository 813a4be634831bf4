/*
 * Tests the two steps that judge a web page: parse_signals turns JSON into Signals, and check_page
 * turns Signals into an optional PageVerdict. The steps are tested apart, with Signals built
 * directly in code for check_page, so no browser or network is needed. The tables compare whole
 * verdicts, which fixes the headline, the level and the order of the details. Further tests cover
 * how findings affect each other: a danger keeps the headline over warnings, and a form that posts
 * to another host makes weak signs count alone.
 */
#include "kelvarin/shield/page.h"

#include <gtest/gtest.h>

#include <utility>

namespace kelvarin::shield {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it
// must stay outside the unnamed namespace below. The cast to int makes the level print as a number
// even if its underlying type is a character type.
void PrintTo(const PageVerdict& v, std::ostream* out) {
  *out << "{" << int(std::to_underlying(v.level)) << ", \"" << v.headline << "\"";
  for (const std::string& d : v.details) *out << ", \"" << d << "\"";
  *out << "}";
}

namespace {

// These texts must match the output of check_page letter for letter. A verdict has one headline
// but a detail for each finding, so a finding that loses the headline still shows its detail.
const std::string kMiner = "This page is secretly using your computer to mine cryptocurrency.";
const std::string kMinerDetail = "A cryptocurrency-mining script is running on this page.";
const std::string kScam = "This page looks like a fake virus or tech-support scam.";
const std::string kScamDetail =
    "It claims your computer is infected and tells you to call a number or install a fix. Real warnings never "
    "appear on websites.";
const std::string kRansomDetail =
    "It says your files are encrypted and asks for payment. A web page cannot encrypt your files.";
const std::string kLetters = "This sign-in page uses look-alike letters in its address.";
const std::string kLettersDetail = "Its address contains special characters that imitate normal letters.";
const std::string kElsewhere = "A password typed here would be sent to another website.";
const std::string kFrames = "This page hides several invisible frames from other sites.";
const std::string kScrambled = "This page runs scrambled code.";
const std::string kScrambledDetail = "Several scripts hide what they do behind layers of encoding.";

std::string frames_detail(int n) {
  return std::to_string(n) + " tiny or invisible frames load other websites (a common way to attack visitors).";
}

// Sets has_password, without which check_page skips the sign-in tests and ignores foreign_form.
Signals sign_in(std::string host, std::string title, std::string foreign_form = "") {
  Signals s;
  s.host = std::move(host);
  s.title = std::move(title);
  s.has_password = true;
  s.foreign_form = std::move(foreign_form);
  return s;
}

struct Case {
  std::string name;
  Signals signals;
  // An empty optional means that check_page returns no verdict at all, not a verdict with a low
  // level.
  std::optional<PageVerdict> want;
};

TEST(CheckPage, FindingsLevelsAndHeadlines) {
  Signals quiet;
  quiet.hidden_frames = 2;
  quiet.obfuscated = 1;
  quiet.title = "Sign in to PayPal";  // no password field: no sign-in tests

  // Two dangers at once: the miner takes the headline and the scam is left with its detail. The
  // frames and scrambled code are listed after them.
  Signals miner_scam;
  miner_scam.miner = true;
  miner_scam.scam_text = true;
  miner_scam.obfuscated = 5;
  miner_scam.hidden_frames = 4;

  Signals ransom;
  ransom.ransom_text = true;

  // Three frames with one scrambled script give no verdict. Raising the scripts to two, along with
  // more frames, brings both findings, and the frames supply the headline.
  Signals frames_only;
  frames_only.hidden_frames = 3;
  frames_only.obfuscated = 1;
  Signals frames_and_code = frames_only;
  frames_and_code.hidden_frames = 5;
  frames_and_code.obfuscated = 2;

  const Case cases[] = {
      {"nothing", quiet, std::nullopt},
      {"first danger keeps the headline", miner_scam,
       PageVerdict{kMiner, {kMinerDetail, kScamDetail, frames_detail(4), kScrambledDetail}, WarningLevel::Danger}},
      {"ransom", ransom, PageVerdict{"This page shows a ransom message.", {kRansomDetail}, WarningLevel::Danger}},
      {"frames alone", frames_only, std::nullopt},
      {"frames with code", frames_and_code,
       PageVerdict{kFrames, {frames_detail(5), kScrambledDetail}, WarningLevel::Warning}},
      {"look-alike brand on a deep host", sign_in("PayPal.com.secure-check.example.net", "PayPal - Log In"),
       PageVerdict{"This looks like a fake Paypal sign-in page.",
                   {"The page says it is Paypal, but it is on paypal.com.secure-check.example.net, which is not "
                    "Paypal's website."},
                   WarningLevel::Danger}},
      {"brand label on a short host", sign_in("paypal.example.com", "Log in to PayPal"), std::nullopt},
      {"brand word first label of a two-label host", sign_in("hdfc.evil", "HDFC secure login"), std::nullopt},
      {"brand's own deep host", sign_in("www.accounts.paypal.com", "Log in to your PayPal account"), std::nullopt},
      {"brand's own country domain", sign_in("signin.eu.amazon.co.uk", "Amazon Sign-In password"), std::nullopt},
      {"brand without sign-in word", sign_in("a.b.c.example", "Netflix originals"), std::nullopt},
      {"sign-in word without brand", sign_in("a.b.c.example", "Please sign in"), std::nullopt},
      {"first listed brand wins", sign_in("a.b.c.example", "Microsoft and Google login"),
       PageVerdict{"This looks like a fake Microsoft sign-in page.",
                   {"The page says it is Microsoft, but it is on a.b.c.example, which is not Microsoft's website."},
                   WarningLevel::Danger}},
      {"look-alike letters", sign_in("xn--pypal-4ve.com", "Welcome"),
       PageVerdict{kLetters, {kLettersDetail}, WarningLevel::Warning}},
      {"xn-- inside a label", sign_in("shop-xn--p1ai.example", "Welcome"), std::nullopt},
      {"password posted elsewhere", sign_in("shop.example.com", "Checkout", "Collect.Evil.net"),
       PageVerdict{kElsewhere,
                   {"The sign-in form posts to collect.evil.net, not to shop.example.com."},
                   WarningLevel::Warning}},
      {"same site www to login", sign_in("www.example.com", "Account", "login.example.com"), std::nullopt},
      {"same site under co.uk", sign_in("www.shop.co.uk", "Account", "secure.shop.co.uk"), std::nullopt},
      {"other site under co.uk", sign_in("shop.co.uk", "Account", "other.co.uk"),
       PageVerdict{kElsewhere, {"The sign-in form posts to other.co.uk, not to shop.co.uk."}, WarningLevel::Warning}},
      {"identity provider", sign_in("news.example", "Comments", "accounts.google.com"), std::nullopt},
      {"identity provider subdomain", sign_in("news.example", "Comments", "eu.login.microsoftonline.com"),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check_page(c.signals), c.want) << c.name;
}

// Pages on a shared host (github.io, blogspot.com) belong to different
// people: a form on one that posts to another is exactly the phishing case.
TEST(CheckPage, SharedHostingSuffixesAreSeparateSites) {
  // With github.io as a suffix, the sites are victim.github.io and collector.github.io, so the
  // form leaves its site. In the second check docs.victim.github.io and victim.github.io share one
  // site and nothing is reported.
  auto verdict = check_page(sign_in("victim.github.io", "Project", "collector.github.io"));
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->headline, kElsewhere);
  EXPECT_FALSE(check_page(sign_in("docs.victim.github.io", "Project", "victim.github.io")));
}

TEST(CheckPage, PostingElsewhereLowersTheFrameAndCodeThresholds) {
  // Posting to the same site or to an identity provider makes no finding of
  // its own, yet each frame or code sign then counts alone.
  Signals frames = sign_in("www.example.com", "Account", "login.example.com");
  // The same count gave no verdict in frames_only above, where no form posted to another host.
  frames.hidden_frames = 3;
  EXPECT_EQ(check_page(frames), (PageVerdict{kFrames, {frames_detail(3)}, WarningLevel::Warning}));

  Signals code = sign_in("news.example", "Comments", "accounts.google.com");
  code.obfuscated = 2;
  EXPECT_EQ(check_page(code), (PageVerdict{kScrambled, {kScrambledDetail}, WarningLevel::Warning}));

  // Without a password field the foreign form host is ignored.
  Signals no_password = code;
  // The two scrambled scripts are still set, but with the form host ignored they are again too
  // weak to count alone.
  no_password.has_password = false;
  EXPECT_FALSE(check_page(no_password));
}

TEST(CheckPage, WarningsUnderADangerKeepTheDangerHeadline) {
  // One page with four findings: a borrowed brand, look-alike letters, a form posting elsewhere
  // and hidden frames. The three frames count without scrambled code because of that form.
  Signals s = sign_in("xn--80ak6aa92e.com", "Apple ID sign in", "steal.example");
  s.hidden_frames = 3;
  auto verdict = check_page(s);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->level, WarningLevel::Danger);
  EXPECT_EQ(verdict->headline, "This looks like a fake Apple sign-in page.");
  // Must be fatal, since the indexing below would read past the end of a shorter list. The details
  // follow the order of the checks: brand, letters, form, frames.
  ASSERT_EQ(verdict->details.size(), 4u);
  EXPECT_EQ(verdict->details[1], kLettersDetail);
  EXPECT_EQ(verdict->details[3], frames_detail(3));
}

TEST(ParseSignals, MissingOrMistypedMembersTakeTheirDefaults) {
  Signals full;
  full.host = "shop.example";
  full.title = "Sign in";
  full.miner = true;
  full.hidden_frames = 4;
  full.obfuscated = 2;
  full.scam_text = true;
  full.ransom_text = true;
  full.has_password = true;
  full.foreign_form = "collect.example";
  Signals clamped;
  // The largest 32-bit unsigned value. The input 99999999999 must stop there; plain wrapping would
  // give 1215752191.
  clamped.hidden_frames = 4294967295u;
  Signals floored;
  // Fractions are cut off, not rounded, so 3.7 becomes 3. Negative counts, including -0.5, end up
  // as 0.
  floored.obfuscated = 3;
  struct Case {
    std::string_view json;
    Signals want;
  } cases[] = {
      {R"({"host":"shop.example","title":"Sign in","miner":true,"hidden_frames":4,"obfuscated":2,)"
       R"("scam_text":true,"ransom_text":true,"has_password":true,"foreign_form":"collect.example"})",
       full},
      {"{}", Signals{}},
      {R"({"miner":"yes","has_password":1,"title":7,"host":null,"hidden_frames":"9","extra":[1,2]})", Signals{}},
      {R"({"hidden_frames":-3,"obfuscated":-0.5})", Signals{}},
      {R"({"hidden_frames":99999999999})", clamped},
      {R"({"obfuscated":3.7})", floored},
  };
  // A member of the wrong type is treated as absent and nothing is converted: "yes" and 1 do not
  // become true, and the string "9" is not a count. Unknown members are ignored.
  for (const Case& c : cases) {
    auto parsed = parse_signals(c.json);
    ASSERT_TRUE(parsed) << c.json;
    EXPECT_EQ(*parsed, c.want) << c.json;
  }
  // Here the whole input is refused rather than filled with defaults. An array or a bare string is
  // valid JSON but not an object, and the byte \xff is never valid UTF-8, so one bad title rejects
  // everything.
  for (std::string_view bad : {"", "[]", "\"sec\"", "{\"host\":", "{\"title\":\"\xff\"}"})
    EXPECT_FALSE(parse_signals(bad)) << bad;
}

}  // namespace
}  // namespace kelvarin::shield
