#pragma once

// The "shield-feed" thread: keeps the three threat-list files fresh from
// URLhaus and MalwareBazaar and swaps the new lists in after each refresh.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kelvarin/shield/threat_lists.h"

namespace kelvarin::shield {

inline constexpr std::string_view kShieldUserAgent = "KelvarinBrowser-Shield/1.0";
inline constexpr std::string_view kUrlhausBase = "https://urlhaus.abuse.ch";
inline constexpr std::string_view kBazaarBase = "https://bazaar.abuse.ch";
inline constexpr std::string_view kHostListPath = "/downloads/hostfile/";
inline constexpr std::string_view kLinkListPath = "/downloads/text_online/";
inline constexpr std::string_view kHashListPath = "/export/txt/sha256/recent/";

inline constexpr std::int64_t kListMaxAge = 21600;      // seconds: lists older than 6 hours are refreshed
inline constexpr std::int64_t kFirstRetry = 20;         // seconds after start, or after a refresh
inline constexpr std::int64_t kLongestRetry = 3600;     // back-off cap after failed refreshes
inline constexpr std::size_t kMaxListBytes = 25165824;  // 24 MiB
inline constexpr std::size_t kShortestList = 100;       // a body this short is no list

// Ends a feed: raised once, it cancels the transfer in progress and wakes
// the feed from its sleep. Any thread.
class FeedStop {
 public:
  void raise();
  bool raised() const { return flag_->load(); }
  // Sleeps up to `wait`; false when raised before or meanwhile.
  bool sleep(std::chrono::seconds wait);
  std::shared_ptr<const std::atomic<bool>> flag() const { return flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;  // pairs with wake_; the flag itself is atomic
  std::condition_variable wake_;
};

struct FeedOptions {
  std::filesystem::path folder{};
  std::string urlhaus_base{kUrlhausBase};  // scheme and host, no trailing "/"
  std::string bazaar_base{kBazaarBase};
  std::string ca_file{};                     // tests trust their loopback server's certificate
  std::chrono::milliseconds timeout{90000};  // one whole request
  // Unix seconds (negative before 1970); the wall clock when empty.
  std::function<std::int64_t()> now{};
  // Sleeps between checks; returning false ends the loop (tests only).
  // A real sleep when empty.
  std::function<bool(std::chrono::seconds)> sleep{};
  // Watched by the transfers and between steps; a started feed always
  // has one.
  std::shared_ptr<FeedStop> stop{};
};

// One feed over one store. Only the feed thread (or a test) calls it.
class ShieldFeed {
 public:
  ShieldFeed(ThreatLists& lists, FeedOptions options);

  // One check: refreshes when asked or due. True when a refresh ran.
  bool step();
  // step, sleep 5 s, again, until `sleep` says stop or the feed is stopped.
  void run();

  // Seconds of idle checks since the last refresh, and the wait the next
  // automatic refresh needs (20 s, doubled per refresh that saved nothing).
  std::int64_t since() const { return since_; }
  std::int64_t retry_wait() const;

 private:
  bool refresh();  // true when a list was saved
  std::int64_t now() const;

  ThreatLists& lists_;
  FeedOptions options_;
  std::int64_t since_ = 0;
  unsigned failed_refreshes_ = 0;  // in a row; reset by one that saved
};

// At start-up, with the shared "shield" folder: creates it, loads the lists,
// and the first call per store starts its "shield-feed" thread.
void start_shield_feed(const std::filesystem::path& folder);
void start_shield_feed(ThreatLists& lists, FeedOptions options);

// Stops every feed thread of the process and waits for it: its transfer is
// cancelled and nothing more is written. The program calls it before main
// returns; it also runs from exit, ahead of the HTTP and TLS libraries' own
// exit clean-up, so a feed never runs on while they are torn down.
void stop_shield_feeds();

}  // namespace kelvarin::shield
