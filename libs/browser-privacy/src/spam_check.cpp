/*
 * Asks a remote service over HTTPS whether a page is spam and keeps the answers in a shared cache.
 * spam_check_key reduces an address to the text that is sent and cached, or yields nothing for
 * hosts that must not leave the machine. The working order is spam_check_key, begin_spam_check,
 * request_spam_check, store_spam_verdict; begin_spam_check claims the key so that callers do not
 * ask twice at once. The cache functions each take the cache mutex themselves, while the network
 * exchange touches no cache and so runs without the lock.
 */
#include "kelvarin/privacy/spam_check.h"

#include <nlohmann/json.hpp>

#include "kelvarin/base/http_client.h"
#include "kelvarin/base/json.h"
#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/privacy/request_policy.h"
#include "site.h"

namespace kelvarin::privacy {

namespace {

// 10 * 1024 * 1024 bytes, so 10 MiB for one response body.
constexpr std::size_t kMaxAnswerBytes = 10485760;
constexpr int kMaxRedirects = 10;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The all-zero address is tested separately because the private ranges do not cover it:
// is_local_host, too, answers false for 0.0.0.0.
bool sendable_ipv4(const std::array<std::uint8_t, 4>& a) {
  bool zero = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
  return !zero && !is_private_ipv4(a);
}

// Fails closed: a host that does not parse, or is of a kind not listed here, is not sent.
bool sendable_host(const base::Url& url) {
  std::string_view host = url.hostname();
  switch (url.host_kind()) {
    case base::HostKind::Domain: {
      // A trailing dot does not make a single-label name public.
      if (!host.empty() && host.back() == '.') host.remove_suffix(1);
      if (host.empty() || host == "localhost" || ends_with(host, ".local") || ends_with(host, ".localhost"))
        return false;
      // Single-label names such as "intranet" resolve on the local network. Names like "nas.lan"
      // do have a dot and are caught by is_local_host below.
      if (host.find('.') == std::string_view::npos) return false;
      return !is_local_host(host);
    }
    case base::HostKind::Ipv4: {
      auto a = parse_dotted_ipv4(host);
      return a && sendable_ipv4(*a);
    }
    case base::HostKind::Ipv6: {
      if (host.size() < 2) return false;
      // Drops the brackets the URL keeps around the address: "[::1]" has 5 characters, so
      // substr(1, 3) gives "::1".
      auto a = parse_ipv6_text(host.substr(1, host.size() - 2));
      if (!a) return false;
      bool unspecified = true;
      for (std::uint8_t b : *a) unspecified = unspecified && b == 0;
      if (unspecified || is_local_ipv6(*a)) return false;
      // ::ffff:a.b.c.d names an IPv4 host; judge that one.
      bool mapped = (*a)[10] == 0xff && (*a)[11] == 0xff;
      for (int i = 0; i < 10; ++i) mapped = mapped && (*a)[i] == 0;
      if (mapped) return sendable_ipv4({(*a)[12], (*a)[13], (*a)[14], (*a)[15]});
      return true;
    }
    default: return false;
  }
}

SpamVerdict failed(std::string text) { return {SpamState::CheckFailed, std::move(text)}; }

}  // namespace

std::optional<std::string> spam_check_key(std::string_view address) {
  auto url = base::parse_url(address);
  if (!url) return std::nullopt;
  if (url->scheme() != "http" && url->scheme() != "https") return std::nullopt;
  if (!url->has_host() || !sendable_host(*url)) return std::nullopt;
  // Credentials, query and fragment stay here: the service judges the page,
  // and queries carry search terms, tokens and e-mail addresses.
  std::string key;
  key.append(url->scheme()).append("://").append(url->host()).append(url->pathname());
  return key;
}

// Blocks until the service has answered, failed or run out of time. Failures come back as a
// CheckFailed verdict with a text, which the caller can store like any other verdict.
SpamVerdict request_spam_check(std::string_view key, const SpamCheckService& service) {
  if (!base::ascii_istarts_with(service.site, "https://"))
    return failed("The spam-check service must be reached over HTTPS.");
  std::string site = service.site;
  while (!site.empty() && site.back() == '/') site.pop_back();
  std::string url = site + "/api/spamcheck";
  std::string method = "POST";
  std::string body;
  try {
    base::Json json = base::Json::object();
    json["debug"] = true;
    json["url"] = std::string(key);
    body = base::write_json_compact(json);
  } catch (const std::exception&) { return failed(std::string(kSpamAnswerNotUnderstood)); }

  // Redirects are followed here rather than by the HTTP client, so that
  // none of them can carry the address on over plain http; the time-out
  // covers the whole exchange.
  const auto deadline = std::chrono::steady_clock::now() + service.timeout;
  // redirects counts the hops already followed. Ten are allowed, so at most eleven requests go
  // out, and a redirect in the eleventh response ends the check.
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return failed("HTTP request failed: the service did not answer in time");
    base::HttpRequest request;
    request.method = method;
    request.url = url;
    if (method == "POST") {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body;
    }
    // Each hop gets what is left, not a fresh allowance: with a time-out of 10 s and 3 s spent on
    // the first hop, the second gets at most 7 s.
    request.timeout = left;
    request.max_redirects = 0;
    request.max_body_bytes = kMaxAnswerBytes;
    request.ca_file = service.ca_file;

    auto response = base::http_fetch(request);
    if (!response) {
      if (response.error().kind == base::HttpErrorKind::BodyTooLarge) return failed(std::string(kSpamAnswerUnreadable));
      return failed(response.error().message);
    }
    long status = response->status;
    std::string location = response->header("location");
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect status without a Location header falls through to the status test below and is
    // reported as an HTTP error.
    if (redirect && !location.empty()) {
      if (redirects == kMaxRedirects) return failed("HTTP request failed: more than 10 redirects");
      // A relative Location is resolved against the address just fetched, which is why url is
      // updated on every hop.
      auto next = base::parse_url(location, url);
      if (!next) return failed("HTTP request failed: the service redirected to an invalid address");
      if (next->scheme() != "https")
        return failed("HTTP request failed: the service redirected to an address that is not https");
      url = next->without_fragment();
      // As web clients do: a moved POST becomes a GET, except for 307 and 308.
      if (status == 301 || status == 302 || status == 303) method = "GET";
      continue;
    }
    if (status < 200 || status > 299)
      return failed("The service answered with HTTP status " + std::to_string(status) + ".");
    if (!base::is_valid_utf8(response->body)) return failed(std::string(kSpamAnswerUnreadable));

    auto json = base::parse_json_strict(response->body);
    if (!json || !json->is_object()) return failed(std::string(kSpamAnswerNotUnderstood));
    auto is_spam = json->find("isSpam");
    // isSpam must be a real boolean; a missing value, a number or the string "true" counts as a
    // failed check rather than as clean.
    if (is_spam == json->end() || !is_spam->is_boolean()) return failed(std::string(kSpamAnswerNotUnderstood));
    SpamVerdict verdict{is_spam->get<bool>() ? SpamState::Spam : SpamState::Clean, {}};
    auto info = json->find("debugInfo");
    if (info != json->end() && info->is_string()) verdict.text = info->get<std::string>();
    return verdict;
  }
}

