// The "shield-feed" thread: the only writer of the threat lists. Downloads,
// file writes and parsing happen here, never under a lock. The thread is
// joined before the process ends, never left running into exit's clean-up.

#include "kelvarin/shield/shield_feed.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kelvarin/base/files.h"
#include "kelvarin/base/http_client.h"
#include "kelvarin/base/text.h"
#include "kelvarin/base/time.h"

namespace kelvarin::shield {
namespace {

struct ListSource {
  std::string address;
  std::string_view file;
  TextSet (*parse)(std::string_view);
};

// Fetches one list and saves it when it holds entries; the error text otherwise.
std::optional<std::string> fetch_list(const ListSource& source, const FeedOptions& options) {
  base::HttpRequest request;
  request.url = source.address;
  request.user_agent = std::string(kShieldUserAgent);
  request.timeout = options.timeout;
  request.max_body_bytes = kMaxListBytes;
  request.ca_file = options.ca_file;
  if (options.stop) request.cancel = options.stop->flag();
  auto answer = base::http_fetch(request);
  if (!answer) return source.address + ": " + answer.error().message;
  if (answer->status < 200 || answer->status > 299)
    return source.address + ": the server answered with status " + std::to_string(answer->status);
  const std::string& body = answer->body;
  if (body.size() <= kShortestList) return source.address + ": the list was empty";
  // A captive portal or an error page answers 200 with HTML: it must not
  // replace a good list. One bad byte only costs the line it is on.
  bool has_entries =
      base::is_valid_utf8(body) ? !source.parse(body).empty() : !source.parse(base::sanitize_utf8(body)).empty();
  if (!has_entries) return source.address + ": the list was empty";
  // A stopped feed writes nothing more.
  if (options.stop && options.stop->raised()) return source.address + ": stopped";
  // The file keeps exactly what the service sent, replaced in one rename.
  auto written = base::write_file_atomic(options.folder / source.file, body);
  if (!written) return source.address + ": " + written.error().message;
  return std::nullopt;
}

// Every feed thread started in this process with its stop; never destroyed,
// as exit may still call stop_shield_feeds.
struct RunningFeeds {
  std::mutex mutex;  // guards feeds; any thread
  std::vector<std::pair<std::thread, std::shared_ptr<FeedStop>>> feeds;
};

RunningFeeds& running_feeds() {
  static auto* feeds = new RunningFeeds;
  return *feeds;
}

}  // namespace

void FeedStop::raise() {
  {
    std::lock_guard lock(mutex_);
    flag_->store(true);
  }
  wake_.notify_all();
}

bool FeedStop::sleep(std::chrono::seconds wait) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, wait, [this] { return flag_->load(); });
}

ShieldFeed::ShieldFeed(ThreatLists& lists, FeedOptions options) : lists_(lists), options_(std::move(options)) {}

std::int64_t ShieldFeed::now() const { return options_.now ? options_.now() : base::unix_seconds_now(); }

std::int64_t ShieldFeed::retry_wait() const {
  if (failed_refreshes_ == 0) return kFirstRetry;
  return std::min<std::int64_t>(kFirstRetry << std::min(failed_refreshes_, 12u), kLongestRetry);
}

bool ShieldFeed::step() {
  if (options_.stop && options_.stop->raised()) return false;
  std::uint64_t refreshed_at = lists_.refreshed_at();
  std::int64_t now = this->now();
  // Only this thread clears the request, so a set flag seen here is still
  // set at the exchange; raising `updating` first keeps `busy` from
  // blinking off between the two.
  if (lists_.refresh_requested.load()) lists_.updating.store(true);
  bool due = lists_.refresh_requested.exchange(false);
  // Lists nobody reads are not fetched on a timer; once a check that reads
  // them is switched on, stale lists are fetched at the next check.
  if (!due && now >= 0 && lists_.in_use.load()) {
    std::int64_t age = std::max<std::int64_t>(now - static_cast<std::int64_t>(refreshed_at), 0);
    due = age > kListMaxAge && since_ >= retry_wait();
  }
  if (!due) return false;

  lists_.updating.store(true);
  bool saved = refresh();
  if (options_.stop && options_.stop->raised()) {
    lists_.updating.store(false);
    return true;
  }
  if (saved) {
    std::int64_t done = this->now();
    lists_.load(options_.folder, static_cast<std::uint64_t>(std::max<std::int64_t>(done, 0)));
    failed_refreshes_ = 0;
  } else {
    failed_refreshes_ = std::min(failed_refreshes_ + 1, 12u);
  }
  lists_.updating.store(false);
  since_ = 0;
  return true;
}

bool ShieldFeed::refresh() {
  const ListSource sources[] = {
      {options_.urlhaus_base + std::string(kHostListPath), kHostListFile, parse_host_list},
      {options_.urlhaus_base + std::string(kLinkListPath), kLinkListFile, parse_link_list},
      {options_.bazaar_base + std::string(kHashListPath), kHashListFile, parse_hash_list},
  };
  std::optional<std::string> error;
  bool saved = false;
  for (const ListSource& source : sources) {
    if (options_.stop && options_.stop->raised()) break;
    // A failing list never stops the later ones; the last error stays.
    if (auto failed = fetch_list(source, options_)) {
      error = std::move(failed);
    } else {
      saved = true;
    }
  }
  lists_.set_last_error(std::move(error));
  return saved;
}

void ShieldFeed::run() {
  const std::chrono::seconds pause(5);
  while (!(options_.stop && options_.stop->raised())) {
    step();
    bool go_on = true;
    if (options_.sleep) {
      go_on = options_.sleep(pause);
    } else if (options_.stop) {
      go_on = options_.stop->sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
    if (!go_on) return;
    since_ += 5;
  }
}

void start_shield_feed(ThreatLists& lists, FeedOptions options) {
  std::error_code ignored;
  std::filesystem::create_directories(options.folder, ignored);
  lists.load(options.folder);
  if (lists.started.exchange(true)) return;
  if (!options.stop) options.stop = std::make_shared<FeedStop>();
  // The TLS library cleans up from an exit handler of its own, registered
  // when it first starts. Started now and ours registered after it, ours
  // runs first at exit: the feed is stopped before TLS goes away.
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] {
    base::http_global_init();
    std::atexit(stop_shield_feeds);
  });
  std::shared_ptr<FeedStop> stop = options.stop;
  try {
    std::thread feed([&lists, options = std::move(options)]() mutable { ShieldFeed(lists, std::move(options)).run(); });
    // Named from here so that the name is in place when the call returns.
    pthread_setname_np(feed.native_handle(), "shield-feed");
    RunningFeeds& running = running_feeds();
    std::lock_guard lock(running.mutex);
    running.feeds.emplace_back(std::move(feed), std::move(stop));
  } catch (const std::system_error&) {
    // No feed this run; the Shield works with the lists it loaded.
  }
}

void start_shield_feed(const std::filesystem::path& folder) {
  FeedOptions options;
  options.folder = folder;
  start_shield_feed(threat_lists(), std::move(options));
}

void stop_shield_feeds() {
  std::vector<std::pair<std::thread, std::shared_ptr<FeedStop>>> feeds;
  {
    RunningFeeds& running = running_feeds();
    std::lock_guard lock(running.mutex);
    feeds.swap(running.feeds);
  }
  for (auto& [thread, stop] : feeds) stop->raise();
  for (auto& [thread, stop] : feeds) {
    if (!thread.joinable()) continue;
    // exit called on a feed thread itself cannot wait for it.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

}  // namespace kelvarin::shield
