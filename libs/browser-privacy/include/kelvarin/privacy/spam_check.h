#pragma once

// Asking the maker's service whether the address shown in the active tab is
// reported as spam, and the window's shared cache of the answers.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::privacy {

enum class SpamState : std::uint8_t { Checking = 0, Clean = 1, Spam = 2, CheckFailed = 3 };

struct SpamVerdict {
  SpamState state = SpamState::Checking;
  // debugInfo for Clean and Spam, the failure sentence for CheckFailed.
  std::string text;

  friend bool operator==(const SpamVerdict&, const SpamVerdict&) = default;
};

inline constexpr std::string_view kSpamAnswerUnreadable = "The answer could not be read.";
inline constexpr std::string_view kSpamAnswerNotUnderstood = "The answer was not understood.";
// A failed check is asked again only after this long.
inline constexpr std::chrono::seconds kSpamRetryAfter{30};

// Where the service lives. The site is the maker's web site (scheme, host
// and optional port, no path).
struct SpamCheckService {
  std::string site = "https://kelvarin.com";
  std::chrono::milliseconds timeout{8000};
  // Extra trust anchors in PEM (for a test server); empty uses the system's.
  std::string ca_file;
};

// The key that is sent and cached: scheme, host, port and path. Nothing for
// an address that must not leave the browser (not http or https, no host,
// local, private-network or single-label hosts).
std::optional<std::string> spam_check_key(std::string_view address);

// One POST of the key to the service; blocking, for a worker thread. Never
// returns Checking. Up to 10 redirects are followed, each only to https, all
// within the one time-out.
SpamVerdict request_spam_check(std::string_view key, const SpamCheckService& service = {});

struct SpamCacheEntry {
  SpamVerdict verdict;
  std::chrono::steady_clock::time_point checked_at;
};

// Shared (by shared_ptr) between the window and its spam-check workers.
struct SpamVerdictCache {
  std::mutex mutex;
  std::map<std::string, SpamCacheEntry, std::less<>> entries;  // guarded by mutex
};

std::optional<SpamVerdict> cached_spam_verdict(SpamVerdictCache& cache, std::string_view address);
void forget_spam_verdict(SpamVerdictCache& cache, std::string_view address);

// Under the cache's lock: when the key has no entry, or a CheckFailed entry
// older than 30 s, store Checking at `now` and return true (the caller then
// starts one worker for the key).
bool begin_spam_check(SpamVerdictCache& cache, std::string_view key, std::chrono::steady_clock::time_point now);
// Stores a worker's verdict under its key at `now`.
void store_spam_verdict(SpamVerdictCache& cache, std::string_view key, SpamVerdict verdict,
                        std::chrono::steady_clock::time_point now);

}  // namespace kelvarin::privacy
