/*
 * Checks how resolve_input sorts a text into an internal page, a web address or a refusal with a
 * status. A table of exact inputs and outputs pins the single rules, and two looser tests feed odd
 * bytes and glued pieces, checking only what must hold for every result. The fixture resets the
 * process-wide search engine before each of its tests, since a search result contains that
 * engine's address. Separate tests cover the refusal sentences, the games address and the punycode
 * label check.
 */
#include "kelvarin/search/input_resolution.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvarin/search/search_engines.h"
#include "kelvarin/search/viewer_address.h"

namespace kelvarin::search {
namespace {

// Expected outcome written compactly: "page:<text>", "web:<href>",
// "puny:<href>" (web address with the look-alike flag) or "refused:<n>".
std::string describe(const ResolvedInput& r) {
  if (auto* p = std::get_if<InternalPage>(&r)) return "page:" + p->page;
  if (auto* w = std::get_if<WebAddress>(&r)) return (w->punycode_host ? "puny:" : "web:") + w->url.href();
  return "refused:" + std::to_string(static_cast<int>(std::get<Refused>(r).status));
}

// The digit is the numeric value of the status, as describe prints it, so renumbering the statuses
// changes these expectations.
constexpr const char* kRestricted = "refused:0";
constexpr const char* kInvalid = "refused:1";
constexpr const char* kCredentials = "refused:2";
constexpr const char* kTooLong = "refused:3";

class ResolveInput : public ::testing::Test {
 protected:
  // The chosen engine is shared by the whole process, and SearchUsesTheChosenEngine leaves "bing"
  // behind. Without this reset, the search rows in Cases would depend on which test ran before.
  void SetUp() override { set_search_engine("kelvarin"); }
};

TEST_F(ResolveInput, Cases) {
  // Search rows append the form-encoded text to this prefix, so "two words" is expected to end in
  // "?q=two+words".
  const std::string search = "web:https://kelvarin.com/search?q=";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // Empty and white space only.
      {"", "page:home"},
      {" \t\n\xE3\x80\x80\xC2\xA0 ", "page:home"},
      // Internal pages: exact, case-sensitive names only.
      {"kelvarin://settings", "page:settings"},
      {"  kelvarin://history\xE2\x80\x83", "page:history"},
      {"kelvarin://settings/", kRestricted},
      {"kelvarin://Settings", kRestricted},
      {"kelvarin://games", kRestricted},
      {"kelvarin://flags", kRestricted},
      {"kelvarin://", kRestricted},
      {"KELVARIN://settings", kRestricted},
      {"Kelvarin://home", kRestricted},
      {"kelvarin://pdf?src=https%3A%2F%2Fexample.com%2Fa.pdf&x=1",
       "page:pdf?src=https%3A%2F%2Fexample.com%2Fa.pdf&x=1"},
      {"kelvarin://player?src=file%3A%2F%2F%2Ftmp%2Fv.mp4", "page:player?src=file%3A%2F%2F%2Ftmp%2Fv.mp4"},
      {"kelvarin://pdf?src=ftp%3A%2F%2Fexample.com%2Fa.pdf", kRestricted},
      {"kelvarin://video?src=https%3A%2F%2Fexample.com%2F", kRestricted},
      {"kelvarin://pdf?src=", kRestricted},
      {"kelvarin://pdf?src=file%3A%2F%2Fserver%2Fshare%2Fa.pdf", kRestricted},
      {"kelvarin://pdf?src=https%3A%2F%2Fu%3Ap%40example.com%2Fa.pdf", kRestricted},
      {"kelvarin://pdf ?src=https%3A%2F%2Fexample.com%2F", kRestricted},
      // Restricted schemes in any letter case.
      {"javascript:alert(1)", kRestricted},
      {"JavaScript:alert(1)", kRestricted},
      {"data:text/html,<b>x</b>", kRestricted},
      {"FILE:///etc/passwd", kRestricted},
      {"blob:https://example.com/x", kRestricted},
      {"about:blank", kRestricted},
      {"DATA:text/plain,x", kRestricted},
      {"Blob:x", kRestricted},
      {"ABOUT:config", kRestricted},
      {"  javascript:void(0)", kRestricted},
      {"data: two words", kRestricted},
      {"ftp://example.com/", kRestricted},
      {"chrome://settings", kRestricted},
      {"search for ftp://x now", kRestricted},
      {"hello world://", kRestricted},
      // Bare hosts get https, local ones http.
      {"example.com", "web:https://example.com/"},
      {"Example.COM/Path?q=1#f", "web:https://example.com/Path?q=1#f"},
      {"192.168.1.1", "web:http://192.168.1.1/"},
      {"10.0.0.5:8080/admin", "web:http://10.0.0.5:8080/admin"},
      {"8.8.8.8", "web:https://8.8.8.8/"},
      {"localhost", "web:http://localhost/"},
      {"localhost:3000", "web:http://localhost:3000/"},
      {"nas.lan", "web:http://nas.lan/"},
      {"printer.local:631", "web:http://printer.local:631/"},
      {"[::1]", "web:http://[::1]/"},
      {"[::1]:8080/x", "web:http://[::1]:8080/x"},
      {"[fe80::1]", "web:http://[fe80::1]/"},
      {"[fd00::2]:9000", "web:http://[fd00::2]:9000/"},
      {"[2001:db8::1]", "web:https://[2001:db8::1]/"},
      {"[2001:db8::1", kInvalid},
      // IPv6 without brackets is a single word with ":".
      {"::1", kRestricted},
      {"fe80::1", kRestricted},
      {"2001:db8::1", kRestricted},
      // Explicit schemes.
      {"https://example.com", "web:https://example.com/"},
      {"HTTP://Example.com:80/a", "web:http://example.com/a"},
      {"http://example.com/a b", "web:http://example.com/a%20b"},
      {"http://exa mple.com/", kInvalid},
      {"https://", kInvalid},
      {"https://exa%00mple.com/", kInvalid},
      {"http://[::1", kInvalid},
      // Credentials.
      {"user@example.com", kCredentials},
      {"user:pw@example.com/", kCredentials},
      {"https://user:pw@example.com/", kCredentials},
      {"https://:pw@example.com/", kCredentials},
      {"http://user@192.168.0.1/", kCredentials},
      {"me@192.168.0.1/admin", kCredentials},
      {"a@b@example.com", kCredentials},
      {"user@[::1]:8080", kRestricted},  // no dot and no "[" first: a word holding ":"
      // Searches.
      {"cats", search + "cats"},
      {"intranet", search + "intranet"},
      {"Localhost", search + "Localhost"},
      {"two words", search + "two+words"},
      {"what is 2:30", search + "what+is+2%3A30"},
      {"a.b c", search + "a.b+c"},
      {"caf\xC3\xA9", search + "caf%C3%A9"},
      {"word:more", kRestricted},
      {"mailto:me", kRestricted},
      {"intranet:8080", kRestricted},
      // Only the lower-case "localhost" is taken as a host without a dot.
      {"Localhost:3000", kRestricted},
      {"localhost:3000/app?x=1", "web:http://localhost:3000/app?x=1"},
      // Unicode white space inside the text makes it a search.
      {"example.com\xC2\xA0"
       "news",
       search + "example.com%C2%A0news"},
      {"cats\xE3\x80\x80"
       "dogs",
       search + "cats%E3%80%80dogs"},
      {"see http://x.example", kRestricted},
      {"10:30 meeting", search + "10%3A30+meeting"},
      // Control characters.
      {"exa\x01mple.com", kInvalid},
      {"cat\x01s", search + "cat%01s"},
      {"a\tb", search + "a%09b"},
      // Look-alike hosts: converted by the parser, flagged.
      {"b\xC3\xBC"
       "cher.example",
       "puny:https://xn--bcher-kva.example/"},
      {"https://xn--pple-43d.com/login", "puny:https://xn--pple-43d.com/login"},
      {"www.XN--bcher-kva.example", "puny:https://www.xn--bcher-kva.example/"},
      {"axn--b.example", "web:https://axn--b.example/"},
      // View-source.
      {"view-source:example.com", "web:view-source:https://example.com/"},
      {"VIEW-SOURCE: http://example.com/a ", "web:view-source:http://example.com/a"},
      {"view-sourcecode:https://b\xC3\xBC"
       "cher.example/",
       "web:view-source:https://xn--bcher-kva.example/"},
      {"view-source:", kInvalid},
      {"view-source:ftp://example.com/", kRestricted},
      {"view-source:javascript:alert(1)", kInvalid},
      {"view-source:https://u:p@example.com/", kCredentials},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every
  // failing row with its input.
  for (const Case& c : cases) EXPECT_EQ(describe(resolve_input(c.in)), c.out) << "input: " << c.in;
}

TEST_F(ResolveInput, LengthLimitAfterTrimming) {
  std::string host = "https://example.com/";
  // The host part is 20 bytes, so 8172 letters fill the address to exactly 8192, the longest that
  // is accepted.
  std::string exact = host + std::string(8192 - host.size(), 'a');
  ASSERT_EQ(exact.size(), 8192u);
  // The raw input is 8195 bytes, but the two leading spaces and the newline are trimmed before the
  // length is measured.
  EXPECT_EQ(describe(resolve_input("  " + exact + "\n")), "web:" + exact);
  EXPECT_EQ(describe(resolve_input(exact + "a")), kTooLong);
  // Far over the limit, and over the limit made only of white space inside.
  EXPECT_EQ(describe(resolve_input(std::string(1 << 20, 'x'))), kTooLong);
  std::string spaced(9002, ' ');  // "a", 9000 spaces, "b"
  spaced.front() = 'a';
  spaced.back() = 'b';
  // Trimming removes white space at the ends only, so all 9002 bytes still count here. The next
  // input is nothing but spaces, trims to empty and opens the home page instead of being refused
  // as too long.
  EXPECT_EQ(describe(resolve_input(spaced)), kTooLong);
  EXPECT_EQ(describe(resolve_input(std::string(9000, ' '))), "page:home");
}

// The engine is read at the time of each call, so a change of choice shows in the very next
// result.
TEST_F(ResolveInput, SearchUsesTheChosenEngine) {
  set_search_engine("duckduckgo");
  // The "&" has to become "%26", or it would end the q parameter and the engine would receive only
  // "rock ".
  EXPECT_EQ(describe(resolve_input("rock & roll")), "web:https://duckduckgo.com/?q=rock+%26+roll");
  set_search_engine("bing");
  EXPECT_EQ(describe(resolve_input("Cats")), "web:https://www.bing.com/search?q=Cats");
}

// The outcome of each input is left open; only the scheme of a web address is checked. Strings
// with an explicit length matter for the embedded NUL: built from the bare literal, "a\0b.com"
// would stop after "a".
TEST_F(ResolveInput, NeverCrashesOnOddBytes) {
  // Invalid UTF-8, NULs, lone continuation bytes and mixed junk all resolve to something.
  const std::string inputs[] = {
      std::string("\xFF\xFE\xFD", 3),
      std::string("a\0b.com", 7),
      std::string("\x80", 1),
      std::string("\xE3\x80", 2),
      "[",
      "]",
      "@",
      "http://@/",
      "https://[]/",
      "kelvarin://pdf?src=%",
      "view-source:view-source:x",
      "a.b:99999",
      std::string("\xC2\xA0\xC2", 3),
      "...",
      "[::1]@evil.com",
  };
  for (const std::string& in : inputs) {
    ResolvedInput r = resolve_input(in);
    if (auto* w = std::get_if<WebAddress>(&r)) {
      auto scheme = w->url.scheme();
      EXPECT_TRUE(scheme == "http" || scheme == "https" || scheme == "view-source") << in;
    }
  }
}

TEST_F(ResolveInput, PiecesInAnyOrderKeepTheRules) {
  // Texts glued from the pieces the rules look at, in a fixed pseudo-random
  // order: every one resolves, and what comes out obeys the same rules.
  const std::string_view pieces[] = {"kelvarin://", "view-source:",
                                     "https://",    "http://",
                                     "pdf?src=",    "[",
                                     "]",           "::1",
                                     "@",           ":",
                                     ".",           "/",
                                     "?",           "#",
                                     " ",           "\xC2\xA0",
                                     "xn--",        "%",
                                     "%2F",         "a",
                                     "1",           "localhost",
                                     "\x01",        "\xFF",
                                     "settings",    "file:",
                                     "\t",          "example.com"};
  // A fixed seed gives the same 20000 texts on every run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps at 32 bits, which is the generator's modulus. The lowest bits of
    // such a generator repeat after very few steps, the last one simply alternating, so the shift
    // drops eight of them before the modulo below picks a piece.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Glues one to seven pieces. The longest piece has 12 bytes, so a text has at most 84 and the
    // length limit is not reached here.
    for (std::uint32_t n = next() % 7 + 1; n > 0; --n) text.append(pieces[next() % std::size(pieces)]);
    ResolvedInput r = resolve_input(text);
    if (auto* p = std::get_if<InternalPage>(&r)) {
      bool named = p->page == "home" || p->page == "settings";
      EXPECT_TRUE(named || unwrap_viewer_address(p->page).has_value()) << text;
    } else if (auto* w = std::get_if<WebAddress>(&r)) {
      std::string_view scheme = w->url.scheme();
      EXPECT_TRUE(scheme == "http" || scheme == "https" || scheme == "view-source") << text;
      bool wrapped = scheme == "view-source";
      // Searches go to the engine's own host, which is plain ASCII.
      EXPECT_EQ(w->punycode_host, !wrapped && has_punycode_label(w->url.hostname())) << text;
      // Only plain web addresses are tested for credentials here; Cases has a row for credentials
      // inside a view-source address.
      EXPECT_TRUE(wrapped || !w->url.has_credentials()) << text;
    } else {
      EXPECT_LE(static_cast<int>(std::get<Refused>(r).status), 3) << text;
    }
  }
}

// The sentences are compared whole, so any change of wording or punctuation has to be made here
// too.
TEST(InputStatus, Sentences) {
  EXPECT_EQ(input_status_message(InputStatus::RestrictedProtocol), "This address uses a restricted protocol.");
  EXPECT_EQ(input_status_message(InputStatus::InvalidAddress), "The address is invalid.");
  EXPECT_EQ(input_status_message(InputStatus::EmbeddedCredentials),
            "Embedded credentials are not allowed in addresses.");
  EXPECT_EQ(input_status_message(InputStatus::TooLong), "The address is too long.");
}

TEST(GamesAddress, Forms) {
  const char* yes[] = {"kelvarin://games", "KELVARIN://GAMES", "  Kelvarin-Games\n",
                       "kelvarin:games",   "kelvarin games",   "\xE3\x80\x80kelvarin games\xC2\xA0"};
  // A trailing slash or a second space between the words is already too much.
  const char* no[] = {"kelvarin://games/", "kelvarin  games", "kelvarin://game", "games", ""};
  for (const char* t : yes) EXPECT_TRUE(is_games_address(t)) << t;
  for (const char* t : no) EXPECT_FALSE(is_games_address(t)) << t;
}

// The prefix "xn--" counts only at the start of a label, meaning at the start of the host or right
// after a dot, and needs nothing after it. In "axn--b.example" it sits inside a label and does not
// count.
TEST(PunycodeLabel, Labels) {
  EXPECT_TRUE(has_punycode_label("xn--bcher-kva.example"));
  EXPECT_TRUE(has_punycode_label("www.xn--p1ai"));
  EXPECT_TRUE(has_punycode_label("xn--"));
  EXPECT_FALSE(has_punycode_label("xn-.example"));
  EXPECT_FALSE(has_punycode_label("axn--b.example"));
  EXPECT_FALSE(has_punycode_label("XN--bcher-kva.example"));  // hosts arrive lower case
  EXPECT_FALSE(has_punycode_label(""));
}

}  // namespace
}  // namespace kelvarin::search
