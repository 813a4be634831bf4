/*
 * Runs an HTTP proxy on the loopback interface that resolves the names of its clients' requests
 * through the DoH resolver. start_private_dns_proxy prepares a shared state and starts one accept
 * thread, which gives each connection its own detached thread. That thread reads the request head,
 * checks the credentials, and then either opens a CONNECT tunnel or rewrites a plain http request.
 * Both paths connect upstream and end in a relay that uses a second thread, so bytes flow both
 * ways at once. The state is filled before the accept thread starts; afterwards the threads change
 * only its atomic counters.
 */
#include "kelvarin/dns/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base64.h"
#include "kelvarin/base/text.h"
#include "socket.h"

namespace kelvarin::dns {

namespace {

constexpr unsigned kMaxConnections = 400;
constexpr std::size_t kHeadPiece = 2048;
constexpr std::size_t kHeadLimit = 32769;  // buffered bytes at which a head without an end is given up
constexpr std::size_t kRelayPiece = 8192;
constexpr std::size_t kMaxUpstreamAttempts = 6;
constexpr std::size_t kMaxHostBytes = 255;
constexpr auto kConnectTimeout = std::chrono::seconds(8);
constexpr int kAcceptBackoffStartMs = 10;
constexpr int kAcceptBackoffMaxMs = 1000;

constexpr std::string_view kTunnelReply = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr std::string_view kBodyPrefix = "Kelvarin private DNS: ";

// A monotonic time, so a change of the wall clock neither ends a relay early nor prolongs it.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Held through shared pointers by the handle, the accept loop and each connection thread, so a
// detached thread can still use it after the handle is gone.
struct ProxyState {
  net::Fd listener;
  std::uint16_t port = 0;
  std::shared_ptr<DnsResolver> resolver;
  ProxyOptions options;
  ProxyCredentials credentials;
  std::string expected_authorization;  // written once before any thread starts
  std::atomic<unsigned> active_connections{0};
  std::atomic<std::uint64_t> accept_errors{0};
};

namespace {

// Time of the last byte relayed in either direction of one connection.
struct Activity {
  // Starts at the current time, so a relay that has not yet moved a byte gets the full idle time.
  // Atomic because both relay threads read and write it.
  std::atomic<std::int64_t> last_ms{steady_ms()};
};

// Looks at all bytes even after a difference, so the time taken does not tell how much of a value
// matched. Only a difference in length returns early.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool authorized(const ProxyState& state, const std::vector<std::string_view>& lines) {
  constexpr std::string_view kName = "proxy-authorization:";
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!base::ascii_istarts_with(lines[i], kName)) continue;
    std::string_view value = base::trim_ascii_whitespace(lines[i].substr(kName.size()));
    constexpr std::string_view kScheme = "basic ";
    // The scheme name may have any letter case, while the credentials after it must match exactly.
    if (!base::ascii_istarts_with(value, kScheme)) continue;
    value = base::trim_ascii_whitespace(value.substr(kScheme.size()));
    if (constant_time_equal(value, state.expected_authorization)) return true;
  }
  return false;
}

// The challenge header tells the client which scheme to use. The client has to connect again with
// credentials, since the connection closes after this reply.
void send_auth_required(int client) {
  const std::string body = std::string(kBodyPrefix) + "proxy authentication required";
  std::string reply =
      "HTTP/1.1 407 Proxy Authentication Required\r\n"
      "Proxy-Authenticate: Basic realm=\"Kelvarin private DNS\"\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  net::send_all(client, reply);
}

void bad_gateway_reply(int client, std::string_view error) { net::send_all(client, bad_gateway_text(error)); }

