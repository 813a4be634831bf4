/*
 * Looks host names up by DNS-over-HTTPS through libcurl and leaves out addresses in private and
 * other non-public ranges. resolve_host checks its cache under the lower-cased name, then asks for
 * A on the calling thread and AAAA on a second one, merges both results, filters them and caches
 * the outcome, failures included. Each question goes through doh_query, which borrows a curl
 * handle from the pool and hands it back once the status has been read. The pool and the cache
 * have a mutex each, and neither is held during a network request.
 */
#include "kelvarin/dns/resolver.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base64.h"
#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"

namespace kelvarin::dns {

namespace {

constexpr std::size_t kMaxDohUrlBytes = 400;
// Longest host name that may be sent to the server at all.
constexpr std::size_t kMaxHostBytes = 255;
// The error text in doh_query spells this number out, so the two must change together.
constexpr std::size_t kMaxAnswerBytes = 65536;
constexpr long kRequestTimeoutMs = 6000;
// Record TTLs are clamped to 20..600 seconds before they become a cache lifetime: 5 becomes 20,
// 300 stays, 86400 becomes 600.
constexpr std::uint32_t kMinTtl = 20;
constexpr std::uint32_t kMaxTtl = 600;
constexpr std::uint32_t kFailureLifetime = 20;
// Going past this count empties the whole cache; entries are not evicted one at a time.
constexpr std::size_t kMaxCacheEntries = 4000;

bool ipv4_refused(const std::uint8_t* b) {
  const std::uint8_t a = b[0], s = b[1];
  if (a == 0 || a == 10 || a == 127) return true;
  if (a == 100 && (s & 0xC0) == 64) return true;
  if (a == 169 && s == 254) return true;
  if (a == 172 && (s & 0xF0) == 16) return true;
  if (a == 192 && s == 168) return true;
  if (a == 198 && (s & 0xFE) == 18) return true;  // 198.18.0.0/15, network test beds
  // 224.0.0.0/4 multicast reaches the local network; 240.0.0.0/4 is
  // reserved and holds the broadcast address.
  return a >= 224;
}

// IPv6 forms that carry an IPv4 address are judged by that address, so a
// private one cannot come back dressed as a public-looking IPv6 answer.
bool address_refused(const IpAddress& ip) {
  if (ip.family == AddressFamily::V4) return ipv4_refused(ip.bytes.data());
  const auto& b = ip.bytes;
  // The range is half-open: zero(0, 12) tests bytes 0 to 11 and leaves the last four alone.
  const auto zero = [&](std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t x) { return x == 0; });
  };
  // ::a.b.c.d (IPv4-compatible; :: and ::1 fall in 0.0.0.0/8),
  // ::ffff:a.b.c.d (mapped) and ::ffff:0:a.b.c.d (translated).
  if (zero(0, 12)) return ipv4_refused(b.data() + 12);
  if (zero(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return ipv4_refused(b.data() + 12);
  if (zero(0, 8) && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0) return ipv4_refused(b.data() + 12);
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
    // 64:ff9b::a00:1 ends in the bytes 10, 0, 0, 1, so it is refused as 10.0.0.1.
    if (zero(4, 12)) return ipv4_refused(b.data() + 12);  // NAT64 64:ff9b::/96
    if (b[4] == 0 && b[5] == 1) return true;              // 64:ff9b:1::/48, a local translator's
  }
  // The IPv4 address sits in bytes 2 to 5 here: 2002:c0a8:101:: holds 192.168.1.1.
  if (b[0] == 0x20 && b[1] == 0x02) return ipv4_refused(b.data() + 2);  // 6to4 2002:a.b.c.d::/48
  if (b[0] == 0xFF) return true;                                        // multicast
  // Link-local fe80::/10; the mask keeps two bits of the second byte, so fe80 to febf match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;
  // Unique local fc00::/7; dropping the lowest bit makes fc and fd compare equal.
  return (b[0] & 0xFE) == 0xFC;
}

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Filled by the two curl callbacks during a transfer, then read by doh_query to tell one kind of
// failure from another.
struct Exchange {
  std::string body;
  bool too_long = false;
  bool head_done = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so body never outgrows the limit and exactly 65536 bytes still pass.
  // Returning 0 for a non-empty chunk makes the transfer fail with a write error, which too_long
  // tells apart from other failures.
  if (ex->body.size() + n > kMaxAnswerBytes) {
    ex->too_long = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // An interim 1xx head is followed by the real one; the last blank line wins.
  if (line == "\r\n" || line == "\n")
    ex->head_done = true;
  else
    ex->head_done = false;
  return n;
}

// Errors a reused connection can give when the peer has closed it. A time-out is not among them,
// so it is not retried.
bool stale_connection_error(CURLcode rc) {
  switch (rc) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
  }
}

}  // namespace

// An unknown mode and a custom URL that fails the check both give nullopt. The URL is stored
// trimmed because doh_url hands it on unchanged.
std::optional<DnsProvider> private_dns_provider(std::string_view mode, std::string_view url) {
  if (mode == "cloudflare") return Cloudflare{};
  if (mode == "google") return Google{};
  if (mode == "quad9") return Quad9{};
  if (mode == "custom") {
    const std::string_view trimmed = base::trim_ascii_whitespace(url);
    if (is_valid_doh_url(trimmed)) return Custom{std::string(trimmed)};
  }
  return std::nullopt;
}