// Returns a copy, so the caller holds no reference into the map after the lock is released. The
// state may be Checking or CheckFailed, not just a final answer.
std::optional<SpamVerdict> cached_spam_verdict(SpamVerdictCache& cache, std::string_view address) {
  auto key = spam_check_key(address);
  if (!key) return std::nullopt;
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(*key);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second.verdict;
}

void forget_spam_verdict(SpamVerdictCache& cache, std::string_view address) {
  auto key = spam_check_key(address);
  if (!key) return;
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.entries.find(*key); it != cache.entries.end()) cache.entries.erase(it);
}

// Looking up and marking the entry happen under one lock, so of several threads asking about a
// key, one gets true. That caller should finish with store_spam_verdict, because a Checking entry
// does not expire by itself.
bool begin_spam_check(SpamVerdictCache& cache, std::string_view key, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it != cache.entries.end()) {
    const SpamCacheEntry& e = it->second;
    // Spam and Clean answers are kept without an age limit. A failed check may be repeated once
    // strictly more than kSpamRetryAfter has passed; at exactly that age it still waits.
    if (e.verdict.state != SpamState::CheckFailed || now - e.checked_at <= kSpamRetryAfter) return false;
    it->second = {SpamVerdict{SpamState::Checking, {}}, now};
    return true;
  }
  cache.entries.emplace(std::string(key), SpamCacheEntry{SpamVerdict{SpamState::Checking, {}}, now});
  return true;
}

// Replaces whatever is stored, normally the Checking mark, and inserts again if the entry was
// forgotten meanwhile. For a failed check, now starts the retry wait.
void store_spam_verdict(SpamVerdictCache& cache, std::string_view key, SpamVerdict verdict,
                        std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end())
    cache.entries.emplace(std::string(key), SpamCacheEntry{std::move(verdict), now});
  else
    it->second = {std::move(verdict), now};
}

}  // namespace kelvarin::privacy
