// The process-wide threat lists: parsing the three list files and swapping
// them in under one reader-writer lock.

#include "kelvarin/shield/threat_lists.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "kelvarin/base/files.h"
#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"

namespace kelvarin::shield {
namespace {

// Calls `line` for each line: split at LF, one CR before it dropped.
template <typename F>
void for_each_line(std::string_view text, F&& line) {
  // Empty text makes no call, and an LF at the end adds no empty last line; "a\n\nb" gives "a", ""
  // and "b".
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view one = text.substr(0, lf);
    if (lf != std::string_view::npos && !one.empty() && one.back() == '\r') one.remove_suffix(1);
    line(one);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

// The next token after `pos`, skipping runs of white space.
std::string_view next_token(std::string_view text, std::size_t& pos) {
  // `pos` is left just behind the token, so repeated calls walk along the line; an empty result
  // means nothing is left.
  while (pos < text.size()) {
    std::size_t n = base::unicode_whitespace_length(text, pos);
    if (n == 0) break;
    pos += n;
  }
  std::size_t begin = pos;
  // Steps by whole code points, so the white-space test never starts inside a multi-byte
  // character.
  while (pos < text.size() && base::unicode_whitespace_length(text, pos) == 0) { base::next_code_point(text, pos); }
  return text.substr(begin, pos - begin);
}

// Sized once for the lines (the full lists hold some 100,000 entries), but
// not beyond: a body of blank lines must not reserve buckets by the million.
TextSet set_for_lines(std::string_view text) {
  // This caps only the first reservation, at 262,144; the set can still grow past it.
  constexpr std::size_t kMostReserved = 1 << 18;
  TextSet set;
  set.reserve(
      std::min<std::size_t>(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, kMostReserved));
  return set;
}

// A missing file or a time before 1970 gives 0, which the feed's age sum treats as a very old
// list.
std::uint64_t modified_seconds(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace

// A file that cannot be read gives empty text, and so an empty list, just as an empty file does.
// The parsers get valid UTF-8 either way.
std::string read_list_file(const std::filesystem::path& folder, std::string_view name) {
  auto bytes = base::read_file(folder / name);
  if (!bytes) return {};
  if (base::is_valid_utf8(*bytes)) return std::move(*bytes);
  return base::sanitize_utf8(*bytes);
}

TextSet parse_host_list(std::string_view text) {
  TextSet hosts = set_for_lines(text);
  for_each_line(text, [&](std::string_view line) {
    std::size_t pos = 0;
    std::string_view address = next_token(line, pos);
    if (address.empty() || address.front() == '#') return;
    if (address != "0.0.0.0" && address != "127.0.0.1") return;
    std::string_view host = next_token(line, pos);
    // The address check looks hosts up without a trailing dot.
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return;
    hosts.insert(base::ascii_lowercase(host));
  });
  return hosts;
}

// Entries are stored as normalize_link writes them, so a link must go through the same function
// before it is looked up.
TextSet parse_link_list(std::string_view text) {
  TextSet links = set_for_lines(text);
  for_each_line(text, [&](std::string_view line) {
    line = base::trim_unicode_whitespace(line);
    if (!base::is_web_address(line)) return;
    auto url = base::parse_url(line);
    if (!url) return;
    links.insert(normalize_link(*url));
  });
  return links;
}

TextSet parse_hash_list(std::string_view text) {
  TextSet hashes = set_for_lines(text);
  for_each_line(text, [&](std::string_view line) {
    line = base::trim_unicode_whitespace(line);
    if (line.size() != 64) return;
    for (char c : line)
      if (!base::is_ascii_hex_digit(c)) return;
    // Lower case here matches the folding in is_malware_hash; without both, a digest in capitals
    // would be missed.
    hashes.insert(base::ascii_lowercase(line));
  });
  return hashes;
}

std::string normalize_link(const base::Url& url) {
  std::string text;
  normalize_link_into(url, text);
  return text;
}

void normalize_link_into(const base::Url& url, std::string& text) {
  text.clear();
  if (url.has_host()) {
    // Rebuilt without user name and password; one trailing dot of the
    // host is dropped, since "a.example." is the same host as "a.example".
    std::string_view host = url.hostname();
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
    text.reserve(url.href().size());
    text.append(url.protocol()).append("//").append(host);
    if (!url.port().empty()) text.append(":").append(url.port());
    text.append(url.pathname()).append(url.search());
  } else {
    text = url.without_fragment();
  }
  while (!text.empty() && text.back() == '/') text.pop_back();
}

std::string_view link_origin(std::string_view link) {
  const std::size_t scheme_end = link.find("://");
  if (scheme_end == std::string_view::npos) return link;
  return link.substr(0, link.find_first_of("/?", scheme_end + 3));
}

// Builds a one-hash filter in front of a set. A clear bit proves that a text is absent; a set bit
// may be a collision, so the set itself must confirm it. An empty set leaves no words at all,
// which is why lookups test for emptiness first.
void ThreatLists::KeyBits::build(const TextSet& set) {
  words.clear();
  mask = 0;
  if (set.empty()) return;
  // The size stays a power of two so that `mask` can replace a division. For 100,000 entries,
  // 1,600,000 bits are wanted and 2,097,152 are taken, which is 256 KiB.
  std::size_t bits = 1024;
  while (bits < set.size() * 16) bits *= 2;  // about one in 16 bits set
  words.assign(bits / 64, 0);
  mask = bits - 1;
  for (const std::string& text : set) {
    const std::size_t hash = TextHash{}(text);
    // Folds high hash bits into the low ones that the mask keeps; the lookup side has to mix in
    // the same way, or listed entries would seem absent.
    const std::size_t bit = (hash ^ (hash >> 29)) & mask;
    // Bit 130, for example, is bit 2 of word 2.
    words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

// Reads and parses before any lock is taken. Without a given time, the host file's modification
// time stands for the age of all three lists. A file that cannot be read replaces its old list
// with an empty one.
void ThreatLists::load(const std::filesystem::path& folder, std::optional<std::uint64_t> refreshed_at) {
  TextSet hosts = parse_host_list(read_list_file(folder, kHostListFile));
  TextSet links = parse_link_list(read_list_file(folder, kLinkListFile));
  TextSet hashes = parse_hash_list(read_list_file(folder, kHashListFile));
  std::uint64_t at = refreshed_at ? *refreshed_at : modified_seconds(folder / kHostListFile);
  replace(std::move(hosts), std::move(links), std::move(hashes), at);
}

// Does all the slow work on a private copy, so readers see either the old sets or the new ones,
// complete with matching filters.
void ThreatLists::replace(TextSet hosts, TextSet links, TextSet hashes, std::uint64_t refreshed_at) {
  auto built = std::make_shared<Sets>(Sets{std::move(hosts), std::move(links), std::move(hashes), {}, {}, {}});
  built->host_bits.build(built->hosts);
  built->link_bits.build(built->links);
  // Only needed to fill origin_bits; the origin texts themselves are not kept.
  TextSet origins;
  origins.reserve(built->links.size());
  for (const std::string& link : built->links) origins.emplace(link_origin(link));
  built->origin_bits.build(origins);
  std::shared_ptr<const Sets> fresh = std::move(built);
  {
    std::unique_lock lock(lists_mutex_);
    sets_.swap(fresh);
    refreshed_at_ = refreshed_at;
    // Changed under the same exclusive lock as the sets, so a reader holding the shared lock sees
    // a number and sets that belong together.
    generation_.store(fresh_generation(), std::memory_order_release);
  }
  // `fresh` now holds the old sets; freeing them here keeps readers waiting
  // only for the pointer swap.
}

std::uint64_t ThreatLists::refreshed_at() const {
  std::shared_lock lock(lists_mutex_);
  return refreshed_at_;
}

ThreatListStatus ThreatLists::status() const {
  ThreatListStatus status;
  std::shared_lock lock(lists_mutex_);
  status.refreshed_at = refreshed_at_;
  // The built-in miners are added to the count although they are not in the loaded set.
  status.host_count = sets_->hosts.size() + kBuiltinMinerCount;
  status.link_count = sets_->links.size();
  status.hash_count = sets_->hashes.size();
  status.busy = updating.load() || refresh_requested.load();
  // Taken while lists_mutex_ is held; code that needs both locks must keep this order, or two
  // threads could block each other.
  std::lock_guard error_lock(error_mutex_);
  status.last_error = last_error_;
  return status;
}

Listed ThreatLists::find(std::string_view host, std::string_view link) const {
  return find(host, [link] { return link; });
}

// Numbers are unique across all stores in the process. A new store at the address of a destroyed
// one therefore cannot match what a thread still holds in current_sets.
std::uint64_t ThreatLists::fresh_generation() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Gives the sets without locking while the generation is unchanged. The reference holds only until
// this thread's next call, which may swap the held share, even for another store. A thread that
// stops asking keeps its old sets in memory.
const ThreatLists::Sets& ThreatLists::current_sets() const {
  // Per thread: the store last asked, its generation then and its sets.
  struct Held {
    const ThreatLists* lists = nullptr;
    std::uint64_t generation = 0;
    std::shared_ptr<const Sets> sets;
  };
  thread_local Held held;
  const std::uint64_t generation = generation_.load(std::memory_order_acquire);
  if (held.lists != this || held.generation != generation) {
    std::shared_lock lock(lists_mutex_);
    // The generation is read again because a replace may have come between the first read and the
    // lock.
    held = {this, generation_.load(std::memory_order_relaxed), sets_};
  }
  return *held.sets;
}

namespace {

// Hosts, then links; `make_link` only when the link (or with `origin`, a
// link of that origin) may be listed.
template <class Sets>
bool host_listed_in(const Sets& sets, std::string_view host) {
  if (sets.hosts.empty()) return false;
  std::string_view candidate = host;
  while (true) {
    // The filter spares most absent names the set lookup; only the set decides.
    if (sets.host_bits.maybe(TextHash{}(candidate)) && sets.hosts.find(candidate) != sets.hosts.end()) return true;
    std::size_t dot = candidate.find('.');
    if (dot == std::string_view::npos) return false;
    candidate.remove_prefix(dot + 1);
    // Parent domains are tried too, but never a bare last label: "a.bad.example" tries itself and
    // "bad.example", not "example". A host without dots is still tried once as given.
    if (candidate.find('.') == std::string_view::npos) return false;
  }
}

template <class Sets>
Listed find_in(const Sets& sets, std::string_view host, const std::string_view* origin,
               const std::function<std::string_view()>& make_link) {
  if (host_listed_in(sets, host)) return Listed::Host;
  if (!sets.links.empty()) {
    // A clear origin bit rules out every link of that origin, so the link text is never built.
    if (origin && !sets.origin_bits.maybe(TextHash{}(*origin))) return Listed::None;
    const std::string_view link = make_link();
    if (sets.link_bits.maybe(TextHash{}(link)) && sets.links.find(link) != sets.links.end()) return Listed::Link;
  }
  return Listed::None;
}

}  // namespace

// `make_link` runs while the thread's held sets are in use, so it must not query a list itself:
// that could release them midway.
Listed ThreatLists::find(std::string_view host, std::string_view origin,
                         const std::function<std::string_view()>& make_link) const {
  // The sets never change once made: a share of them is as good as the lock.
  return find_in(current_sets(), host, &origin, make_link);
}

ThreatLists::HostStanding ThreatLists::host_standing(std::string_view host, std::string_view origin) const {
  const Sets& sets = current_sets();
  HostStanding standing;
  standing.listed_host = host_listed_in(sets, host);
  // True means only "perhaps"; is_listed_link gives the final answer for a full link.
  standing.link_may_be_listed = !sets.links.empty() && sets.origin_bits.maybe(TextHash{}(origin));
  return standing;
}

bool ThreatLists::is_listed_link(std::string_view link) const {
  const Sets& sets = current_sets();
  return !sets.links.empty() && sets.link_bits.maybe(TextHash{}(link)) && sets.links.find(link) != sets.links.end();
}

Listed ThreatLists::find(std::string_view host, const std::function<std::string_view()>& make_link) const {
  // The lock is held while `make_link` runs, so that callback must not load or replace these
  // lists, or it would wait for itself.
  std::shared_lock lock(lists_mutex_);
  return find_in(*sets_, host, nullptr, make_link);
}

bool ThreatLists::is_malware_hash(std::string_view digest) const {
  std::string lower = base::ascii_lowercase(digest);
  std::shared_lock lock(lists_mutex_);
  return sets_->hashes.find(lower) != sets_->hashes.end();
}

void ThreatLists::allow_host(std::string_view host) {
  // The check drops a trailing dot before it looks; so must the allowing.
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  std::string lower = base::ascii_lowercase(host);
  std::lock_guard lock(allowed_mutex_);
  allowed_hosts_.insert(std::move(lower));
  // Stored after the insert and still under the mutex, so the count matches the set for whoever
  // locks next.
  allowed_count_.store(allowed_hosts_.size(), std::memory_order_release);
}

bool ThreatLists::is_allowed(std::string_view lower_host) const {
  // Skips the mutex while no host has been allowed. `lower_host` is compared as it comes, so the
  // caller must have lower-cased it and dropped a trailing dot.
  if (allowed_count_.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(allowed_mutex_);
  return !allowed_hosts_.empty() && allowed_hosts_.find(lower_host) != allowed_hosts_.end();
}

void ThreatLists::set_last_error(std::optional<std::string> error) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(error);
}

ThreatLists& threat_lists() {
  // Never destroyed: the feed thread is detached and may run until exit.
  static ThreatLists* lists = new ThreatLists;
  return *lists;
}

void load_threat_lists(const std::filesystem::path& folder) { threat_lists().load(folder); }
ThreatListStatus threat_list_status() { return threat_lists().status(); }
bool is_malware_hash(std::string_view digest) { return threat_lists().is_malware_hash(digest); }
void allow_host(std::string_view host) { threat_lists().allow_host(host); }
// Only raises a flag and returns at once; the feed thread clears it and fetches at its next step.
// Until then status reports busy.
void request_threat_list_refresh() { threat_lists().refresh_requested.store(true); }

}  // namespace kelvarin::shield
