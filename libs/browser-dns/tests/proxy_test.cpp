/*
 * Runs the private DNS proxy inside the test process and checks what it sends to clients and to
 * origin servers over loopback. A test builds a proxy with start(), which points it at the
 * fixture's own DoH server, then talks to it through curl or raw sockets. The origin echoes the
 * head it was sent, so the client's reply shows what the proxy forwarded. Later tests watch
 * connection and descriptor counts, which include the test's and the origin's sockets as well as
 * the proxy's. Most of those counts settle on other threads, so they are polled with eventually().
 */
#include "kelvarin/dns/proxy.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/dns_test_env.h"

namespace kelvarin::dns {
namespace {

using testing::connect_loopback;
using testing::eventually;
using testing::Origin;
using testing::read_until_close;
using testing::run_curl;
using testing::send_bytes;
using testing::UnboundDoh;

// Counts matches that may overlap, because each search resumes one character after the last hit:
// "aa" is found twice in "aaa". An empty part would match at each position, giving the text's
// length plus one.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Holds the DoH server and the echoing origin for one test. A proxy made in a test body is a local
// there, so it is destroyed before these two members are.
class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest()
      : doh_({"site.test. 300 IN A 127.0.0.1", "private.test. 300 IN A 10.0.0.1"}), origin_(Origin::Mode::EchoHead) {}

  // Overwrites the caller's CA file and allowed addresses and leaves the other options, such as
  // time-outs, as given. A failed start throws, which GoogleTest reports as a failure of the
  // running test.
  PrivateDnsProxy start(ProxyOptions options = {}) {
    options.resolver.ca_file = doh_.ca_file();
    options.resolver.allowed_addresses = {*parse_ip_literal("127.0.0.1")};
    auto proxy = start_private_dns_proxy(Custom{doh_.url()}, std::move(options));
    if (!proxy) throw std::runtime_error(proxy.error());
    return *proxy;
  }

  // Gives one whole header line with its line end. A caller has to add another CRLF to finish the
  // head, or further headers first.
  static std::string auth_line(const PrivateDnsProxy& p) {
    return "Proxy-Authorization: " + p.credentials().authorization() + "\r\n";
  }

  // One raw exchange: the request bytes, then everything until the proxy closes.
  static std::string exchange(const PrivateDnsProxy& p, const std::string& request, int timeout_ms = 5000) {
    // The port is read from the proxy, since each run may get another. The check below is EXPECT
    // and not ASSERT because a GoogleTest ASSERT needs a function that returns void.
    const int fd = connect_loopback(p.port());
    EXPECT_GE(fd, 0);
    send_bytes(fd, request);
    std::string reply = read_until_close(fd, timeout_ms);
    ::close(fd);
    return reply;
  }

  // Uses the name and not the address, so that a request has to go through the proxy's resolver
  // before it can reach the port.
  std::string site(std::uint16_t port) const { return "site.test:" + std::to_string(port); }

  // Builds the leading curl arguments only; the caller appends the URL and any further options.
  // Leaving out the credentials is how the 407 test gets an unauthenticated client.
  std::vector<std::string> curl_via(const PrivateDnsProxy& p, bool with_credentials) const {
    std::vector<std::string> args = {"-x", "http://" + p.proxy_server()};
    if (with_credentials) {
      args.push_back("--proxy-user");
      args.push_back(p.credentials().username + ":" + p.credentials().password);
    }
    return args;
  }

