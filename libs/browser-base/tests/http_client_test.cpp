/*
 * Runs http_fetch against servers inside the test process, so that a test can compare what the
 * client returns with what the server received. Each test gives its server a handler that builds
 * the answer from the request, often by path, and then checks the response or the kind of error.
 * Slow, silent and trickling answers test the time limit and the cancel flag, and a self-signed
 * certificate tests the TLS checks. The exit test uses a bare socket in a child process instead,
 * because it has to see the connection close while the program ends.
 */
#include "kelvarin/base/http_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kelvarin/base/text.h"
#include "kelvarin/testing/http_server.h"

namespace kelvarin::base {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::TestRequest;
using testing::TestResponse;

// GCC 12 warns about designated initializers that skip members, so answers
// are built step by step.
TestResponse reply(std::string body, int status = 200, std::vector<std::pair<std::string, std::string>> headers = {}) {
  TestResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  // Bounds each fetch, so a hanging exchange fails the test instead of blocking it; tests about
  // time set their own limit.
  request.timeout = 10s;
  return request;
}

TEST(HttpClient, GetSendsUserAgentAndHeadersAndReturnsTheAnswer) {
  HttpTestServer server([](const TestRequest&) {
    // A status other than 200 shows that the client reports what the server sent and not a
    // default.
    return reply("hello", 203, {{"X-Answer", "yes"}, {"Content-Type", "text/html"}});
  });
  HttpRequest request = get(server.base_url() + "/search?q=a%20b&x=1");
  request.user_agent = "Kelvarin/0.1 test";
  request.headers = {{"Accept-Language", "en"}, {"X-Empty", ""}};
  auto response = http_fetch(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 203);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->header("x-answer"), "yes");
  EXPECT_EQ(response->header("CONTENT-TYPE"), "text/html");
  EXPECT_EQ(response->header("missing"), "");
  // Response header names come back in lower case, whatever the server wrote, while header() takes
  // any case.
  for (const auto& [name, value] : response->headers) EXPECT_EQ(name, ascii_lowercase(name));
  EXPECT_EQ(response->final_url, request.url);
  EXPECT_EQ(response->redirects, 0);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/search");
  // The query must arrive as written: %20 is neither decoded nor encoded a second time.
  EXPECT_EQ(seen[0].query, "q=a%20b&x=1");
  EXPECT_EQ(seen[0].target, "/search?q=a%20b&x=1");
  EXPECT_EQ(seen[0].header("user-agent"), "Kelvarin/0.1 test");
  EXPECT_EQ(seen[0].header("Accept-Language"), "en");
  EXPECT_EQ(seen[0].header("x-empty"), "");
  EXPECT_EQ(seen[0].header("expect"), "");
}

TEST(HttpClient, MethodsCarryTheirBodies) {
  // The answer repeats method and body, so one comparison shows that both arrived.
  HttpTestServer server([](const TestRequest& r) { return reply(r.method + ":" + r.body); });
  struct Case {
    std::string method, body, answer;
  };
  const Case cases[] = {
      {"POST", "a=1&b=2", "POST:a=1&b=2"},
      {"POST", "", "POST:"},
      {"PUT", std::string(3000, 'p'), "PUT:" + std::string(3000, 'p')},
      {"PATCH", "{}", "PATCH:{}"},
      {"DELETE", "", "DELETE:"},
      {"HEAD", "", ""},
  };
  for (const Case& c : cases) {
    HttpRequest request = get(server.base_url() + "/api");
    request.method = c.method;
    request.body = c.body;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto response = http_fetch(request);
    ASSERT_TRUE(response) << c.method << ": " << response.error().message;
    EXPECT_EQ(response->status, 200) << c.method;
    // For HEAD the handler also builds "HEAD:", but an answer to HEAD carries no body, so the
    // client must return an empty one.
    EXPECT_EQ(response->body, c.answer) << c.method;
  }
  auto seen = server.requests();
  // The fetches run one after another, so the server's list has the order of the cases and index 5
  // is HEAD.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[5].method, "HEAD");
}

