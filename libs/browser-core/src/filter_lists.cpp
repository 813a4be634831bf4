/*
 * Checks and downloads filter lists and keeps the status of each list by its address. The download
 * returns the text or a sentence saying what failed; it writes neither the cache file nor the
 * status, which are left to the caller. Status access goes through one mutex, so worker threads
 * and readers can share a state.
 */
#include "kelvarin/core/filter_lists.h"

#include <chrono>

#include "kelvarin/base/hash.h"
#include "kelvarin/base/http_client.h"
#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"

namespace kelvarin::core {

namespace {

constexpr auto kDownloadTimeout = std::chrono::seconds(120);
constexpr int kMaxRedirects = 10;
constexpr std::string_view kNotAList = "The address did not return a filter list.";

}  // namespace

// The statuses and flags sit behind shared pointers, so copies of the returned state refer to the
// same map, mutex and busy flag.
FilterListState new_filter_list_state(std::filesystem::path cache_folder) {
  return FilterListState{
      .cache_folder = std::move(cache_folder),
      .statuses = std::make_shared<FilterListStatuses>(),
      .busy = std::make_shared<std::atomic<bool>>(false),
      .pending_refresh = std::make_shared<PendingFilterRefresh>(),
  };
}

void set_filter_list_status(const FilterListState& state, std::string_view address, FilterListStatus status) {
  std::lock_guard lock(state.statuses->mutex);
  state.statuses->by_address.insert_or_assign(std::string(address), std::move(status));
}

// Returns a copy made while the lock is held, so the caller can walk it without locking and does
// not see later changes.
std::map<std::string, FilterListStatus> filter_list_statuses(const FilterListState& state) {
  std::lock_guard lock(state.statuses->mutex);
  return state.statuses->by_address;
}

// The address is hashed as given, without trimming or normalising, so two spellings of one address
// get two cache files. Callers must use the same spelling for writing and reading.
std::filesystem::path filter_list_cache_path(const FilterListState& state, std::string_view address) {
  return state.cache_folder / (base::fnv1a64_hex(address) + ".txt");
}

// The length limit counts bytes after trimming and includes the limit itself. An address that
// carries a user name or password is refused even when the rest is acceptable.
bool check_filter_list_address(std::string_view address) {
  const std::string_view trimmed = base::trim_unicode_whitespace(address);
  if (trimmed.size() > kMaxFilterListAddressBytes) return false;
  auto url = base::parse_url(trimmed);
  if (!url) return false;
  if (url->scheme() != "http" && url->scheme() != "https") return false;
  if (!url->has_host() || url->host_kind() == base::HostKind::Empty) return false;
  return !url->has_credentials();
}

// Does not call check_filter_list_address itself; the request only limits the schemes to http and
// https.
std::expected<std::string, std::string> download_filter_list(std::string_view address) {
  // Fetched as the address check reads it: blanks around it dropped,
  // host and path in the parser's normal form (what it cannot parse goes
  // to the client as it stands and fails there).
  auto parsed = base::parse_url(base::trim_unicode_whitespace(address));
  base::HttpRequest request{
      .url = parsed ? parsed->href() : std::string(address),
      .user_agent = std::string(kFilterUpdaterUserAgent),
      .timeout = kDownloadTimeout,
      .max_redirects = kMaxRedirects,
      .max_body_bytes = kMaxFilterListBytes,
      .https_and_http_only = true,
  };
  auto response = base::http_fetch(request);
  if (!response) {
    // A list over the size limit was reached but not usable, so it is worded as a reading failure
    // and not as a failed download.
    if (response.error().kind == base::HttpErrorKind::BodyTooLarge) {
      return std::unexpected("Could not read the list: " + response.error().message);
    }
    return std::unexpected("Download failed: " + response.error().message);
  }
  // An error answer must not replace a good cached copy.
  if (response->status >= 400) {
    return std::unexpected("Download failed: the server answered with status " + std::to_string(response->status) +
                           ".");
  }
  std::string& text = response->body;
  if (!base::is_valid_utf8(text)) return std::unexpected("Could not read the list: the text is not valid UTF-8.");
  const std::string_view rest = base::trim_leading_unicode_whitespace(text);
  // A server may answer with a web page and a good status. A text that begins, after blanks, with
  // "<!DOCTYPE html>" is caught by "<!" and refused, as is an empty one.
  if (rest.empty() || rest.starts_with("<!") || rest.starts_with("<html"))
    return std::unexpected(std::string(kNotAList));
  // `text` is a reference into the response, so without the move the whole body would be copied.
  // Leading blanks stay in the result, as `rest` served only the test.
  return std::move(text);
}

}  // namespace kelvarin::core