  UnboundDoh doh_;
  Origin origin_;
};

TEST_F(ProxyTest, CurlReachesTheSiteByAbsoluteFormAndThroughTunnels) {
  auto proxy = start();
  const std::string base = "http://" + site(origin_.port());

  // Absolute form: the origin sees an origin-form request line and a cleaned head.
  auto args = curl_via(proxy, true);
  // For a plain http URL curl sends the full URL in the request line to its proxy. That is the
  // form the proxy has to shorten to "/a?b=1" before it forwards the request.
  args.push_back(base + "/a?b=1");
  auto r = run_curl(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.output.starts_with("GET /a?b=1 HTTP/1.1\r\n")) << r.output;
  EXPECT_NE(r.output.find("Host: " + site(origin_.port()) + "\r\n"), std::string::npos) << r.output;
  // One search for the shared prefix covers both Proxy-Authorization, which carries the password,
  // and Proxy-Connection. Neither may reach the origin.
  EXPECT_EQ(r.output.find("Proxy-"), std::string::npos) << r.output;
  // Exactly one such header must arrive. Two would mean that the client's own Connection header
  // had been kept beside the one the proxy adds.
  EXPECT_EQ(count_of(r.output, "Connection: close\r\n"), 1u) << r.output;
  EXPECT_TRUE(r.output.ends_with("@@200"));

  // A CONNECT tunnel carrying plain http.
  args = curl_via(proxy, true);
  // Without --proxytunnel curl would use the absolute form again for an http URL; the option makes
  // it send CONNECT first.
  args.insert(args.end(), {"--proxytunnel", base + "/tunnelled"});
  r = run_curl(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.output.starts_with("GET /tunnelled HTTP/1.1\r\n")) << r.output;

  // HTTPS (HTTP/2 over TLS) through a tunnel: the DoH server itself, by name.
  args = curl_via(proxy, true);
  args.insert(args.end(), {"--cacert", doh_.ca_file(), "-H", "Accept: application/dns-message",
                           "https://site.test:" + std::to_string(doh_.port()) +
                               "/dns-query?dns=AAABAAABAAAAAAAABHNpdGUEdGVzdAAAAQAB"});
  r = run_curl(args);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.output.ends_with("@@200")) << r.output;
  EXPECT_NE(r.output.find(std::string("\x7f\x00\x00\x01", 4)), std::string::npos);
}

TEST_F(ProxyTest, AcceptThreadIsNamed) {
  auto proxy = start();
  bool found = false;
  // The proxy runs in this process, so its threads are listed here. Linux keeps at most 15
  // characters of a thread name; "private-dns" has 11 and is reported whole.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    found = found || name == "private-dns";
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(proxy.proxy_server(), "127.0.0.1:" + std::to_string(proxy.port()));
}

TEST_F(ProxyTest, ClientsWithoutTheRunsCredentialsGet407) {
  auto proxy = start();
  EXPECT_EQ(proxy.credentials().password.size(), 64u);
  const std::string target = "http://" + site(origin_.port()) + "/";

  auto args = curl_via(proxy, false);
  args.push_back(target);
  EXPECT_TRUE(run_curl(args).output.ends_with("@@407"));

  args = {"-x", "http://" + proxy.proxy_server(), "--proxy-user", proxy.credentials().username + ":wrong", target};
  EXPECT_TRUE(run_curl(args).output.ends_with("@@407"));

  args = curl_via(proxy, false);
  args.insert(args.end(), {"--proxytunnel", target});
  const auto tunnel = run_curl(args);
  // With a refused CONNECT there is no response from the target, so curl itself fails. The status
  // is therefore looked for anywhere in the output and not as the final "@@" mark.
  EXPECT_NE(tunnel.exit_code, 0);
  EXPECT_NE(tunnel.output.find("407"), std::string::npos) << tunnel.output;

  const std::string reply = exchange(proxy, "CONNECT " + site(origin_.port()) +
                                                " HTTP/1.1\r\n"
                                                "Proxy-Authorization: Basic a2VsdmFyaW46eA==\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 407 Proxy Authentication Required\r\n")) << reply;
  EXPECT_NE(reply.find("Proxy-Authenticate: Basic realm="), std::string::npos) << reply;
  // None of the four refused requests above may have caused a connection to the origin:
  // credentials are checked before the target is contacted. This must stay ahead of the accepted
  // tunnel below, which does connect.
  EXPECT_EQ(origin_.connections(), 0);

  // The scheme word is matched in any letter case.
  const std::string token = proxy.credentials().authorization().substr(6);
  // The tunnel stays open: read its reply's head, however long a loaded
  // machine takes to resolve and connect, not until a close.
  const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";
  const int fd = connect_loopback(proxy.port());
  ASSERT_GE(fd, 0);
  send_bytes(fd, "CONNECT " + site(origin_.port()) + " HTTP/1.1\r\nproxy-authorization: bAsIc " + token + "\r\n\r\n");
  const std::string ok = testing::read_exactly(fd, established.size(), 30000);
  ::close(fd);
  EXPECT_EQ(ok, established);
}

