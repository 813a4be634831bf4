#pragma once

// The local proxy the page engine sends all its traffic through when private
// DNS is on: CONNECT tunnels and absolute-form http requests, with target
// names resolved by the DoH resolver.
//
// Only this browser's engine may use it: every request must carry
// "Proxy-Authorization: Basic ..." with the per-run credentials; anything
// else gets "407 Proxy Authentication Required". The engine answers that
// challenge from its proxy authentication callback with `credentials`.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvarin/dns/resolver.h"

namespace kelvarin::dns {

// Made fresh from the system's random source at every start.
struct ProxyCredentials {
  std::string username;
  std::string password;
  // The header value the engine sends: "Basic " and base64 of "user:password".
  std::string authorization() const;
};

struct ProxyOptions {
  DnsResolverOptions resolver;
  // Per read while the request head arrives.
  std::chrono::milliseconds head_timeout{20000};
  // For the whole head, so that a client trickling bytes cannot hold a
  // connection slot for ever.
  std::chrono::milliseconds head_deadline{20000};
  // A relayed connection with no bytes in either direction this long is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
};

struct ProxyState;

class PrivateDnsProxy {
 public:
  explicit PrivateDnsProxy(std::shared_ptr<ProxyState> state);

  std::uint16_t port() const;
  // For the engine: "127.0.0.1:" and the port.
  std::string proxy_server() const;
  const ProxyCredentials& credentials() const;
  DnsResolver& resolver() const;

  // Client connections being served now.
  unsigned active_connections() const;
  // Accept calls that failed so far.
  std::uint64_t accept_errors() const;

 private:
  std::shared_ptr<ProxyState> state_;
};

// Binds 127.0.0.1 on a port the system picks and starts the "private-dns"
// accept thread, which runs until the process ends. The error is the
// operating system's text.
std::expected<PrivateDnsProxy, std::string> start_private_dns_proxy(const DnsProvider& provider,
                                                                    ProxyOptions options = {});

// "host:port", "[v6]:port" or a bare host; none when there is no closing
// bracket or the port is not a 16-bit number.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text, std::uint16_t default_port);

// The plain-text 502 reply for an error text (the whole wire bytes).
std::string bad_gateway_text(std::string_view error);

}  // namespace kelvarin::dns