bool is_valid_doh_url(std::string_view text) {
  const std::string_view trimmed = base::trim_ascii_whitespace(text);
  if (trimmed.size() > kMaxDohUrlBytes) return false;
  const auto url = base::parse_url(trimmed);
  if (!url) return false;
  if (url->scheme() != "https" || !url->has_host() || url->hostname().empty()) return false;
  return url->username().empty() && url->password().empty();
}

// The built-in servers are given by IP address, so reaching them needs no DNS lookup first.
std::string doh_url(const DnsProvider& provider) {
  struct Visitor {
    std::string operator()(const Cloudflare&) const { return "https://1.1.1.1/dns-query"; }
    std::string operator()(const Google&) const { return "https://8.8.8.8/dns-query"; }
    std::string operator()(const Quad9&) const { return "https://9.9.9.9/dns-query"; }
    std::string operator()(const Custom& c) const { return c.url; }
  };
  return std::visit(Visitor{}, provider);
}

AddressList keep_public_addresses(std::span<const IpAddress> addresses) {
  AddressList kept;
  for (const auto& ip : addresses) {
    if (!address_refused(ip)) kept.push_back(ip);
  }
  return kept;
}

struct DnsResolver::Impl {
  std::string server;
  DnsResolverOptions options;

  // Idle curl handles; each keeps its own connections alive for reuse.
  std::mutex pool_mutex;  // guards pool
  std::vector<CURL*> pool;

  mutable std::mutex cache_mutex;  // guards cache
  std::unordered_map<std::string, DnsCacheEntry> cache;

  // Cache expiry follows options.now when it is set; the request time-out does not.
  Clock::time_point now() const { return options.now ? options.now() : Clock::now(); }