TEST_F(ProxyTest, BadRequestsGet502WithTheCause) {
  auto proxy = start();
  const std::string auth = auth_line(proxy);
  // Four labels of 63 characters, three dots and ".test" make 260 characters. Each label is within
  // the limit of 63, so it is the total length that makes the name invalid.
  const std::string long_name = std::string(63, 'a') + "." + std::string(63, 'a') + "." + std::string(63, 'a') + "." +
                                std::string(63, 'a') + ".test";
  // Bound but not listening: a connect to it is refused at once.
  const int closed_port = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so the kernel picks a free one and getsockname() reads it back. The
  // socket stays open until the cases are done, which keeps the port from being taken by a
  // listener.
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(closed_port, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  socklen_t bound_len = sizeof bound;
  ::getsockname(closed_port, reinterpret_cast<sockaddr*>(&bound), &bound_len);
  const std::string refused_port = std::to_string(ntohs(bound.sin_port));
  struct Case {
    std::string request_line;
    std::string error;
  } cases[] = {
      {"GET https://site.test/ HTTP/1.1", "only http and CONNECT requests are supported"},
      {"GET /path HTTP/1.1", "only http and CONNECT requests are supported"},
      {"GET HTTP://site.test/ HTTP/1.1", "only http and CONNECT requests are supported"},
      {"CONNECT site.test:0 HTTP/1.1", "bad port"},
      {"CONNECT site.test:99999 HTTP/1.1", "bad address"},
      {"CONNECT site.test: HTTP/1.1", "bad address"},
      {"CONNECT [::1 HTTP/1.1", "bad address"},
      {"GET http://site.test:x/ HTTP/1.1", "bad address"},
      {"CONNECT nosuch.test:443 HTTP/1.1", "NXDOMAIN"},
      {"CONNECT private.test:443 HTTP/1.1", "private.test resolves to a private address, so it was blocked"},
      {"CONNECT " + long_name + ":443 HTTP/1.1", "Invalid host name"},
      {"CONNECT site.test:" + refused_port + " HTTP/1.1", "Connection refused (os error 111)"},
      {"GET http://127.0.0.1:" + refused_port + "/ HTTP/1.1", "Connection refused (os error 111)"},
  };
  for (const auto& c : cases) {
    const std::string body = "Kelvarin private DNS: " + c.error;
    // The whole reply is compared, not just its status, so header order and the byte count are
    // fixed as well. The length is that of the prefix plus the cause.
    const std::string expected =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    EXPECT_EQ(exchange(proxy, c.request_line + "\r\n" + auth + "\r\n"), expected) << c.request_line;
  }
  ::close(closed_port);
  // The prefix "Kelvarin private DNS: " has 22 characters and "NXDOMAIN" has 8, which gives the
  // Content-Length of 30.
  EXPECT_EQ(bad_gateway_text("NXDOMAIN"),
            "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: 30\r\n"
            "Connection: close\r\n\r\nKelvarin private DNS: NXDOMAIN");
}

TEST_F(ProxyTest, ForwardedHeadIsRewritten) {
  auto proxy = start();
  const std::string host = site(origin_.port());
  // Pairs a client's request line with the one the origin must see. A missing path becomes "/", a
  // missing version becomes HTTP/1.1, a given HTTP/1.0 is kept, and a run of blanks between the
  // parts counts as one separator.
  struct Case {
    std::string request_line;
    std::string upstream_line;
  } cases[] = {
      {"GET http://" + host + "/a?b=1 HTTP/1.1", "GET /a?b=1 HTTP/1.1"},
      {"GET http://" + host + " HTTP/1.1", "GET / HTTP/1.1"},
      {"GET http://" + host + "/ HTTP/1.0", "GET / HTTP/1.0"},
      {"POST \t http://" + host + "/form", "POST /form HTTP/1.1"},
      // A no-break space is white space too.
      {"GET\xC2\xA0http://" + host + "/nbsp HTTP/1.1", "GET /nbsp HTTP/1.1"},
  };
  for (const auto& c : cases) {
    const std::string reply = exchange(proxy, c.request_line + "\r\n" + auth_line(proxy) + "Host: " + host +
                                                  "\r\nProxy-Connection: keep-alive\r\n"
                                                  "PROXY-AUTHORIZATION: Basic eA==\r\nConnection: keep-alive\r\n"
                                                  "Keep-Alive: 5\r\nUpgrade: h2c\r\nContent-Length: 4\r\n\r\nBODY");
    // Both Proxy-Authorization lines go, whatever their letter case, as do Proxy-Connection and
    // the client's Connection. Keep-Alive and Upgrade pass through in their old order, and
    // Connection: close comes last.
    const std::string expected = c.upstream_line + "\r\nHost: " + host +
                                 "\r\nKeep-Alive: 5\r\nUpgrade: h2c\r\nContent-Length: 4\r\nConnection: close\r\n\r\n";
    // The leading blank line ties the match to the start of the echoed body, right after the
    // reply's own head. An extra line before the forwarded request line would make it fail.
    EXPECT_NE(reply.find("\r\n\r\n" + expected), std::string::npos) << reply;
  }
  // Body bytes that came with the head follow the forwarded head upstream.
  ASSERT_TRUE(eventually([&] { return origin_.received().size() == 5; }));
  // The four bytes must follow the blank line directly, which is also where the declared
  // Content-Length of 4 says the body starts.
  for (const auto& got : origin_.received()) EXPECT_TRUE(got.ends_with("\r\n\r\nBODY")) << got;
}

TEST_F(ProxyTest, TunnelTargetsAndEarlyBytes) {
  auto proxy = start();
  Origin v6(Origin::Mode::EchoHead, /*ipv6=*/true);
  const std::string p = std::to_string(origin_.port());
  // Finishes the CONNECT head and adds a request for the origin in the same send. The proxy may
  // read both at once, so it has to pass on what is left in its buffer after the head.
  const std::string tail = "\r\n" + auth_line(proxy) + "\r\nGET /x HTTP/1.1\r\n\r\n";
  // The accepted spellings include a lower-case method, a port with a plus sign, a bracketed IPv6
  // address, a missing HTTP version and names under localhost.
  for (const std::string& line : {"connect site.test:" + p + " HTTP/1.1", "CONNECT site.test:+" + p + " HTTP/1.1",
                                  "CONNECT [::1]:" + std::to_string(v6.port()) + " HTTP/1.1", "CONNECT 127.0.0.1:" + p,
                                  "CONNECT printer.localhost:" + p + " HTTP/1.1",
                                  // No dot: the system's resolver, never the DoH server.
                                  "CONNECT LOCALHOST:" + p + " HTTP/1.1"}) {
    const std::string reply = exchange(proxy, line + tail);
    // The tunnel reply, then the origin's answer to the bytes sent along with the head.
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 Connection Established\r\n\r\nHTTP/1.1 200 OK\r\n")) << line << "\n"
                                                                                                     << reply;
    // The echoed head ends exactly as it was sent, with no Connection: close added. Bytes inside a
    // tunnel are relayed unchanged, unlike an absolute-form request.
    EXPECT_TRUE(reply.ends_with("GET /x HTTP/1.1\r\n\r\n")) << line;
  }
}

TEST_F(ProxyTest, HeadSizeLimit) {
  auto proxy = start();
  const std::string line = "GET http://" + site(origin_.port()) + "/ HTTP/1.1\r\n" + auth_line(proxy);
  // Builds a complete head of exactly the given size; the 4 leaves room for the closing CRLF CRLF.
  // The total must be at least the fixed part plus 4, or the unsigned subtraction wraps round to a
  // huge length.
  auto padded_head = [&](std::size_t total) {
    std::string head = line + "X-Pad: ";
    head += std::string(total - head.size() - 4, 'p');
    return head + "\r\n\r\n";
  };
  // Ends in the read that takes the buffer past 32768 bytes: still served.
  const std::string big = padded_head(32768 + 100);
  EXPECT_TRUE(exchange(proxy, big).starts_with("HTTP/1.1 200 OK")) << big.size();

  // 40000 bytes without an end: closed without a reply.
  const int fd = connect_loopback(proxy.port());
  send_bytes(fd, line + std::string(40000, 'p'));
  bool closed = false;
  // An empty string alone could also mean that the wait ran out, so the closed flag is checked to
  // tell a real close from a silent proxy.
  EXPECT_EQ(read_until_close(fd, 5000, &closed), "");
  EXPECT_TRUE(closed);
  ::close(fd);
}

TEST_F(ProxyTest, SlowStalledAndVanishingClientsLeaveNothingBehind) {
  ProxyOptions options;
  // Limits how long one read of the head may wait, not the head as a whole; the test below sets
  // the overall limit, head_deadline.
  options.head_timeout = std::chrono::milliseconds(300);
  auto proxy = start(options);
  // The resolver's pooled DoH connections stay open by design; make them first.
  ASSERT_TRUE(proxy.resolver().resolve_host("site.test"));
  // Taken after the first lookup, because the DoH connections it leaves open would otherwise look
  // like leaked descriptors at the end.
  const int baseline = testing::open_fd_count();
  const std::string request = "GET http://" + site(origin_.port()) + "/slow HTTP/1.1\r\n" + auth_line(proxy) + "\r\n";

  // Slow but steady: each piece arrives well within the per-read time-out.
  {
    const int fd = connect_loopback(proxy.port());
    for (std::size_t i = 0; i < request.size(); i += 8) {
      send_bytes(fd, request.substr(i, 8));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(read_until_close(fd, 5000).starts_with("HTTP/1.1 200 OK"));
    ::close(fd);
  }
  // Stalled mid-head: closed without a reply once a read waits too long.
  {
    const int fd = connect_loopback(proxy.port());
    // Ten bytes stop inside the request line, so the proxy has no complete head to answer and can
    // only wait for more.
    send_bytes(fd, request.substr(0, 10));
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, 5000, &closed), "");
    EXPECT_TRUE(closed);
    ::close(fd);
  }
  // Gone before the head ends, right after a tunnel opens, and before a 502
  // could be written (which must not raise SIGPIPE in this process).
  for (const std::string& bytes :
       {request.substr(0, 20), "CONNECT " + site(origin_.port()) + " HTTP/1.1\r\n" + auth_line(proxy) + "\r\n",
        "GET /nope HTTP/1.1\r\n" + auth_line(proxy) + "\r\n"}) {
    // The close races with the proxy's reading and writing, so each kind is repeated to hit
    // different moments. That makes 60 short connections which must all be gone before the counts
    // below can match.
    for (int i = 0; i < 20; ++i) {
      const int fd = connect_loopback(proxy.port());
      send_bytes(fd, bytes);
      ::close(fd);
    }
  }
  EXPECT_TRUE(eventually([&] { return proxy.active_connections() == 0; }));
  // Polled because the proxy and the origin close their sockets in their own time, after the
  // client has gone.
  EXPECT_TRUE(eventually([&] { return testing::open_fd_count() == baseline; }))
      << testing::open_fd_count() << " open, " << baseline << " before";
}

