/*
 * Checks how command-line arguments become start options, a help request or an error text, and how
 * long a capture waits. The argument cases go through one parse helper, and those that expect
 * options also go through a second one that unpacks the result. The parser takes a plain list of
 * strings, so no window or profile is needed.
 */
#include "state/start_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvarin::app {
namespace {

using Args = std::vector<std::string>;

std::expected<std::variant<StartOptions, ShowHelp>, std::string> parse(const Args& args) {
  return parse_start_options(args);
}

// A parse error is reported here with its text, but a help result is not. Both give default
// options, so after an unexpected help result only the caller's own comparisons can fail.
StartOptions options_of(const Args& args) {
  auto parsed = parse(args);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
  if (!parsed || !std::holds_alternative<StartOptions>(*parsed)) return {};
  return std::get<StartOptions>(*parsed);
}

TEST(StartOptions, NoArgumentsGiveTheDefaultProfileAndNothingElse) {
  const StartOptions o = options_of({});
  EXPECT_EQ(o.profile, "Default");
  // These are tested for presence, not for their value: a delay of 0 would count as set, and
  // capture_wait relies on that difference.
  EXPECT_FALSE(o.url || o.screenshot || o.diagnostics || o.capture_delay_ms);
  EXPECT_FALSE(o.is_private || o.dark || o.clear_cache || o.restarted);
}

TEST(StartOptions, EachOptionAndFlagIsRead) {
  const StartOptions o =
      options_of({"--profile", "work", "--private", "--dark", "--clear-cache", "--restarted", "--screenshot", "a.png",
                  "--diagnostics", "r.json", "--capture-delay-ms", "+250", "--url", "https://example.test/"});
  EXPECT_EQ(o.profile, "work");
  EXPECT_TRUE(o.is_private && o.dark && o.clear_cache && o.restarted);
  EXPECT_EQ(o.screenshot, "a.png");
  EXPECT_EQ(o.diagnostics, "r.json");
  EXPECT_EQ(o.capture_delay_ms, 250u);
  EXPECT_EQ(o.url, "https://example.test/");
}

TEST(StartOptions, ValuesAreTakenWhateverTheyLookLikeAndTheLastOneWins) {
  // An option takes the next argument unread, so "--private" becomes the address and the flag
  // stays off.
  const StartOptions o = options_of({"--url", "--private", "--profile", "a", "--profile", "b"});
  EXPECT_EQ(o.url, "--private");
  EXPECT_FALSE(o.is_private);
  EXPECT_EQ(o.profile, "b");
  EXPECT_EQ(options_of({"http://"}).url, "http://");
  // This is the largest accepted delay; one more is in the error table below.
  EXPECT_EQ(options_of({"--capture-delay-ms", "18446744073709551615"}).capture_delay_ms, UINT64_MAX);
}

TEST(StartOptions, ErrorsNameTheirCase) {
  // A missing value and a bad one differ: "--capture-delay-ms" at the end is "Missing delay", but
  // followed by an empty string it is "Invalid delay".
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"--profile"}, "Missing profile name"},
      {{"--url"}, "Missing address"},
      {{"--screenshot"}, "Missing screenshot path"},
      {{"--diagnostics"}, "Missing report path"},
      {{"--capture-delay-ms"}, "Missing delay"},
      {{"--capture-delay-ms", ""}, "Invalid delay"},
      {{"--capture-delay-ms", "+"}, "Invalid delay"},
      {{"--capture-delay-ms", "-"}, "Invalid delay"},
      {{"--capture-delay-ms", "-1"}, "Invalid delay"},
      {{"--capture-delay-ms", "18446744073709551616"}, "Invalid delay"},
      {{"--capture-delay-ms", "12a"}, "Invalid delay"},
      {{"-h"}, "Unknown option. Use --help."},
      {{"--profile=work"}, "Unknown option. Use --help."},
      {{"--PRIVATE"}, "Unknown option. Use --help."},
      {{"HTTP://example.test"}, "Unknown option. Use --help."},
      {{"example.test"}, "Unknown option. Use --help."},
      {{"nonsense", "--help"}, "Unknown option. Use --help."},
      // The first failing argument ends the parse.
      {{"--bad", "--url"}, "Unknown option. Use --help."},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    // Stops the test here, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(parsed.has_value()) << c.args.front();
    EXPECT_EQ(parsed.error(), c.error) << c.args.front();
  }
}

TEST(StartOptions, HelpStopsTheParseAndIsTheNineLines) {
  auto parsed = parse({"--help", "nonsense"});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(*parsed));
  // The exact length pins the text, so a changed word in the help needs a new number here.
  EXPECT_EQ(kHelpText.size(), 404u);
  EXPECT_EQ(std::count(kHelpText.begin(), kHelpText.end(), '\n'), 9);
  EXPECT_EQ(kHelpText.find("--restarted"), std::string_view::npos);
}

TEST(StartOptions, CaptureWaitDependsOnTheDelayAndTheStartAddress) {
  StartOptions o;
  EXPECT_EQ(capture_wait(o), std::chrono::milliseconds(2000));
  o.url = "http://127.0.0.1/";
  EXPECT_EQ(capture_wait(o), std::chrono::milliseconds(8000));
  o.capture_delay_ms = 0;
  // A given delay wins over both defaults, even when it is 0.
  EXPECT_EQ(capture_wait(o), std::chrono::milliseconds(0));
  o.capture_delay_ms = UINT64_MAX;  // huge, but no overflow into the past
  EXPECT_GT(capture_wait(o), std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace kelvarin::app