// The result has at least one element, so front() is valid even for empty input. A head with a
// request line and one header gives four elements, the last two empty because of the closing blank
// line. The views point into `head`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(head.substr(start));
      break;
    }
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Words of the request line, split at runs of Unicode white space.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t begin = pos;
    const char32_t cp = base::next_code_point(line, pos);
    if (base::is_unicode_whitespace(cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // collected.
      current.clear();
    } else {
      current.append(line.substr(begin, pos - begin));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

net::SocketAddress to_socket_address(const IpAddress& ip, std::uint16_t port) {
  net::SocketAddress a;
  if (ip.family == AddressFamily::V4) {
    // The generic storage is filled as the structure of its family; `length` records which size
    // applies. The port goes in network byte order, while the address bytes already have it.
    auto* sin = reinterpret_cast<sockaddr_in*>(&a.storage);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    std::memcpy(&sin->sin_addr, ip.bytes.data(), 4);
    a.length = sizeof(sockaddr_in);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, ip.bytes.data(), 16);
    a.length = sizeof(sockaddr_in6);
  }
  return a;
}

// Picks the source of addresses by the form of the host, then tries them in turn. The order of the
// tests matters: "localhost" has no dot and would otherwise reach the system resolver, and
// "a.localhost" would otherwise be sent to the DoH server.
std::expected<net::Fd, std::string> connect_upstream(DnsResolver& resolver, const std::string& host,
                                                     std::uint16_t port) {
  if (port == 0) return std::unexpected("bad port");
  std::vector<net::SocketAddress> addresses;
  if (const auto ip = parse_ip_literal(host)) {
    addresses.push_back(to_socket_address(*ip, port));
  } else if (host == "localhost" || host.ends_with(".localhost")) {
    addresses.push_back(to_socket_address(IpAddress::v4(127, 0, 0, 1), port));
  } else if (host.size() > kMaxHostBytes) {
    return std::unexpected("Invalid host name");
  } else if (host.find('.') == std::string::npos) {
    // A name without a dot, such as that of a machine on the local network, is left to the system
    // resolver.
    auto found = net::system_resolve(host, port);
    if (!found) return std::unexpected(found.error());
    addresses = std::move(*found);
  } else {
    const auto found = resolver.resolve_host(host);
    if (!found) return std::unexpected(found.error());
    for (const auto& ip : *found) addresses.push_back(to_socket_address(ip, port));
  }

  // Stays as it is when the list is empty; otherwise the caller gets the error of the last
  // attempt. Six attempts of 8 seconds bound the connecting at about 48 seconds.
  std::string last_error = "no address";
  for (std::size_t i = 0; i < addresses.size() && i < kMaxUpstreamAttempts; ++i) {
    auto fd = net::connect_with_timeout(addresses[i], kConnectTimeout);
    if (fd) {
      // Small relayed pieces go out at once instead of waiting to be joined with later ones.
      net::set_no_delay(fd->get());
      return fd;
    }
    last_error = fd.error();
  }
  return std::unexpected(last_error);
}

// Copies one direction until it ends, or until the whole connection has been
// idle for `idle`, which then ends both directions. The descriptors belong to
// the connection's thread, which closes them only after both directions end.
void relay_stream(int source, int destination, Activity& activity, std::chrono::milliseconds idle) {
  char buffer[kRelayPiece];
  for (;;) {
    // Take what is already there without waiting; wait only when nothing is.
    ssize_t n = ::recv(source, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The time is shared by both directions, so a silent download side stays open while an
      // upload runs. With an idle limit of 60000 ms and the last byte 45000 ms ago, the wait is
      // 15000 ms; afterwards the sum is done again, as the other thread may have relayed
      // something.
      const std::int64_t remaining = idle.count() - (steady_ms() - activity.last_ms.load());
      // Shutting down both sockets also wakes the other thread from its poll, so that its loop
      // ends and it can be joined.
      if (remaining <= 0) {
        ::shutdown(source, SHUT_RDWR);
        ::shutdown(destination, SHUT_RDWR);
        break;
      }
      pollfd p{source, POLLIN, 0};
      // The cap keeps the wait within poll's int argument. A timeout, a signal or new data all
      // lead back to recv, which finds out what happened.
      if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(remaining, 1 << 30))) < 0 && errno != EINTR) { break; }
      continue;
    }
    // End of stream or a read error. The half-close after the loop passes the end on to the
    // destination, while the opposite direction may continue, as when a client finishes sending
    // and still awaits the reply.
    if (n <= 0) break;
    if (!net::send_all(destination, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    activity.last_ms.store(steady_ms(), std::memory_order_relaxed);
  }
  ::shutdown(destination, SHUT_WR);
}