TEST_F(ProxyTest, TricklingClientIsCutOffAtTheHeadDeadline) {
  ProxyOptions options;
  // Set longer than the deadline on purpose: with 3 s allowed per read and 1 s for the whole head,
  // a cut-off here can only come from the deadline.
  options.head_timeout = std::chrono::milliseconds(3000);
  options.head_deadline = std::chrono::milliseconds(1000);
  auto proxy = start(options);
  // The long path keeps the request well above 60 bytes. The loop below sends at most 60, so the
  // head cannot be completed and answered by accident.
  const std::string request =
      "GET http://" + site(origin_.port()) + "/" + std::string(100, 'a') + " HTTP/1.1\r\n" + auth_line(proxy) + "\r\n";
  // One byte every 100 ms: no single read waits long, but the head as a
  // whole takes far longer than its deadline.
  const int fd = connect_loopback(proxy.port());
  bool closed = false;
  std::string got;
  for (std::size_t i = 0; i < 60 && !closed; ++i) {
    // A refused send means the proxy has already closed its end.
    if (!send_bytes(fd, request.substr(i, 1))) {
      closed = true;
      break;
    }
    // Does two jobs: it waits up to 100 ms, which sets the pace of the trickle, and it notices
    // when the proxy closes. Sixty rounds give the 6 s named in the message.
    got += read_until_close(fd, 100, &closed);
  }
  EXPECT_TRUE(closed) << "still waiting for the head after 6 s of trickling";
  EXPECT_EQ(got, "");
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return proxy.active_connections() == 0; }));
}

