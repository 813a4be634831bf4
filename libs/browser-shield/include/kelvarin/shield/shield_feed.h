#pragma once

// The "shield-feed" thread: keeps the three threat-list files fresh from
// URLhaus and MalwareBazaar and swaps the new lists in after each refresh.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

inline constexpr std::int64_t kListMaxAge = 21600;     // seconds: lists older than 6 hours are refreshed
inline constexpr std::int64_t kFirstRetry = 20;        // seconds after start, or after a refresh
inline constexpr std::int64_t kLongestRetry = 3600;    // back-off cap after failed refreshes
inline constexpr std::size_t kMaxListBytes = 25165824;  // 24 MiB
inline constexpr std::size_t kShortestList = 100;      // a body this short is no list

struct FeedOptions {
    std::filesystem::path folder{};
    std::string urlhaus_base{kUrlhausBase};  // scheme and host, no trailing "/"
    std::string bazaar_base{kBazaarBase};
    std::string ca_file{};  // tests trust their loopback server's certificate
    std::chrono::milliseconds timeout{90000};  // one whole request
    // Unix seconds (negative before 1970); the wall clock when empty.
    std::function<std::int64_t()> now{};
    // Sleeps between checks; returning false ends the loop (tests only).
    // A real sleep when empty.
    std::function<bool(std::chrono::seconds)> sleep{};
};

// One feed over one store. Only the feed thread (or a test) calls it.
class ShieldFeed {
public:
    ShieldFeed(ThreatLists& lists, FeedOptions options);

    // One check: refreshes when asked or due. True when a refresh ran.
    bool step();
    // step, sleep 5 s, again, until `sleep` says stop (in the browser: never).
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
// and the first call in the process starts the detached "shield-feed" thread.
void start_shield_feed(const std::filesystem::path& folder);
void start_shield_feed(ThreatLists& lists, FeedOptions options);

// The thread body on the process-wide store; never returns.
void shield_feed_loop(const std::filesystem::path& folder);

}  // namespace kelvarin::shield