// Relays both directions, one on a new thread and the other on this one. Both
// use the same two sockets (socket calls are safe from two threads at once):
// duplicates would triple the descriptors of every tunnel.
void relay_connection(const net::Fd& client, const net::Fd& upstream, bool client_to_upstream_on_thread,
                      std::chrono::milliseconds idle) {
  // Lives on this stack and is used by the other thread through a reference, so this function must
  // not return before the join.
  Activity activity;
  const int c = client.get(), u = upstream.get();
  std::thread other;
  try {
    if (client_to_upstream_on_thread) {
      other = std::thread(relay_stream, c, u, std::ref(activity), idle);
    } else {
      other = std::thread(relay_stream, u, c, std::ref(activity), idle);
    }
  } catch (...) {
    return;  // no relay thread: the connection ends
  }
  if (client_to_upstream_on_thread) {
    relay_stream(u, c, activity, idle);
  } else {
    relay_stream(c, u, activity, idle);
  }
  other.join();
}

void serve_tunnel(ProxyState& state, const net::Fd& client, const std::string& target, std::string_view rest) {
  // Port 443 applies when the target names none.
  const auto hp = split_host_port(target, 443);
  if (!hp) return bad_gateway_reply(client.get(), "bad address");
  // The connection is made before the 200 reply, so that a failure can still be reported as a 502.
  auto upstream = connect_upstream(*state.resolver, hp->first, hp->second);
  if (!upstream) return bad_gateway_reply(client.get(), upstream.error());
  if (!net::send_all(client.get(), kTunnelReply)) return;
  // Bytes that arrived together with the head, such as the start of a TLS handshake, must go first
  // or the relayed stream would begin with a gap.
  if (!rest.empty() && !net::send_all(upstream->get(), rest)) return;
  relay_connection(client, *upstream, /*client_to_upstream_on_thread=*/true, state.options.idle_timeout);
}

void serve_forward(ProxyState& state, const net::Fd& client, const std::string& method, const std::string& target,
                   const std::string& version, const std::vector<std::string_view>& lines, std::string_view rest) {
  const std::string_view after = std::string_view(target).substr(7);
  const std::size_t slash = after.find('/');
  const std::string_view authority = after.substr(0, slash);
  std::string path = "/";
  if (slash != std::string_view::npos) path.append(after.substr(slash + 1));
  const auto hp = split_host_port(authority, 80);
  if (!hp) return bad_gateway_reply(client.get(), "bad address");
  auto upstream = connect_upstream(*state.resolver, hp->first, hp->second);
  if (!upstream) return bad_gateway_reply(client.get(), upstream.error());

  std::string head;
  for (std::string_view part : {std::string_view(method), std::string_view(" "), std::string_view(path),
                                std::string_view(" "), std::string_view(version), std::string_view("\r\n")}) {
    head.append(part);
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Headers for the proxy, including its credentials, stay here. The client's connection header
    // gives way to the one added below, and an empty line would end the head too early.
    if (line.empty() || base::ascii_istarts_with(line, "proxy-") || base::ascii_istarts_with(line, "connection:")) {
      continue;
    }
    head.append(line);
    head += "\r\n";
  }
  // Only the first request is rewritten; what follows is relayed as it comes. Asking for a close
  // makes the server end the connection after this reply.
  head += "Connection: close\r\n\r\n";
  if (!net::send_all(upstream->get(), head)) return;
  if (!rest.empty() && !net::send_all(upstream->get(), rest)) return;
  relay_connection(client, *upstream, /*client_to_upstream_on_thread=*/false, state.options.idle_timeout);
}