TEST_F(ProxyTest, ConnectionLimitAndNoDescriptorLeaks) {
  auto proxy = start();
  ASSERT_TRUE(proxy.resolver().resolve_host("site.test"));
  const int baseline = testing::open_fd_count();
  std::vector<int> held;
  // These clients send nothing, so each one just occupies a place while the proxy waits for its
  // head.
  for (int i = 0; i < 400; ++i) held.push_back(connect_loopback(proxy.port()));
  ASSERT_TRUE(eventually([&] { return proxy.active_connections() == 400; }));
  // Beyond 400, new connections are closed at once without a reply.
  for (int i = 0; i < 30; ++i) {
    const int fd = connect_loopback(proxy.port());
    bool closed = false;
    EXPECT_EQ(read_until_close(fd, 5000, &closed), "");
    EXPECT_TRUE(closed);
    ::close(fd);
  }
  // The 30 turned-away connections must neither be counted nor push out a held one.
  EXPECT_EQ(proxy.active_connections(), 400u);
  // The held ones are still served.
  const std::string request = "GET http://" + site(origin_.port()) + "/held HTTP/1.1\r\n" + auth_line(proxy) + "\r\n";
  // Which one is used does not matter; it shows that a connection accepted before the limit was
  // reached still works afterwards.
  send_bytes(held[7], request);
  EXPECT_TRUE(read_until_close(held[7], 5000).starts_with("HTTP/1.1 200 OK"));
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(eventually([&] { return proxy.active_connections() == 0; }));
  EXPECT_TRUE(eventually([&] { return testing::open_fd_count() == baseline; }))
      << testing::open_fd_count() << " open, " << baseline << " before";
}

