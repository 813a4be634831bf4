#pragma once

// The threat lists kept in memory for the whole process (URLhaus hosts and
// links, MalwareBazaar digests), the hosts the user allowed this run, and
// the readers and parsers of the three list files.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kelvarin/base/url.h"

namespace kelvarin::shield {

inline constexpr std::string_view kHostListFile = "urlhaus-hosts.txt";
inline constexpr std::string_view kLinkListFile = "urlhaus-urls.txt";
inline constexpr std::string_view kHashListFile = "bazaar-sha256.txt";

// The built-in miner domains count as listed hosts on the security page.
inline constexpr std::size_t kBuiltinMinerCount = 21;

// Looked up by string_view so that a check per request allocates nothing.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct ThreatListStatus {
  std::optional<std::string> last_error;
  std::uint64_t refreshed_at = 0;
  std::size_t host_count = 0;  // listed hosts plus the built-in miner domains
  std::size_t link_count = 0;
  std::size_t hash_count = 0;
  bool busy = false;  // a refresh runs or was asked for
};

// Which list named an address.
enum class Listed { None, Host, Link };

class ThreatLists {
 public:
  // Reads and parses the three files outside every lock, then swaps all
  // four fields at once. `refreshed_at` is the modification time of the
  // host list file unless `refreshed_at` is given.
  void load(const std::filesystem::path& folder, std::optional<std::uint64_t> refreshed_at = std::nullopt);
  void replace(TextSet hosts, TextSet links, TextSet hashes, std::uint64_t refreshed_at);

  std::uint64_t refreshed_at() const;
  ThreatListStatus status() const;

  // `host` lower case. The host itself and each parent that still holds a
  // dot is looked up in the host list (so a single-label entry matches only
  // itself), then `link` (a link in normal form) in the link list.
  Listed find(std::string_view host, std::string_view link) const;
  // ASCII case of the digest is folded.
  bool is_malware_hash(std::string_view digest) const;

  // The same, the link asked for only when the link list may hold it:
  // `make_link()` gives it, a view valid until `find` returns.
  Listed find(std::string_view host, const std::function<std::string_view()>& make_link) const;
  // The same when the caller knows the link's origin (`link_origin` of
  // what `make_link()` would give): the link is made only when a listed
  // link may have that origin, which is rare.
  Listed find(std::string_view host, std::string_view origin, const std::function<std::string_view()>& make_link) const;
  // The two halves of that look-up, for a caller that keeps the first
  // for an origin: whether `host` (or a parent) is listed and whether a
  // listed link may have `origin`; then whether `link` is listed.
  struct HostStanding {
    bool listed_host = false;
    bool link_may_be_listed = false;
  };
  HostStanding host_standing(std::string_view host, std::string_view origin) const;
  bool is_listed_link(std::string_view link) const;
  // Moves with every swap of the lists and every host allowed: an answer
  // kept with the stamp read before it was worked out holds while the
  // stamp stays the same.
  struct Stamp {
    std::uint64_t generation = 0;
    std::size_t allowed = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  Stamp stamp() const {
    return {generation_.load(std::memory_order_acquire), allowed_count_.load(std::memory_order_acquire)};
  }
  // Exact hosts, ASCII case folded, one trailing dot dropped; never stored on disk.
  void allow_host(std::string_view host);
  bool is_allowed(std::string_view lower_host) const;

  void set_last_error(std::optional<std::string> error);

  // Lock-free flags of the feed.
  std::atomic<bool> updating{false};
  std::atomic<bool> refresh_requested{false};  // consumed by one exchange in the feed
  std::atomic<bool> started{false};            // set once by the first feed start
  // Some switched-on check reads the lists (site blocking, the download
  // scan); written by the UI thread. While it is off the feed fetches
  // only when the user asks.
  std::atomic<bool> in_use{true};

 private:
  // One bit per hash of a set's texts: most hosts and links a page asks
  // about are in no list, and the bits answer for them from the cache
  // (a set bit only sends the text on to the set itself).
  struct KeyBits {
    std::vector<std::uint64_t> words;
    std::size_t mask = 0;
    void build(const TextSet& set);
    bool maybe(std::size_t hash) const {
      const std::size_t bit = (hash ^ (hash >> 29)) & mask;
      return words.empty() || (words[bit >> 6] >> (bit & 63) & 1) != 0;
    }
  };
  struct Sets {
    TextSet hosts, links, hashes;
    KeyBits host_bits, link_bits, origin_bits;
  };
  // Any thread reads under the shared lock; only the feed (or the start-up
  // load) swaps the pointer, under the exclusive lock. The old sets are
  // freed after the lock is released.
  mutable std::shared_mutex lists_mutex_;
  std::shared_ptr<const Sets> sets_ = std::make_shared<Sets>();
  // Moved (under the exclusive lock) with each swap, to a value no other
  // store has had: a thread that asks often keeps its own share of the
  // sets and takes the lock again only once this moved.
  static std::uint64_t fresh_generation();
  std::atomic<std::uint64_t> generation_{fresh_generation()};
  // This thread's share, valid until its next call.
  const Sets& current_sets() const;
  std::uint64_t refreshed_at_ = 0;

  // Taken while `lists_mutex_` is held for reading, never the other way round.
  mutable std::mutex error_mutex_;
  std::optional<std::string> last_error_;

  // Held only to insert or look up one host, never with `lists_mutex_`.
  mutable std::mutex allowed_mutex_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> allowed_hosts_;
  // Hosts ever allowed, written under `allowed_mutex_`: while it is 0 (as
  // it nearly always is) a check takes no lock.
  std::atomic<std::size_t> allowed_count_{0};
};

// The process-wide store, empty until the first load.
ThreatLists& threat_lists();

// Operations on the process-wide store.
void load_threat_lists(const std::filesystem::path& folder);
ThreatListStatus threat_list_status();
bool is_malware_hash(std::string_view digest);
void allow_host(std::string_view host);
// "Update now": the feed takes the request at its next check (within 5 s).
void request_threat_list_refresh();

// The whole file as text; empty when it cannot be read. Invalid UTF-8 is
// replaced sequence by sequence, so one bad byte costs one line, not the list.
std::string read_list_file(const std::filesystem::path& folder, std::string_view name);

TextSet parse_host_list(std::string_view text);
TextSet parse_link_list(std::string_view text);
TextSet parse_hash_list(std::string_view text);

// Without fragment and credentials, serialised, trailing "/" removed
// (and a host's trailing dot).
std::string normalize_link(const base::Url& url);
// A link's origin as the link list's filter files it: the link up to the
// first "/" or "?" after its "://" (the whole link without one); for an
// http or https link, its scheme, "://", host and port.
std::string_view link_origin(std::string_view link);
// The same into `out`, whose buffer is kept.
void normalize_link_into(const base::Url& url, std::string& out);

}  // namespace kelvarin::shield