// The accept loop has already counted this connection. The guard gives the slot back on every way
// out, so a plain return is enough to close and end it.
void proxy_connection(net::Fd client, std::shared_ptr<ProxyState> state) {
  // The socket is closed before the slot is given back. This thread is
  // detached: OpenSSL's per-thread state (from the lookups) is released here,
  // as its release at thread exit could race a process exit's cleanup.
  struct CountGuard {
    net::Fd& client;
    std::atomic<unsigned>& counter;
    ~CountGuard() {
      client.reset();
      OPENSSL_thread_stop();
      counter.fetch_sub(1);
    }
  } guard{client, state->active_connections};

  // The deadline runs from here over all reads, so a client that sends one byte at a time cannot
  // extend it.
  const auto head_started = std::chrono::steady_clock::now();
  std::string buffer;
  std::size_t head_end = std::string::npos;
  char piece[kHeadPiece];
  while (head_end == std::string::npos) {
    // Each read waits at most the per-read time, and never past the
    // deadline of the whole head.
    const auto left = state->options.head_deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::steady_clock::now() - head_started);
    if (left.count() <= 0) return;
    const auto per_read = state->options.head_timeout;
    // With 3 seconds left and a per-read time of 10, the read waits 3. A per-read time of zero
    // leaves just the deadline.
    if (!net::set_receive_timeout(client.get(), per_read.count() > 0 ? std::min(left, per_read) : left)) return;
    const long n = net::receive(client.get(), piece, sizeof piece);
    if (n <= 0) return;
    // The blank line may be split between two reads, for example "\r\n\r" and then "\n". Going
    // back three bytes finds it without searching the whole buffer again.
    const std::size_t from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(piece, static_cast<std::size_t>(n));
    const std::size_t found = buffer.find("\r\n\r\n", from);
    if (found != std::string::npos)
      head_end = found + 4;
    else if (buffer.size() >= kHeadLimit)
      return;  // request head too large
  }
  if (!net::set_receive_timeout(client.get(), std::chrono::milliseconds(0))) return;

  // Cut before it is sanitized, so `head_end` still fits the raw bytes. The rest keeps its bytes
  // unchanged, as it may be binary.
  const std::string head = base::sanitize_utf8(std::string_view(buffer).substr(0, head_end));
  const std::string_view rest = std::string_view(buffer).substr(head_end);
  const auto lines = split_lines(head);
  const auto words = split_words(lines.front());
  // Missing words become empty and end in the last reply below, while a missing version counts as
  // HTTP/1.1.
  const std::string method = words.size() > 0 ? words[0] : std::string();
  const std::string target = words.size() > 1 ? words[1] : std::string();
  const std::string version = words.size() > 2 ? words[2] : std::string("HTTP/1.1");

  // Comes before any lookup or connection, so a client without the credentials causes no upstream
  // traffic.
  if (!authorized(*state, lines)) return send_auth_required(client.get());
  if (base::ascii_iequals(method, "connect")) return serve_tunnel(*state, client, target, rest);
  if (target.size() >= 7 && target.starts_with("http://")) {
    return serve_forward(*state, client, method, target, version, lines, rest);
  }
  bad_gateway_reply(client.get(), "only http and CONNECT requests are supported");
}

void proxy_accept_loop(std::shared_ptr<ProxyState> state) {
  int backoff_ms = 0;
  for (;;) {
    // Close-on-exec keeps client sockets out of programs the process may start.
    const int fd = ::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Out of descriptors or memory: wait before trying again rather than spin.
      state->accept_errors.fetch_add(1);
      // Repeated failures wait 10, 20, 40 and so on up to 640 ms, then 1000 each time; one
      // accepted connection resets this.
      backoff_ms = backoff_ms == 0 ? kAcceptBackoffStartMs : std::min(backoff_ms * 2, kAcceptBackoffMaxMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(backoff_ms));
      continue;
    }
    backoff_ms = 0;
    net::Fd client(fd);
    // Only this thread raises the counter, so the check and the increment need not be one atomic
    // step. At 400 active connections the new one is dropped.
    if (state->active_connections.load() > kMaxConnections - 1) continue;  // closed without a reply
    // Counted before the thread starts, since a quick thread could otherwise subtract first and
    // wrap the unsigned counter. If no thread can be started, the slot is returned in the handler.
    state->active_connections.fetch_add(1);
    try {
      std::thread(proxy_connection, std::move(client), state).detach();
    } catch (...) { state->active_connections.fetch_sub(1); }
  }
}