TEST_F(ProxyTest, FourHundredTunnelsRelayFromTheDefaultDescriptorLimit) {
  // Debian's default soft limit; the hard one stays as it is.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max != RLIM_INFINITY && old.rlim_max < 4096) GTEST_SKIP() << "hard descriptor limit too low";
  rlimit low = old;
  // The tunnels need about 400 * 4 = 1600 descriptors in this process, more than 1024, so the test
  // can only pass if the proxy raises the limit. Just the soft value is lowered, since an
  // unprivileged process cannot raise a hard limit again.
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Puts the limit back even when an ASSERT leaves the test early. It is declared before the proxy
  // and so runs after the proxy's destructor.
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{old};

  auto proxy = start();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, old.rlim_max) << "the soft limit is raised to the hard one at start";
  ASSERT_TRUE(proxy.resolver().resolve_host("site.test"));
  const int baseline = testing::open_fd_count();

  std::vector<int> tunnels;
  for (int i = 0; i < 400; ++i) {
    const int fd = connect_loopback(proxy.port());
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(send_bytes(fd, "CONNECT " + site(origin_.port()) + " HTTP/1.1\r\n" + auth_line(proxy) + "\r\n"));
    // The reply is 39 bytes: 35 for the status line and 4 for the two line ends. Reading exactly
    // that many leaves the tunnel's own data untouched.
    ASSERT_EQ(testing::read_exactly(fd, 39, 5000), "HTTP/1.1 200 Connection Established\r\n\r\n") << i;
    tunnels.push_back(fd);
  }
  ASSERT_TRUE(eventually([&] { return origin_.connections() == 400; }));
  // Per tunnel: our end and the origin's here, the proxy's two sockets;
  // nothing duplicated.
  EXPECT_LE(testing::open_fd_count() - baseline, 400 * 4 + 16);
  // All 400 at once, in both directions.
  for (std::size_t i = 0; i < tunnels.size(); ++i) {
    // Requests go out on all tunnels before any reply is read, so the proxy has to serve them side
    // by side.
    ASSERT_TRUE(send_bytes(tunnels[i], "GET /t" + std::to_string(i) + " HTTP/1.1\r\nHost: site.test\r\n\r\n"));
  }
  int relayed = 0;
  for (std::size_t i = 0; i < tunnels.size(); ++i) {
    const std::string reply = read_until_close(tunnels[i], 5000);
    // Each tunnel must return its own number, which would reveal data crossing between tunnels.
    // The space after the number keeps "/t1" from matching "/t10".
    relayed +=
        reply.starts_with("HTTP/1.1 200 OK") && reply.find("GET /t" + std::to_string(i) + " ") != std::string::npos;
    ::close(tunnels[i]);
  }
  EXPECT_EQ(relayed, 400);
  EXPECT_TRUE(eventually([&] { return proxy.active_connections() == 0; }));
}

