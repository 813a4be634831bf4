/*
 * Follows a page address to its spam verdict: the address is reduced to a key, the cache decides
 * whether a check may start, a request carries the key to the service, and the answer is stored
 * under that key. The request tests run against local test servers that record what arrives, so
 * they assert both what was sent and what came back. service_for points the client at such a
 * server and json_answer builds its replies. The last test joins all the steps, with several
 * threads competing for the same keys.
 */
#include "kelvarin/privacy/spam_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelvarin/testing/http_server.h"

namespace kelvarin::privacy {
namespace {

using namespace std::chrono_literals;

TEST(SpamCheckKey, WhatIsSent) {
  struct Case {
    const char* address;
    const char* key;  // null: never sent
  };
  const Case cases[] = {
      {"https://Example.com/path?q=1#frag", "https://example.com/path"},
      {"https://user:pw@example.com/path#x", "https://example.com/path"},
      {"http://example.com", "http://example.com/"},
      {"https://example.com:8443/a/b", "https://example.com:8443/a/b"},
      {"https://8.8.8.8/x", "https://8.8.8.8/x"},
      {"https://[2001:db8::1]/x", "https://[2001:db8::1]/x"},
      {"https://[::ffff:8.8.8.8]/", "https://[::ffff:808:808]/"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      // Local, private-network and single-label hosts never leave the browser.
      {"http://localhost:8080/", nullptr},
      {"http://printer.local/", nullptr},
      {"http://dev.localhost/", nullptr},
      {"http://intranet/", nullptr},
      {"http://intranet./", nullptr},
      {"http://nas.lan/", nullptr},
      {"http://router.home/", nullptr},
      {"http://svc.internal/", nullptr},
      {"http://box.home.arpa/", nullptr},
      {"http://10.0.0.1/", nullptr},
      {"http://127.0.0.1:9000/", nullptr},
      {"http://169.254.3.4/", nullptr},
      {"http://172.16.5.5/", nullptr},
      {"http://192.168.1.1/", nullptr},
      {"http://0.0.0.0/", nullptr},
      {"http://[::1]/", nullptr},
      {"http://[::]/", nullptr},
      {"http://[fd00::1]/", nullptr},
      {"http://[fe80::1]/", nullptr},
      {"http://[::ffff:192.168.0.1]/", nullptr},
      // Other spellings of local addresses, as the URL parser writes them out.
      {"http://2130706433/", nullptr},
      {"http://0x7f.1/", nullptr},
      {"http://[::ffff:7f00:1]/", nullptr},
      {"http://[0:0:0:0:0:0:0:1]/", nullptr},
      {"http://LOCALHOST./", nullptr},
      {"http://printer.local./", nullptr},
      {"https://example.com./a", "https://example.com./a"},
      {"ftp://example.com/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"not an address", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto key = spam_check_key(c.address);
    // The null case needs its own branch because building a std::string from a null pointer is
    // undefined behaviour.
    if (c.key)
      EXPECT_EQ(key, std::optional<std::string>(c.key)) << c.address;
    else
      EXPECT_FALSE(key.has_value()) << c.address << " -> " << key.value_or("");
  }
  // If the path were dropped from the key, the verdict on one page would be shown for every page
  // of the host.
  EXPECT_NE(spam_check_key("https://example.com/a"), spam_check_key("https://example.com/b"));
}

// The steps share one cache and each relies on the state left by the one before, so their order
// matters. Time is passed in as an argument, which lets hours go by without sleeping.
TEST(SpamVerdictCache, LookupForgetAndRetry) {
  SpamVerdictCache cache;
  const auto t0 = std::chrono::steady_clock::now();
  // Beginning and storing take a finished key, while lookup and forget take an address and derive
  // the key themselves.
  const std::string key = *spam_check_key("https://example.com/page");

  EXPECT_FALSE(cached_spam_verdict(cache, "https://example.com/page").has_value());
  // A granted begin also records the Checking state, which is what the lookup after the next call
  // finds.
  EXPECT_TRUE(begin_spam_check(cache, key, t0));
  EXPECT_FALSE(begin_spam_check(cache, key, t0 + 1h));  // a check is running
  EXPECT_EQ(cached_spam_verdict(cache, "https://example.com/page"), (SpamVerdict{SpamState::Checking, ""}));

  // The wait before a retry is counted from the time stored with the failure, here t0, and the
  // limit is exclusive: 30 s is refused, 30 s and 1 ms is granted.
  store_spam_verdict(cache, key, {SpamState::CheckFailed, "down"}, t0);
  EXPECT_FALSE(begin_spam_check(cache, key, t0 + 30s));  // exactly 30 s is not enough
  EXPECT_TRUE(begin_spam_check(cache, key, t0 + 30s + 1ms));

  store_spam_verdict(cache, key, {SpamState::Clean, "no reports"}, t0);
  EXPECT_FALSE(begin_spam_check(cache, key, t0 + 24h));  // answers stay
  // Fragment and credentials do not make another key.
  EXPECT_EQ(cached_spam_verdict(cache, "https://u:p@example.com/page#top"),
            (SpamVerdict{SpamState::Clean, "no reports"}));
  EXPECT_FALSE(cached_spam_verdict(cache, "https://example.com/other").has_value());
  // An address without a key reads like a page that was never checked: no verdict at all, not a
  // failure state.
  EXPECT_FALSE(cached_spam_verdict(cache, "http://localhost/page").has_value());

  forget_spam_verdict(cache, "https://example.com/page#again");
  EXPECT_FALSE(cached_spam_verdict(cache, "https://example.com/page").has_value());
  forget_spam_verdict(cache, "http://localhost/");  // no key: nothing happens
  // Forgetting lifts the block at once, even though the time is still t0 and the forgotten verdict
  // was a final one.
  EXPECT_TRUE(begin_spam_check(cache, key, t0));

  // A worker that finishes after "Check again" still stores its answer.
  forget_spam_verdict(cache, "https://example.com/page");
  // The entry made by the last begin is gone, so storing has to insert a new one and not just
  // update a running check.
  store_spam_verdict(cache, key, {SpamState::Spam, "late"}, t0);
  EXPECT_EQ(cached_spam_verdict(cache, "https://example.com/page"), (SpamVerdict{SpamState::Spam, "late"}));
}

using testing::HttpTestServer;
using testing::TestRequest;
using testing::TestResponse;

// The certificate of the test server goes in as ca_file, because without it the TLS handshake is
// refused, as NetworkFailures shows. The time-out keeps its default unless a test overrides it.
SpamCheckService service_for(const HttpTestServer& server) {
  SpamCheckService s;
  s.site = server.base_url();
  s.ca_file = testing::test_tls_files().cert_file;
  return s;
}

// The body is passed on unparsed, so callers can also use it to send broken JSON.
TestResponse json_answer(std::string body, int status = 200) {
  TestResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

TEST(SpamCheckRequest, SendsOnlyTheKeyAndReadsTheVerdict) {
  HttpTestServer server(
      [](const TestRequest&) { return json_answer(R"({"isSpam":true,"debugInfo":"reported 3 times","x":1})"); },
      /*tls=*/true);
  // The quote and the backslash show that the body is built with JSON escaping and that the key is
  // sent as given, without another pass through the URL parser.
  SpamVerdict v = request_spam_check("https://example.com/a\"b\\c", service_for(server));
  EXPECT_EQ(v, (SpamVerdict{SpamState::Spam, "reported 3 times"}));
  auto seen = server.requests();
  // This has to be an ASSERT, since the lines below index the first element and would read past
  // the end of an empty list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/spamcheck");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // Comparing the whole body fixes the member order and proves that nothing besides these two
  // members is sent.
  EXPECT_EQ(seen[0].body, R"({"debug":true,"url":"https://example.com/a\"b\\c"})");
}

// A verdict needs a success status and a single JSON object whose isSpam is a boolean. debugInfo
// is optional: when it is missing or not a string the verdict stands with an empty text.
TEST(SpamCheckRequest, Answers) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    SpamState state;
    std::string text;  // for failures: a part of the text
  };
  const std::string not_understood(kSpamAnswerNotUnderstood);
  const std::string unreadable(kSpamAnswerUnreadable);
  // The rows separate two failures: text that is not the expected JSON is "not understood", while
  // invalid UTF-8 is "unreadable". The 100000 open brackets make sure that nesting depth cannot
  // exhaust the stack of the parser.
  const Case cases[] = {
      {"clean without info", R"({"isSpam":false})", 200, SpamState::Clean, ""},
      {"info not a string", R"({"isSpam":false,"debugInfo":5})", 200, SpamState::Clean, ""},
      {"white space around", " \n{\"isSpam\":false,\"debugInfo\":\"ok\"}\r\n ", 200, SpamState::Clean, "ok"},
      {"other success status", R"({"isSpam":true})", 203, SpamState::Spam, ""},
      {"string instead of boolean", R"({"isSpam":"true"})", 200, SpamState::CheckFailed, not_understood},
      {"missing member", R"({"spam":true})", 200, SpamState::CheckFailed, not_understood},
      {"array", R"([true])", 200, SpamState::CheckFailed, not_understood},
      {"trailing text", R"({"isSpam":false}x)", 200, SpamState::CheckFailed, not_understood},
      {"two values", R"({"isSpam":false}{"isSpam":true})", 200, SpamState::CheckFailed, not_understood},
      {"empty body", "", 200, SpamState::CheckFailed, not_understood},
      {"truncated", R"({"isSpam":tr)", 200, SpamState::CheckFailed, not_understood},
      {"deep nesting", std::string(100000, '['), 200, SpamState::CheckFailed, not_understood},
      {"invalid UTF-8", "{\"isSpam\":false,\"debugInfo\":\"\xff\"}", 200, SpamState::CheckFailed, unreadable},
      {"server error", R"({"isSpam":false})", 500, SpamState::CheckFailed, "500"},
      {"not found", "nope", 404, SpamState::CheckFailed, "404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&](const TestRequest&) { return json_answer(c.body, c.status); }, true);
    SpamVerdict v = request_spam_check("https://example.com/", service_for(server));
    EXPECT_EQ(v.state, c.state);
    // A failure text may hold more than the expected part, such as words around the status number,
    // so it is searched. A success text is debugInfo itself and must match exactly.
    if (c.state == SpamState::CheckFailed)
      EXPECT_NE(v.text.find(c.text), std::string::npos) << v.text;
    else
      EXPECT_EQ(v.text, c.text);
  }
}

TEST(SpamCheckRequest, OversizedAnswerIsNotRead) {
  // The answer is well-formed JSON, so only its size can make it fail: 10 MiB of filler plus the
  // JSON around it. The handler refers to this string, which therefore has to outlive the server.
  std::string big = R"({"isSpam":false,"debugInfo":")" + std::string(10485760, 'a') + "\"}";
  HttpTestServer server([&](const TestRequest&) { return json_answer(big); }, true);
  EXPECT_EQ(request_spam_check("https://example.com/", service_for(server)),
            (SpamVerdict{SpamState::CheckFailed, std::string(kSpamAnswerUnreadable)}));
}

TEST(SpamCheckRequest, FollowsRedirectsUpToTen) {
  HttpTestServer server(
      [](const TestRequest& r) {
        if (r.path == "/api/spamcheck") return TestResponse{307, {{"Location", "/hop/1"}}, "", 0};
        if (r.path.starts_with("/hop/")) {
          // Five characters are skipped for "/hop/", so "/hop/7" gives 7 and is sent on to
          // "/hop/8".
          int n = std::stoi(r.path.substr(5));
          if (n < 10) return TestResponse{307, {{"Location", "/hop/" + std::to_string(n + 1)}}, "", 0};
          // A 307 must repeat the request with its method and body, so the last hop reports
          // whether both survived ten redirects.
          bool kept = r.method == "POST" && r.body.starts_with(R"({"debug":true,)");
          return json_answer(kept ? R"({"isSpam":false,"debugInfo":"body kept"})" : R"({"isSpam":false})");
        }
        if (r.path == "/loop") return TestResponse{307, {{"Location", "/loop"}}, "", 0};
        return TestResponse{404, {}, "", 0};
      },
      true);
  // Ten redirects are followed, and the request arrives whole at the last address.
  SpamVerdict v = request_spam_check("https://example.com/", service_for(server));
  EXPECT_EQ(v.state, SpamState::Clean);
  EXPECT_EQ(v.text, "body kept");
  // The first address redirects once and hops 1 to 9 once each, which makes ten redirects and,
  // with the original request, eleven requests.
  EXPECT_EQ(server.requests().size(), 11u);

  HttpTestServer looping([](const TestRequest&) { return TestResponse{307, {{"Location", "/again"}}, "", 0}; }, true);
  SpamVerdict loop = request_spam_check("https://example.com/", service_for(looping));
  EXPECT_EQ(loop.state, SpamState::CheckFailed);
  EXPECT_FALSE(loop.text.empty());
  // The eleventh request is answered with yet another redirect, and that one is no longer
  // followed.
  EXPECT_EQ(looping.requests().size(), 11u);
}

TEST(SpamCheckRequest, RedirectsStayOnHttps) {
  HttpTestServer plain([](const TestRequest&) { return json_answer(R"({"isSpam":false})"); }, false);
  const std::string plain_target = plain.base_url() + "/api/spamcheck";
  HttpTestServer server(
      [&](const TestRequest& r) {
        if (r.path == "/api/spamcheck") return TestResponse{307, {{"Location", plain_target}}, "", 0};
        return TestResponse{404, {}, "", 0};
      },
      true);
  SpamVerdict v = request_spam_check("https://example.com/", service_for(server));
  EXPECT_EQ(v.state, SpamState::CheckFailed);
  EXPECT_NE(v.text.find("https"), std::string::npos) << v.text;
  // The plain server would have given a valid verdict, so its empty request list proves that the
  // redirect was refused before anything was sent to it.
  EXPECT_TRUE(plain.requests().empty());

  // A "see other" answer is fetched with GET, as web clients do; 308 keeps the POST.
  HttpTestServer moved(
      [](const TestRequest& r) {
        if (r.path == "/api/spamcheck") return TestResponse{303, {{"Location", "/seen"}}, "", 0};
        if (r.path == "/keep/api/spamcheck") return TestResponse{308, {{"Location", "/seen#frag"}}, "", 0};
        // The reply echoes the method and the first byte of the body: "GET" alone means that the
        // body was dropped, "POST{" that the JSON came along.
        return json_answer(R"({"isSpam":false,"debugInfo":")" + r.method + r.body.substr(0, 1) + "\"}");
      },
      true);
  EXPECT_EQ(request_spam_check("https://example.com/", service_for(moved)), (SpamVerdict{SpamState::Clean, "GET"}));
  SpamCheckService keep = service_for(moved);
  // The API path is appended to the site, so a site with a path of its own asks for
  // /keep/api/spamcheck.
  keep.site = moved.base_url() + "/keep";
  EXPECT_EQ(request_spam_check("https://example.com/", keep), (SpamVerdict{SpamState::Clean, "POST{"}));
  // The Location was "/seen#frag", but a fragment is not part of what a client sends to a server.
  EXPECT_EQ(moved.requests().back().target, "/seen");
}

TEST(SpamCheckRequest, TimeOutCoversEveryRedirect) {
  HttpTestServer slow_loop(
      [](const TestRequest&) {
        TestResponse r{307, {{"Location", "/again"}}, "", 0};
        r.delay_ms = 150;
        return r;
      },
      true);
  SpamCheckService s = service_for(slow_loop);
  s.timeout = std::chrono::milliseconds(500);
  SpamVerdict v = request_spam_check("https://example.com/", s);
  EXPECT_EQ(v.state, SpamState::CheckFailed);
  // Each answer takes 150 ms, so about three fit into the 500 ms. A limit that started afresh at
  // every redirect would let all eleven requests through.
  EXPECT_LT(slow_loop.requests().size(), 6u);
}

TEST(SpamCheckRequest, NetworkFailures) {
  // A slow service runs into the time-out.
  {
    HttpTestServer slow(
        [](const TestRequest&) {
          TestResponse r = json_answer(R"({"isSpam":false})");
          r.delay_ms = 2000;
          return r;
        },
        true);
    SpamCheckService s = service_for(slow);
    s.timeout = std::chrono::milliseconds(300);
    SpamVerdict v = request_spam_check("https://example.com/", s);
    EXPECT_EQ(v.state, SpamState::CheckFailed);
    EXPECT_FALSE(v.text.empty());
  }
  // Nobody listening.
  {
    SpamCheckService s;
    s.site = "https://127.0.0.1:" + std::to_string(testing::free_loopback_port());
    SpamVerdict v = request_spam_check("https://example.com/", s);
    EXPECT_EQ(v.state, SpamState::CheckFailed);
    EXPECT_FALSE(v.text.empty());
  }
  // A certificate the client does not trust.
  {
    HttpTestServer server([](const TestRequest&) { return json_answer(R"({"isSpam":false})"); }, true);
    // Built without service_for, so the test certificate is not named as trusted and the
    // connection has to fail.
    SpamCheckService s;
    s.site = server.base_url();
    SpamVerdict v = request_spam_check("https://example.com/", s);
    EXPECT_EQ(v.state, SpamState::CheckFailed);
    EXPECT_FALSE(v.text.empty());
  }
  // The address of a page never travels in clear text.
  {
    HttpTestServer plain([](const TestRequest&) { return json_answer(R"({"isSpam":false})"); }, false);
    SpamCheckService s;
    s.site = plain.base_url();
    EXPECT_EQ(request_spam_check("https://example.com/", s).state, SpamState::CheckFailed);
    // The state alone would not show this: the refusal must come before the request leaves, so the
    // server must have seen nothing.
    EXPECT_TRUE(plain.requests().empty());
  }
}

TEST(SpamCheckRequest, OneWorkerPerKeyWhileFramesRace) {
  // The service echoes the address it was asked about.
  HttpTestServer server(
      [](const TestRequest& r) {
        // With exceptions switched off, a malformed body gives a discarded value that is not an
        // object, and the echoed address is then empty.
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        std::string asked = body.is_object() && body.contains("url") ? body["url"].get<std::string>() : "";
        return json_answer(nlohmann::json{{"isSpam", asked.ends_with("/bad")}, {"debugInfo", asked}}.dump());
      },
      true);
  const SpamCheckService service = service_for(server);
  auto cache = std::make_shared<SpamVerdictCache>();
  const std::vector<std::string> pages = {"https://a.example/", "https://b.example/bad", "https://c.example/x",
                                          "https://d.example/bad"};
  std::vector<std::thread> workers;
  std::mutex workers_lock;
  std::vector<std::thread> frames;
  for (int f = 0; f < 4; ++f) {
    frames.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (const std::string& page : pages) {
          std::string key = *spam_check_key(page);
          // This call is the gate under test. Four frames with 50 rounds ask 200 times for each
          // page, and one call may win; the others find a running check or a stored answer.
          if (!begin_spam_check(*cache, key, std::chrono::steady_clock::now())) continue;
          // The lock is taken only after the gate, so that the frames really race in the cache. It
          // protects the vector, which all frames append to.
          std::lock_guard lock(workers_lock);
          // The cache is shared by a counted pointer, but the service is held by reference, so the
          // workers must be joined before the test returns.
          workers.emplace_back([cache, key, &service] {
            store_spam_verdict(*cache, key, request_spam_check(key, service), std::chrono::steady_clock::now());
          });
        }
      }
    });
  }
  // Frames are joined first because they still add workers; going through that vector while it
  // grows would be a data race.
  for (auto& t : frames) t.join();
  for (auto& t : workers) t.join();
  EXPECT_EQ(workers.size(), pages.size());
  // A multiset keeps duplicates, so a page asked about twice would show up in both the size and
  // the count.
  std::multiset<std::string> asked;
  for (const TestRequest& r : server.requests()) asked.insert(r.body);
  EXPECT_EQ(asked.size(), pages.size());
  for (const std::string& page : pages) {
    std::string key = *spam_check_key(page);
    // Plain concatenation gives the right JSON here because none of these keys contains a
    // character that needs escaping.
    EXPECT_EQ(asked.count(R"({"debug":true,"url":")" + key + "\"}"), 1u) << key;
    SpamState expected = page.ends_with("/bad") ? SpamState::Spam : SpamState::Clean;
    EXPECT_EQ(cached_spam_verdict(*cache, page), (SpamVerdict{expected, key}));
  }
}

}  // namespace
}  // namespace kelvarin::privacy