TEST(HttpClient, RedirectsFollowUpToTheLimit) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  HttpTestServer server([](const TestRequest& r) {
    // Skips the five characters of "/hop/", so "/hop/3" gives 3.
    int n = std::atoi(r.path.substr(5).c_str());
    if (n == 0) return reply("arrived");
    // Hops 3 and 1 answer 302 and hop 2 answers 301, so one chain covers both codes.
    return reply("", n % 2 ? 302 : 301, {{"Location", "/hop/" + std::to_string(n - 1)}});
  });
  struct Case {
    int max_redirects;
    long status;  // 0: an error is expected
    HttpErrorKind error;
  };
  // The chain from /hop/3 has three redirects. A limit of 3 is just enough, and 2 fails at the
  // third. A limit of 0 means not to follow at all, so the 302 itself is the result and not an
  // error.
  const Case cases[] = {
      {0, 302, {}},
      {3, 200, {}},
      {10, 200, {}},
      {2, 0, HttpErrorKind::TooManyRedirects},
  };
  for (const Case& c : cases) {
    HttpRequest request = get(server.base_url() + "/hop/3");
    request.max_redirects = c.max_redirects;
    auto response = http_fetch(request);
    if (c.status == 0) {
      ASSERT_FALSE(response) << c.max_redirects;
      EXPECT_EQ(response.error().kind, c.error);
      continue;
    }
    ASSERT_TRUE(response) << c.max_redirects << ": " << response.error().message;
    EXPECT_EQ(response->status, c.status);
    if (c.status == 302) {
      // An unfollowed redirect keeps its Location as sent, still relative.
      EXPECT_EQ(response->header("location"), "/hop/2");
      EXPECT_EQ(response->redirects, 0);
    } else {
      EXPECT_EQ(response->body, "arrived");
      EXPECT_EQ(response->redirects, 3);
      EXPECT_EQ(response->final_url, server.base_url() + "/hop/0");
    }
  }
}

TEST(HttpClient, OnlyHttpAndHttpsAreFetchedOrFollowed) {
  // The redirect target is whatever follows the '?', so each case picks its own scheme through the
  // URL.
  HttpTestServer server([](const TestRequest& r) { return reply("", 302, {{"Location", r.query}}); });
  for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    HttpRequest request = get(server.base_url() + "/go?" + target);
    request.max_redirects = 5;
    auto response = http_fetch(request);
    ASSERT_FALSE(response) << target;
    // The first request is valid and answered; the error comes from refusing the scheme of the
    // redirect.
    EXPECT_EQ(response.error().kind, HttpErrorKind::Protocol) << target;
  }

  // These are refused for the URL alone, before any connection. The last one holds a line break
  // that would otherwise add a header line to the request.
  for (const char* url : {"", "file:///etc/passwd", "ftp://127.0.0.1/", "127.0.0.1/x", "http://", "not a url",
                          "http://127.0.0.1/\r\nX-Evil: 1"}) {
    auto response = http_fetch(get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind, HttpErrorKind::InvalidUrl) << url;
  }
}

TEST(HttpClient, HeaderAndMethodInjectionIsRefusedBeforeSending) {
  HttpTestServer server([](const TestRequest&) { return reply("ok"); });
  HttpRequest value = get(server.base_url() + "/");
  // Each of the three requests carries a line break in a different place: a header value, a header
  // name and, for `agent`, the method.
  value.headers = {{"X-A", "ok\r\nX-Evil: 1"}};
  HttpRequest name = get(server.base_url() + "/");
  name.headers = {{"X-A: b\nX-Evil", "1"}};
  HttpRequest agent = get(server.base_url() + "/");
  agent.method = "GET / HTTP/1.1\r\nX-Evil: 1\r\n";
  for (const HttpRequest& request : {value, name, agent}) EXPECT_FALSE(http_fetch(request));
  // An error alone could also come after sending; the empty list shows that no request reached the
  // server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ConnectFailureIsReported) {
  // The port was free a moment ago and nothing listens on it, so the connection is refused.
  auto port = testing::free_loopback_port();
  ASSERT_NE(port, 0);
  auto response = http_fetch(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::Connect);
  EXPECT_NE(response.error().message.find("HTTP request failed: "), std::string::npos);
}

TEST(HttpClient, HttpsNeedsATrustedCertificate) {
  // The last argument turns on TLS with the shared test certificate.
  HttpTestServer server([](const TestRequest&) { return reply("secure"); }, true);
  ASSERT_TRUE(server.base_url().starts_with("https://127.0.0.1:"));

  HttpRequest trusted = get(server.base_url() + "/");
  // The certificate is self-signed, so it serves as its own authority file.
  trusted.ca_file = testing::test_tls_files().cert_file;
  auto ok = http_fetch(trusted);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "secure");

  HttpRequest by_name = trusted;
  // The same server by name: this passes because the certificate lists localhost beside 127.0.0.1.
  by_name.url = "https://localhost:" + std::to_string(server.port()) + "/";
  auto named = http_fetch(by_name);
  ASSERT_TRUE(named) << named.error().message;

  // Without `ca_file` nothing vouches for the self-signed certificate, so the fetch has to fail as
  // a TLS error and not as a connection error.
  auto untrusted = http_fetch(get(server.base_url() + "/"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, HttpErrorKind::Tls);

  HttpRequest unchecked = get(server.base_url() + "/");
  // With the check off, the same request succeeds without any authority file.
  unchecked.verify_tls = false;
  EXPECT_TRUE(http_fetch(unchecked));
}

