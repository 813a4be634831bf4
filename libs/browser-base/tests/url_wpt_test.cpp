// Every parsing case of the Web Platform Tests' URL data set.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "kelvarin/base/files.h"
#include "kelvarin/base/url.h"

namespace kelvarin::base {
namespace {

// The data set lives in the repository beside this test (data/url/README.md
// names its source and licence).
const std::filesystem::path kCasesFile =
    std::filesystem::path(KELVARIN_SOURCE_DIR) / "libs/browser-base/tests/data/url/urltestdata.json";

// Runs the URL parser over each object in the JSON data set and compares the outcome with what the
// case records: either a refusal, or the serialized URL and its parts. Mismatches are reported
// without stopping, so one run lists the failing cases together, while an unusable data file ends
// the test at once.
TEST(UrlWebPlatformTest, EveryCaseParsesAsExpected) {
  // A missing or unreadable file must say so, not surface as a parse error.
  const auto text = read_file(kCasesFile);
  ASSERT_TRUE(text) << "URL test data missing: " << text.error().message;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // check turns into a readable message.
  const nlohmann::json cases = nlohmann::json::parse(*text, nullptr, false);
  ASSERT_FALSE(cases.is_discarded()) << "URL test data is not JSON: " << kCasesFile;
  ASSERT_TRUE(cases.is_array());
  int checked = 0, failed = 0;
  for (const auto& tc : cases) {
    if (!tc.is_object()) continue;  // comment lines
    const std::string input = tc.at("input").get<std::string>();
    ++checked;
    std::string where = "input <" + input + ">";
    // Starts as an error so that no Url has to be built before one of the two branches assigns the
    // real result.
    std::expected<Url, Error> result = std::unexpected(Error{});
    // Only a null base selects the one-argument parse; an empty string would still be passed on as
    // a base.
    if (tc.at("base").is_null()) {
      result = parse_url(input);
    } else {
      const std::string base = tc.at("base").get<std::string>();
      where += " base <" + base + ">";
      result = parse_url(input, base);
    }
    // A case without "failure" counts as one that must parse.
    if (tc.value("failure", false)) {
      if (result) {
        ++failed;
        ADD_FAILURE() << where << ": expected failure, got <" << result->href() << ">";
      }
      continue;
    }
    if (!result) {
      ++failed;
      ADD_FAILURE() << where << ": expected <" << tc.at("href").get<std::string>() << ">, got error "
                    << result.error().message;
      continue;
    }
    const Url& url = *result;
    const std::pair<const char*, std::string> fields[] = {
        {"href", url.href()},
        {"protocol", std::string(url.protocol())},
        {"username", std::string(url.username())},
        {"password", std::string(url.password())},
        {"host", std::string(url.host())},
        {"hostname", std::string(url.hostname())},
        {"port", std::string(url.port())},
        {"pathname", std::string(url.pathname())},
        {"search", std::string(url.search())},
        {"hash", std::string(url.hash())},
        {"origin", url.origin()},
    };
    bool ok = true;
    for (const auto& [name, actual] : fields) {
      // A case is compared only on the parts it lists; one without "origin", say, leaves the
      // origin unchecked.
      if (!tc.contains(name)) continue;
      const std::string expected = tc.at(name).get<std::string>();
      if (actual != expected) {
        ok = false;
        ADD_FAILURE() << where << ": " << name << " is <" << actual << ">, expected <" << expected << ">";
      }
    }
    if (tc.contains("searchParams")) {
      // An absent query is treated as empty, so it yields no pairs.
      const std::string actual = form_urlencoded_serialize(form_urlencoded_parse(url.query().value_or("")));
      if (actual != tc.at("searchParams").get<std::string>()) {
        ok = false;
        ADD_FAILURE() << where << ": query pairs re-encode as <" << actual << ">";
      }
    }
    // Counts cases, not mismatches: three wrong parts in one case report three failures but add 1
    // here.
    failed += ok ? 0 : 1;
  }
  // Keeps a truncated or empty array from passing unnoticed; 801 cases are the fewest accepted.
  EXPECT_GT(checked, 800);
  std::cout << checked << " cases checked, " << failed << " failed\n";
}

}  // namespace
}  // namespace kelvarin::base
