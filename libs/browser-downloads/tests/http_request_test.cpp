/*
 * Checks open_http_request against test servers run by the tests: which headers go out, how
 * redirects are followed, when the cookie is dropped and when a proxy is used. Handlers script the
 * replies, and the assertions compare the returned answer with the requests the server recorded.
 * Those records pile up for a server's whole life, so indexes and counts in a test depend on the
 * order of its calls. Most calls go through a small helper; tests that need client options build
 * their own client and session.
 */
#include "kelvarin/downloads/http_request.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/servers.h"

namespace kelvarin::downloads {
namespace {

using testing::FaultReply;
using testing::FaultRequest;
using testing::FaultServer;

// Location may be a path or a full address; the tests use both to stay on a host or leave it.
FaultReply redirect(int status, std::string location) {
  FaultReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Makes a new client and session per call, so no connection or cookie state carries over from one
// call to the next. The default headers hold a user agent but no referer or cookie.
std::expected<DownloadAnswer, std::string> get(std::string_view url, RequestHeaders headers = {"ua/1", {}, {}},
                                               std::optional<ByteRange> range = std::nullopt,
                                               std::optional<std::string> if_range = std::nullopt) {
  HttpClient client;
  HttpSession session(client);
  return open_http_request(session, url, headers, range, if_range);
}

TEST(OpenHttpRequest, SendsTheDownloadHeadersInOrder) {
  FaultServer server([](const FaultRequest&) { return FaultReply{}; });
  struct Case {
    std::optional<ByteRange> range;
    std::optional<std::string> if_range;
    std::string want_range, want_if_range;
  } cases[] = {
      {ByteRange{0, 0}, std::nullopt, "bytes=0-0", ""},
      {ByteRange{100, std::nullopt}, "\"abc\"", "bytes=100-", "\"abc\""},
      {ByteRange{5, 9}, "\"abc\"", "bytes=5-9", "\"abc\""},
      {std::nullopt, "\"abc\"", "", ""},
  };
  for (const auto& c : cases) {
    auto answer = get(server.url("/f"), {"agent/2", "http://ref/", "a=1"}, c.range, c.if_range);
    ASSERT_TRUE(answer) << answer.error();
    const FaultRequest req = server.requests().back();
    EXPECT_EQ(req.header("user-agent"), "agent/2");
    EXPECT_EQ(req.header("accept"), "*/*");
    EXPECT_EQ(req.header("accept-encoding"), "identity");
    EXPECT_EQ(req.header("referer"), "http://ref/");
    EXPECT_EQ(req.header("cookie"), "a=1");
    EXPECT_EQ(req.header("range"), c.want_range);
    EXPECT_EQ(req.header("if-range"), c.want_if_range);
    // Tells a header that was left out from one sent with an empty value.
    EXPECT_EQ(req.has_header("if-range"), !c.want_if_range.empty());
  }
  std::vector<std::string> names;
  const auto seen = server.requests();
  // The second request is the one whose case sets both range and If-Range, so all the headers
  // compared below are in it.
  for (const auto& [k, v] : seen[1].headers) names.push_back(k);
  auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("user-agent"), at("accept"));
  EXPECT_LT(at("accept"), at("referer"));
  EXPECT_LT(at("referer"), at("cookie"));
  EXPECT_LT(at("cookie"), at("range"));
  EXPECT_LT(at("range"), at("if-range"));
}

TEST(OpenHttpRequest, KeepsTheCookieOnlyOnTheFirstHost) {
  // The handler needs the server's own address, which exists only after construction; the pointer
  // is set before the first request.
  FaultServer* self = nullptr;
  FaultServer server([&](const FaultRequest& r) {
    if (r.target == "/start") return redirect(302, "/files/a.zip");
    if (r.target == "/away") return redirect(301, self->url("/back", "localhost"));
    if (r.target == "/back") return redirect(302, self->url("/files/a.zip"));
    return FaultReply{};
  });
  self = &server;

  auto same = get(server.url("/start"), {"ua", {}, "k=v"});
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE(same->cookie_kept);
  EXPECT_EQ(same->final_url, server.url("/files/a.zip"));
  EXPECT_EQ(server.requests().back().header("cookie"), "k=v");

  auto away = get(server.url("/away"), {"ua", {}, "k=v"});
  ASSERT_TRUE(away) << away.error();
  EXPECT_FALSE(away->cookie_kept);
  auto reqs = server.requests();
  // Two requests came from /start and its target, then three from /away, /back and the file, so
  // indexes 2 to 4 are the second chain.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[2].header("cookie"), "k=v");
  EXPECT_FALSE(reqs[3].has_header("cookie"));  // on localhost
  EXPECT_FALSE(reqs[4].has_header("cookie"));  // back on 127.0.0.1: stays dropped
  EXPECT_EQ(reqs[4].header("referer"), "");
  EXPECT_EQ(reqs[4].header("user-agent"), "ua");

  auto no_cookie = get(server.url("/away"));
  ASSERT_TRUE(no_cookie);
  // The same change of host reports the cookie as kept when there was none to drop. The probe
  // copies this flag into the job's send_cookie.
  EXPECT_TRUE(no_cookie->cookie_kept);
}

TEST(OpenHttpRequest, FollowsAtMostSevenRedirects) {
  FaultServer server([](const FaultRequest& r) {
    // The number in the path is the count of redirects still to come: /7 leads to /6 and so on
    // down to /0, which answers 200 after seven hops.
    int n = std::stoi(r.target.substr(1));
    std::string next = std::to_string(n - 1);
    next.insert(next.begin(), '/');
    if (n > 0) return redirect(307, next);
    return FaultReply{};
  });
  auto seven = get(server.url("/7"));
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->status, 200);
  EXPECT_EQ(seven->final_url, server.url("/0"));
  auto eight = get(server.url("/8"));
  ASSERT_FALSE(eight);
  EXPECT_EQ(eight.error(), "Too many redirects");
}

TEST(OpenHttpRequest, RefusesBadRedirectsAndReturnsOtherStatuses) {
  FaultServer server([](const FaultRequest& r) {
    FaultReply reply;
    if (r.target == "/ftp") return redirect(302, "ftp://127.0.0.1/x");
    if (r.target == "/nowhere") reply.status = 302;
    if (r.target == "/binary") return redirect(302, "/caf\xc3\xa9");
    if (r.target == "/304") reply.status = 304;
    if (r.target == "/300") reply.status = 300;
    if (r.target == "/404") reply.status = 404;
    if (r.target == "/503") reply.status = 503;
    return reply;
  });
  struct Case {
    std::string path;
    // A number is the status that must be returned as an answer; a text is the error that must
    // come back instead.
    std::variant<int, std::string> want;
  } cases[] = {
      {"/ftp", "Redirected to an unsupported address"},
      {"/nowhere", "Redirect without a destination"},
      {"/binary", "Redirect without a destination"},
      {"/304", 304},
      {"/300", 300},
      {"/404", 404},
      {"/503", 503},
  };
  for (const auto& c : cases) {
    auto answer = get(server.url(c.path));
    if (auto* status = std::get_if<int>(&c.want)) {
      ASSERT_TRUE(answer) << c.path << ": " << answer.error();
      EXPECT_EQ(answer->status, *status) << c.path;
    } else {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error(), std::get<std::string>(c.want)) << c.path;
    }
  }
  EXPECT_FALSE(get("not an address"));
  // A line break inside a header value would start a header of its own, so the call must fail.
  EXPECT_FALSE(get(server.url("/x"), {"bad\r\nInjected: 1", {}, {}}));
}

