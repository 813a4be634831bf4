#pragma once

// Host names to addresses by DNS-over-HTTPS (RFC 8484, GET), with a small
// cache of answers and failures, refusing answers that point into the local
// network.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvarin/dns/dns_message.h"

namespace kelvarin::dns {

struct Cloudflare {
  friend bool operator==(const Cloudflare&, const Cloudflare&) = default;
};
struct Google {
  friend bool operator==(const Google&, const Google&) = default;
};
struct Quad9 {
  friend bool operator==(const Quad9&, const Quad9&) = default;
};
struct Custom {
  std::string url;  // trimmed and accepted by is_valid_doh_url
  friend bool operator==(const Custom&, const Custom&) = default;
};
// The chosen DoH server; private DNS off is the absence of a value.
using DnsProvider = std::variant<Cloudflare, Google, Quad9, Custom>;

// From the settings `private_dns` (compared exactly) and `private_dns_url`.
std::optional<DnsProvider> private_dns_provider(std::string_view mode, std::string_view url);
// An "https" address with a host, no user name or password, at most 400 bytes once trimmed.
bool is_valid_doh_url(std::string_view text);
std::string doh_url(const DnsProvider& provider);

using AddressList = std::vector<IpAddress>;
using Clock = std::chrono::steady_clock;

struct DnsCacheEntry {
  std::expected<AddressList, std::string> outcome;  // addresses (never empty) or an error text
  Clock::time_point expires;
};

// The addresses that are not private, loopback, link-local, unspecified,
// multicast or reserved, in order; IPv6 forms that embed an IPv4 address
// (compatible, mapped, translated, NAT64, 6to4) are judged by that address.
AddressList keep_public_addresses(std::span<const IpAddress> addresses);

struct DnsResolverOptions {
  // Extra certificate authority file (PEM) trusted for the server, e.g. a
  // loopback test server's self-signed certificate. Empty: the system store.
  std::string ca_file;
  // Addresses that pass the local-network refusal anyway (a loopback test
  // site). Empty in the product.
  AddressList allowed_addresses;
  // The monotonic clock for cache expiry; empty means Clock::now.
  std::function<Clock::time_point()> now;
};

// Shared by every proxy thread; all members are safe to call concurrently.
class DnsResolver {
 public:
  explicit DnsResolver(const DnsProvider& provider, DnsResolverOptions options = {});
  ~DnsResolver();
  DnsResolver(const DnsResolver&) = delete;
  DnsResolver& operator=(const DnsResolver&) = delete;

  const std::string& server_url() const;

  // The whole resolution: cache, A and AAAA in parallel, merging, refusal.
  std::expected<AddressList, std::string> resolve_host(std::string_view host);
  // One DoH exchange for record type 1 (A) or 28 (AAAA).
  std::expected<DnsAnswer, std::string> doh_query(std::string_view name, std::uint16_t record_type);
  std::expected<DnsAnswer, std::string> lookup_aaaa(std::string_view name);
  // The GET address of one query, or "Invalid host name".
  std::expected<std::string, std::string> request_url(std::string_view name, std::uint16_t record_type) const;

  // A copy of the cached entry for a host (any letter case), expired or not.
  std::optional<DnsCacheEntry> cache_entry(std::string_view host) const;
  std::size_t cache_size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvarin::dns