// A relaying connection holds two sockets; at a soft limit of 1024 (Debian's
// default) 400 of them, beside the engine's own descriptors, do not fit.
void raise_descriptor_limit() {
  rlimit limit{};
  // Already at the hard limit, which is as far as an unprivileged process may go.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);  // on failure the proxy serves what fits
}

// Gives two characters per byte, high half first, so 0xA7 becomes "a7". An empty result means
// failure, with the reason in errno.
std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  std::size_t filled = 0;
  while (filled < raw.size()) {
    const ssize_t n = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    // getrandom may deliver fewer bytes than asked, so the loop continues where it stopped.
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

std::string ProxyCredentials::authorization() const {
  // The first colon separates the two in Basic authentication, so the user name must not contain
  // one.
  const std::string pair = username + ":" + password;
  return "Basic " + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()),
                                  /*url=*/false, /*pad=*/true);
}

PrivateDnsProxy::PrivateDnsProxy(std::shared_ptr<ProxyState> state) : state_(std::move(state)) {}
std::uint16_t PrivateDnsProxy::port() const { return state_->port; }
std::string PrivateDnsProxy::proxy_server() const { return "127.0.0.1:" + std::to_string(state_->port); }
const ProxyCredentials& PrivateDnsProxy::credentials() const { return state_->credentials; }
DnsResolver& PrivateDnsProxy::resolver() const { return *state_->resolver; }
unsigned PrivateDnsProxy::active_connections() const { return state_->active_connections.load(); }
std::uint64_t PrivateDnsProxy::accept_errors() const { return state_->accept_errors.load(); }

std::expected<PrivateDnsProxy, std::string> start_private_dns_proxy(const DnsProvider& provider, ProxyOptions options) {
  raise_descriptor_limit();
  auto state = std::make_shared<ProxyState>();
  auto listener = net::listen_loopback_v4(state->port);
  if (!listener) return std::unexpected(listener.error());
  state->listener = std::move(*listener);

  state->credentials.username = "kelvarin";
  state->credentials.password = random_hex(32);
  if (state->credentials.password.empty()) return std::unexpected(net::os_error_text(errno));
  const std::string authorization = state->credentials.authorization();
  // authorized() strips the scheme before comparing, so only the encoded part is kept.
  state->expected_authorization = authorization.substr(std::string_view("Basic ").size());

  // Must come before the options are moved away on the next statement.
  state->resolver = std::make_shared<DnsResolver>(provider, options.resolver);
  state->options = std::move(options);
  try {
    std::thread accept_thread(proxy_accept_loop, state);
    // Named before detach(), after which the thread object no longer has a handle to the thread.
    pthread_setname_np(accept_thread.native_handle(), "private-dns");
    accept_thread.detach();
  } catch (const std::system_error& e) { return std::unexpected(net::os_error_text(e.code().value())); }
  return PrivateDnsProxy(state);
}

// "example.com" takes the default port, "[::1]:8080" gives "::1" and 8080, and "example.com:" is
// refused for its empty port. An IPv6 address needs its brackets, because the last colon otherwise
// starts the port.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text,
                                                                     std::uint16_t default_port) {
  auto parse_port = [](std::string_view p) -> std::optional<std::uint16_t> {
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after every digit, so the value never exceeds 655359 and cannot overflow. Port 0
      // passes here and is refused by connect_upstream.
      if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
  };
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string host(text.substr(1, close - 1));
    if (close + 1 < text.size() && text[close + 1] == ':') {
      const auto port = parse_port(text.substr(close + 2));
      if (!port) return std::nullopt;
      return std::pair{std::move(host), *port};
    }
    return std::pair{std::move(host), default_port};
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::pair{std::string(text), default_port};
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return std::pair{std::string(text.substr(0, colon)), *port};
}

// The length counts the prefix as well: "bad address" gives 22 + 11 = 33 bytes.
std::string bad_gateway_text(std::string_view error) {
  const std::string body = std::string(kBodyPrefix) + std::string(error);
  return "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace kelvarin::dns