TEST(OpenHttpRequest, DropsTheCookieWhenARedirectLeavesTls) {
  testing::TempDir root;
  testing::write_file(root.path() / "f.bin", "hello");
  testing::NginxServer nginx(root.path());
  HttpClientOptions options;
  // The client has to accept the test server's certificate, which the helper's default options
  // cannot arrange.
  options.ca_file = nginx.ca_file().string();
  HttpClient client(options);
  HttpSession session(client);
  auto answer =
      open_http_request(session, nginx.https_url("/to-http/f.bin"), {"ua", {}, "secret=1"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_FALSE(answer->cookie_kept);
  EXPECT_EQ(answer->final_url, nginx.http_url("/f.bin"));
}

TEST(OpenHttpRequest, ProxyVariablesOfTheEnvironmentNeverApply) {
  FaultServer origin([](const FaultRequest&) { return FaultReply{}; });
  FaultServer proxy([](const FaultRequest&) {
    FaultReply r;
    r.status = 502;
    return r;
  });
  const std::string proxy_address = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Set before any client is made here, as libcurl reads such variables when a transfer has no
  // proxy setting of its own.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::setenv(name, proxy_address.c_str(), 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);

  auto direct = get(origin.url("/f"));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->status, 200);
  EXPECT_EQ(origin.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());

  // A proxy the browser names is used.
  HttpClientOptions options;
  options.proxy = proxy_address;
  HttpClient client(options);
  HttpSession session(client);
  auto through = open_http_request(session, origin.url("/g"), {"ua", {}, {}}, std::nullopt, std::nullopt);
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(through->status, 502);
  ASSERT_EQ(proxy.requests().size(), 1u);
  // For plain http a proxy is sent the full address as the request target, not just the path.
  EXPECT_EQ(proxy.requests()[0].target, origin.url("/g"));
  // Still the one request from the direct call: the proxy answered 502 itself and forwarded
  // nothing.
  EXPECT_EQ(origin.requests().size(), 1u);
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
}

}  // namespace
}  // namespace kelvarin::downloads