  CURL* take_handle() {
    {
      std::lock_guard lock(pool_mutex);
      if (!pool.empty()) {
        CURL* h = pool.back();
        pool.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  // The pool has no upper limit: it grows with the number of requests that run at once and is
  // emptied by the destructor.
  void give_back(CURL* h) {
    std::lock_guard lock(pool_mutex);
    pool.push_back(h);
  }

  bool refused(const IpAddress& ip) const {
    if (std::find(options.allowed_addresses.begin(), options.allowed_addresses.end(), ip) !=
        options.allowed_addresses.end()) {
      return false;
    }
    return address_refused(ip);
  }
};

DnsResolver::DnsResolver(const DnsProvider& provider, DnsResolverOptions options) : impl_(std::make_unique<Impl>()) {
  curl_init_once();
  impl_->server = doh_url(provider);
  impl_->options = std::move(options);
}

// Takes no lock and frees pooled handles only, so no lookup may still be running when this starts.
DnsResolver::~DnsResolver() {
  for (CURL* h : impl_->pool) curl_easy_cleanup(h);
}

const std::string& DnsResolver::server_url() const { return impl_->server; }

std::expected<std::string, std::string> DnsResolver::request_url(std::string_view name,
                                                                 std::uint16_t record_type) const {
  if (name.size() > kMaxHostBytes) return std::unexpected("Invalid host name");
  const auto query = encode_dns_query(name, record_type);
  if (!query) return std::unexpected(query.error());
  std::string url = impl_->server;
  url += impl_->server.find('?') != std::string::npos ? "&" : "?";
  url += "dns=";
  url += base64_encode(*query, /*url=*/true, /*pad=*/false);
  return url;
}

std::expected<DnsAnswer, std::string> DnsResolver::doh_query(std::string_view name, std::uint16_t record_type) {
  const auto url = request_url(name, record_type);
  if (!url) return std::unexpected(url.error());

  CURL* h = impl_->take_handle();
  if (h == nullptr) return std::unexpected("DNS-over-HTTPS request failed: the HTTP client could not be created");
  Exchange ex;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/dns-message");

  // A pooled handle still has the options of its last request, including pointers into a stack
  // frame that is gone. The reset clears them but keeps live connections.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // libcurl stores this pointer without copying the list, so the list must outlive both attempts.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Kelvarin-Browser");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  // Keeps libcurl from using signals for time-outs, which matters because lookups run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Always direct: never through our own proxy or one from the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  if (!impl_->options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, impl_->options.ca_file.c_str());

  const auto started = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  long new_connections = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &new_connections);
  // Zero new connections means the request went out on a reused one, and without a finished head
  // no complete response head had arrived.
  if (rc != CURLE_OK && new_connections == 0 && !ex.head_done && stale_connection_error(rc)) {
    // A kept-alive connection the server had already closed: once more on
    // a fresh one, within what is left of the time-out.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // A first try that failed after 1500 ms leaves 4500 ms for the second.
    const long left = kRequestTimeoutMs - static_cast<long>(spent.count());
    if (left > 0) {
      ex = Exchange{};
      errbuf[0] = '\0';
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left);
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      rc = curl_easy_perform(h);
    }
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Detaches the header list and the local error buffer before they go away. The status has to be
  // read before give_back, since another thread may take the handle at once.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  impl_->give_back(h);

  // A failure status fails the request whatever happened to its body.
  if (ex.head_done && status >= 400) {
    return std::unexpected("DNS-over-HTTPS request failed: the server answered with status " + std::to_string(status));
  }
  if (rc != CURLE_OK) {
    if (ex.too_long) {
      return std::unexpected("DNS-over-HTTPS answer unreadable: the answer is longer than 65536 bytes");
    }
    const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (ex.head_done && status > 0 && status < 400) {
      return std::unexpected("DNS-over-HTTPS answer unreadable: " + detail);
    }
    return std::unexpected("DNS-over-HTTPS request failed: " + detail);
  }
  if (status >= 400) {
    return std::unexpected("DNS-over-HTTPS request failed: the server answered with status " + std::to_string(status));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(ex.body.data());
  return decode_dns_answer(std::span<const std::uint8_t>(bytes, ex.body.size()), record_type);
}

std::expected<DnsAnswer, std::string> DnsResolver::lookup_aaaa(std::string_view name) {
  return doh_query(name, kTypeAaaa);
}

std::expected<AddressList, std::string> DnsResolver::resolve_host(std::string_view host) {
  // Refused before anything is cached or sent.
  if (host.size() > kMaxHostBytes) return std::unexpected("Invalid host name");
  const std::string key = base::ascii_lowercase(host);
  {
    std::lock_guard lock(impl_->cache_mutex);
    const auto it = impl_->cache.find(key);
    // An expired entry stays until the new outcome replaces it. The lock is released before the
    // lookup, so two callers with the same uncached name may both ask the server.
    if (it != impl_->cache.end() && impl_->now() < it->second.expires) return it->second.outcome;
  }

  // Starts as an error because a default-constructed expected would count as a successful, empty
  // answer.
  std::expected<DnsAnswer, std::string> aaaa = std::unexpected(std::string("DNS lookup failed"));
  std::expected<DnsAnswer, std::string> a = std::unexpected(std::string("DNS lookup failed"));
  auto run_aaaa = [&] {
    // An exception leaving a thread function would end the program, so it becomes an ordinary
    // lookup error.
    try {
      aaaa = lookup_aaaa(key);
    } catch (...) { aaaa = std::unexpected(std::string("DNS lookup failed")); }
  };
  std::thread aaaa_thread;
  try {
    aaaa_thread = std::thread(run_aaaa);
  } catch (...) {
    // No thread to be had: the two lookups then run one after the other.
  }
  // Nothing may be thrown past this point while the other thread runs: it writes to locals of this
  // call, and destroying a joinable std::thread terminates the program.
  try {
    a = doh_query(key, kTypeA);
  } catch (...) { a = std::unexpected(std::string("DNS lookup failed")); }
  if (aaaa_thread.joinable())
    aaaa_thread.join();
  else
    run_aaaa();

  AddressList merged;
  std::optional<std::uint32_t> ttl;
  std::optional<std::string> first_error;
  // A comes first, so IPv4 addresses lead the list and the A error is the one reported when both
  // fail. One family's error is dropped if the other has addresses.
  for (auto* result : {&a, &aaaa}) {
    if (result->has_value()) {
      merged.insert(merged.end(), (*result)->addresses.begin(), (*result)->addresses.end());
      if (!merged.empty()) ttl = std::clamp((*result)->ttl, kMinTtl, kMaxTtl);
    } else if (!first_error) {
      first_error = result->error();
    }
  }

  std::expected<AddressList, std::string> outcome;
  std::uint32_t lifetime = kFailureLifetime;
  if (merged.empty()) {
    outcome = std::unexpected(first_error ? *first_error : std::string(host) + " has no address");
  } else {
    AddressList kept;
    for (const auto& ip : merged) {
      if (!impl_->refused(ip)) kept.push_back(ip);
    }
    if (kept.empty()) {
      outcome = std::unexpected(std::string(host) + " resolves to a private address, so it was blocked");
    } else {
      outcome = std::move(kept);
      // ttl is set here, because the first result that added addresses to merged also set it.
      lifetime = *ttl;
    }
  }

  {
    std::lock_guard lock(impl_->cache_mutex);
    if (impl_->cache.size() > kMaxCacheEntries) impl_->cache.clear();
    impl_->cache[key] = DnsCacheEntry{outcome, impl_->now() + std::chrono::seconds(lifetime)};
  }
  return outcome;
}

// Does not look at the expiry time, so the entry returned may be out of date.
std::optional<DnsCacheEntry> DnsResolver::cache_entry(std::string_view host) const {
  std::lock_guard lock(impl_->cache_mutex);
  const auto it = impl_->cache.find(base::ascii_lowercase(host));
  if (it == impl_->cache.end()) return std::nullopt;
  return it->second;
}

std::size_t DnsResolver::cache_size() const {
  std::lock_guard lock(impl_->cache_mutex);
  return impl_->cache.size();
}

}  // namespace kelvarin::dns