TEST_F(ProxyTest, AcceptFailuresBackOffAndRecover) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes need descriptors of their own and misreport
  // once the table is full.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  auto proxy = start();
  // A socket made now, connected once no descriptor is left for accept().
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  // Leaves a small gap above what is open now, so the table can be filled with few duplicates.
  low.rlim_cur = static_cast<rlim_t>(testing::open_fd_count() + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  // Duplicates standard input until dup() fails, which leaves no descriptor free for accept().
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);

  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(proxy.port());
  a.sin_addr.s_addr = htonl(0x7F000001);
  // Succeeds although the proxy cannot accept: the kernel completes the handshake and queues the
  // connection on the listening socket. The client socket was made earlier because none could be
  // opened now.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(eventually([&] { return proxy.accept_errors() > 0; }));
  // Gives a retry loop half a second to run up its error count, so that waiting between attempts
  // can be told from spinning.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A spinning loop would have failed hundreds of thousands of times by now.
  EXPECT_LT(proxy.accept_errors(), 50u);

  // The limit first, so the proxy never runs right at the edge of it.
  ::setrlimit(RLIMIT_NOFILE, &old);
  for (int fd : fillers) ::close(fd);
  // Sent without credentials on purpose. A 407 is enough to prove that the queued connection was
  // accepted and read once descriptors were free again.
  send_bytes(client, "GET /x HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(read_until_close(client, 5000).starts_with("HTTP/1.1 407"));
  ::close(client);
}

TEST_F(ProxyTest, IdleTunnelsAreClosed) {
  ProxyOptions options;
  options.idle_timeout = std::chrono::milliseconds(1000);
  auto proxy = start(options);
  Origin silent(Origin::Mode::Silent);
  const int fd = connect_loopback(proxy.port());
  send_bytes(fd, "CONNECT " + site(silent.port()) + " HTTP/1.1\r\n" + auth_line(proxy) + "\r\n");
  EXPECT_EQ(testing::read_exactly(fd, 39, 5000), "HTTP/1.1 200 Connection Established\r\n\r\n");

  // Traffic in one direction keeps the tunnel open past the idle time.
  for (int i = 0; i < 15; ++i) {
    // Fifteen sends 100 ms apart last 1.5 s, longer than the idle time of 1 s, while the origin
    // stays silent. They add up to 15 * 4 = 60 bytes, the size checked below.
    ASSERT_TRUE(send_bytes(fd, "ping"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(eventually([&] { return silent.received().size() == 1 && silent.received()[0].size() == 60; }));
  // Then silence: both ends are closed.
  bool closed = false;
  EXPECT_EQ(read_until_close(fd, 8000, &closed), "");
  EXPECT_TRUE(closed);
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return proxy.active_connections() == 0; }));
}

TEST_F(ProxyTest, ClientLeavingMidDownloadDoesNotKillTheProcess) {
  auto proxy = start();
  // 64 << 20 is 64 MiB, far more than the client reads before it leaves, so the proxy is still
  // relaying at that point.
  Origin stream(Origin::Mode::Stream, false, 64 << 20);
  for (int i = 0; i < 3; ++i) {
    const int fd = connect_loopback(proxy.port());
    send_bytes(fd, "GET http://" + site(stream.port()) + "/big HTTP/1.1\r\n" + auth_line(proxy) + "\r\n");
    char buf[1024];
    // Waits for the first bytes, so the download is known to be running. Closing with data unread
    // then resets the connection, and the proxy's later writes to it fail.
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    ::close(fd);
  }
  // Had a write raised SIGPIPE, this process would be gone.
  EXPECT_TRUE(eventually([&] { return proxy.active_connections() == 0; }));
}

TEST(SplitHostPort, Forms) {
  using R = std::optional<std::pair<std::string, std::uint16_t>>;
  // An empty optional means the text is refused. The split is at the last colon, so "a:b:80" gives
  // "a:b" and 80. Text after a closing bracket is ignored unless it starts with a colon, and then
  // a valid port must follow.
  struct Case {
    const char* text;
    R expected;
  } cases[] = {
      {"host:8080", R{{"host", 8080}}},
      {"host", R{{"host", 443}}},
      {"host:+443", R{{"host", 443}}},
      {"[::1]:8443", R{{"::1", 8443}}},
      {"[::1]", R{{"::1", 443}}},
      {"[::1]junk", R{{"::1", 443}}},
      {"a:b:80", R{{"a:b", 80}}},
      {":80", R{{"", 80}}},
      {"host:65535", R{{"host", 65535}}},
      {"host:65536", R{}},
      {"host:99999999999999", R{}},
      {"host:", R{}},
      {"host:+", R{}},
      {"host:-1", R{}},
      {"host:8a", R{}},
      {"[::1", R{}},
      {"[::1]:", R{}},
  };
  // 443 is the port used when the text names none, as in "host" or "[::1]".
  for (const auto& c : cases) EXPECT_EQ(split_host_port(c.text, 443), c.expected) << c.text;
}

}  // namespace
}  // namespace kelvarin::dns