TEST(HttpClient, TimeLimitCoversASlowStartAndASlowBody) {
  HttpTestServer server([](const TestRequest& r) {
    TestResponse response = reply(std::string(200, 'b'));
    if (r.path == "/slow-start") {
      // The test does not last these 20 seconds: the server's teardown wakes the sleeping handler.
      response.delay_ms = 20000;
    } else {
      // Headers at once, then one byte every 100 ms for 20 s.
      response.chunk_delay_ms = 100;
      response.chunk_bytes = 1;
    }
    return response;
  });
  for (const char* path : {"/slow-start", "/slow-body"}) {
    HttpRequest request = get(server.base_url() + path);
    // The limit covers the whole exchange. In the second case bytes keep arriving every 100 ms, so
    // a limit on silence alone would not end it after 400 ms.
    request.timeout = 400ms;
    auto response = http_fetch(request);
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, HttpErrorKind::Timeout) << path;
  }
}

// Raised from another thread, the flag ends an exchange that a silent or a
// trickling peer would hold for the whole time limit; raised before, it
// sends nothing.
TEST(HttpClient, ACancelEndsTheExchangeWithinASecond) {
  HttpTestServer server([](const TestRequest& r) {
    TestResponse response = reply(std::string(400, 'b'));
    if (r.path == "/silent") {
      response.delay_ms = 20000;
    } else {
      // Pieces keep coming every 50 ms, so the client is busy reading when the flag is raised.
      response.chunk_delay_ms = 50;
    }
    return response;
  });
  for (const char* path : {"/silent", "/trickle"}) {
    // The flag is shared by the test, the request and the raising thread, so it lives as long as
    // the last of them.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    HttpRequest request = get(server.base_url() + path);
    request.timeout = 30s;
    request.cancel = cancel;
    std::thread raiser([cancel] {
      std::this_thread::sleep_for(300ms);
      cancel->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    auto response = http_fetch(request);
    // Joined before the ASSERT, since leaving the test with a joinable thread would end the
    // program.
    raiser.join();
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, HttpErrorKind::Cancelled) << path;
    // The flag goes up after about 300 ms. The bound lies far below the 20 s delay and the 30 s
    // time limit, so only the cancel can end the fetch in time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << path;
  }
  // With the flag raised beforehand the count must stay the same, which shows that no request was
  // sent.
  const std::size_t seen = server.requests().size();
  HttpRequest late = get(server.base_url() + "/trickle");
  late.cancel = std::make_shared<std::atomic<bool>>(true);
  auto response = http_fetch(late);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(server.requests().size(), seen);
}

// Raised by the silent peer below: once the request has come, and once its
// client has closed the connection.
std::atomic<bool> g_asked{false}, g_hung_up{false};

// A fetch still under way when the program exits (a worker nobody waits
// for) is cancelled, and exit goes on only once its connection is closed:
// the TLS library's own exit clean-up must not free what it still uses.
TEST(HttpClientDeathTest, ExitCancelsAFetchUnderWayAndWaitsForIt) {
  // This style runs the test program again for the child instead of only forking, so the child
  // starts without threads or state left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child starts a peer and a fetch on detached threads, waits until the request has arrived
  // and then calls exit. Exit handlers run in reverse order of registration, so the one registered
  // first here runs last and reports whether the connection was closed by then. The parent checks
  // both the exit code and the printed text. A failed socket setup leaves through _Exit(2), which
  // skips the handlers and fails the check.
  EXPECT_EXIT(
      {
        // Registered before the HTTP library starts, so it runs after the
        // library's own exit handler.
        std::atexit(+[] {
          // Waits at most 500 times 10 ms, about five seconds, so the child ends even when the
          // fetch does not.
          for (int i = 0; i < 500 && !g_hung_up.load(); ++i) std::this_thread::sleep_for(10ms);
          std::fprintf(stderr, "at exit the fetch had %s\n", g_hung_up.load() ? "hung up" : "not ended");
        });
        // A peer that reads the request and answers nothing.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
          std::_Exit(2);
        std::thread([listener] {
          const int peer = ::accept(listener, nullptr, nullptr);
          char buffer[4096];
          while (::recv(peer, buffer, sizeof buffer, 0) > 0) g_asked.store(true);
          // Reached when recv no longer returns data, as it does once the client has closed its
          // end.
          g_hung_up.store(true);
        }).detach();
        HttpRequest request = get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/silent");
        request.timeout = 30s;
        std::thread([request] { (void)http_fetch(request); }).detach();
        while (!g_asked.load()) std::this_thread::sleep_for(10ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "at exit the fetch had hung up");
}

TEST(HttpClient, BodyLimitWithAndWithoutADeclaredLength) {
  HttpTestServer server([](const TestRequest& r) {
    TestResponse response = reply(std::string(1000, 'x'));
    // Without chunking the length is declared up front; with it, the client learns the size only
    // while reading, and the limit must hold either way.
    response.chunked = r.path == "/chunked";
    return response;
  });
  struct Case {
    const char* path;
    std::size_t limit;
    bool ok;
  };
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999. A limit of 0
  // means none.
  const Case cases[] = {
      {"/sized", 1000, true},   {"/sized", 999, false},   {"/sized", 0, true},
      {"/chunked", 1000, true}, {"/chunked", 999, false}, {"/chunked", 10, false},
  };
  // A HEAD answer declares the length but carries no body, so no limit applies.
  HttpRequest head = get(server.base_url() + "/sized");
  head.method = "HEAD";
  head.max_body_bytes = 10;
  auto head_response = http_fetch(head);
  ASSERT_TRUE(head_response) << head_response.error().message;
  EXPECT_EQ(head_response->header("content-length"), "1000");

  for (const Case& c : cases) {
    HttpRequest request = get(server.base_url() + c.path);
    request.max_body_bytes = c.limit;
    auto response = http_fetch(request);
    ASSERT_EQ(response.has_value(), c.ok) << c.path << " " << c.limit;
    if (c.ok) {
      EXPECT_EQ(response->body.size(), 1000u);
    } else {
      EXPECT_EQ(response.error().kind, HttpErrorKind::BodyTooLarge) << c.path << " " << c.limit;
    }
  }
}

TEST(HttpClient, EnvironmentProxiesAreIgnoredUnlessAsked) {
  HttpTestServer proxy([](const TestRequest&) { return reply("via proxy"); });
  HttpTestServer origin([](const TestRequest&) { return reply("direct"); });
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("http_proxy", ("http://" + proxy_address).c_str(), 1);
  ::setenv("HTTPS_PROXY", ("http://" + proxy_address).c_str(), 1);
  ::setenv("ALL_PROXY", ("http://" + proxy_address).c_str(), 1);

  // Fetched while all three variables point to the proxy, and still expected to go straight to the
  // origin.
  auto direct = http_fetch(get(origin.base_url() + "/page"));
  HttpRequest explicit_proxy = get(origin.base_url() + "/page");
  // Both fields are set: `no_proxy` is switched off and the proxy is named in the request.
  explicit_proxy.no_proxy = false;
  explicit_proxy.proxy = proxy_address;
  auto proxied = http_fetch(explicit_proxy);

  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  // Checked only after the variables are removed, so a failure here does not leave them set for
  // later tests.
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "direct");
  ASSERT_TRUE(proxied) << proxied.error().message;
  EXPECT_EQ(proxied->body, "via proxy");
  auto seen = proxy.requests();
  // Exactly one request shows that the direct fetch did not pass through the proxy.
  ASSERT_EQ(seen.size(), 1u);
  // A client asks an HTTP proxy for the full URL, not just for the path.
  EXPECT_EQ(seen[0].target, origin.base_url() + "/page");
}

TEST(HttpClient, ConcurrentRequestsFromSeveralThreads) {
  HttpTestServer plain([](const TestRequest& r) {
    TestResponse response = reply(r.query);
    // A short delay keeps several requests open at the same time.
    response.delay_ms = 5;
    return response;
  });
  HttpTestServer secure([](const TestRequest& r) { return reply(r.query); }, true);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Each thread switches between the two servers, so plain and TLS exchanges overlap.
        const HttpTestServer& server = (t + i) % 2 ? plain : secure;
        // Thread and round make each id unique, so an answer that went to the wrong request would
        // not match.
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        HttpRequest request = get(server.base_url() + "/echo?" + id);
        request.ca_file = testing::test_tls_files().cert_file;
        auto response = http_fetch(request);
        if (!response || response->body != id) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 8 threads with 10 requests each make 80; another sum would mean lost or repeated requests.
  EXPECT_EQ(plain.requests().size() + secure.requests().size(), 80u);
}

}  // namespace
}  // namespace kelvarin::base
