// The site facts of the active tab: its security facts and connection
// indicator, its request counters, and the spam verdict of its site, asked
// of the maker's service once per site on a worker.
#include "views/site_facts.h"

#include "kelvarin/ui/foundation/window_shell.h"
#include "kelvarin/core/site_permissions.h"
#include "kelvarin/tabs/tab_list.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

}  // namespace

// The scheme is tested first, then the facts. An https page with no facts yet gets 0, not a guess.
// On a secure connection a single certificate error or any insecure content is enough for 2. An
// address of another scheme, such as about:blank, gets 0.
std::uint8_t connection_indicator(std::string_view address, const std::optional<engine::SecuritySummary>& facts) {
  if (address.size() < 7) return 0;
  if (address.starts_with("https://")) {
    if (!facts) return 0;
    if (!facts->secure_connection) return 3;
    return facts->certificate_errors.empty() && !facts->insecure_content ? 1 : 2;
  }
  return address.starts_with("http://") ? 3 : 0;
}

// Between two refreshes the last indicator stands, while the request counters are read on every
// call.
privacy::PageRequestStats refresh_site_facts(SiteFacts& site, const core::Profile& profile, const UiState& ui,
                                             const engine::EngineHandle& engine, TimePoint now) {
  const std::string& address = tabs::active_tab(profile.tabs).address;
  const bool panel_shows_connection = profile.settings.privacy_panel && ui.site_panel_section == 1;
  if (now > site.security_refreshed_at && now - site.security_refreshed_at > 600ms) {
    site.security_refreshed_at = now;
    std::optional<engine::SecuritySummary> facts;
    if (engine) facts = engine::security_summary(*engine, profile.tabs.active);
    // The indicator has to be worked out before the facts are moved into `site` below.
    site.connection_state = connection_indicator(address, facts);
    if (panel_shows_connection) {
      site.security_facts = std::move(facts);
    } else {
      site.security_facts.reset();
    }
  }
  // Outside the timed part, so it holds on every call: a spam verdict turns even a secure 1 into
  // 3.
  if (site.spam_verdict && site.spam_verdict->state == privacy::SpamState::Spam) site.connection_state = 3;
  // Without this an idle window would draw no new frame, and the facts on show would grow old.
  if (panel_shows_connection) ui::request_repaint_after(600ms);
  return engine ? engine::tab_request_stats(*engine, profile.tabs.active) : privacy::PageRequestStats{};
}

// spam_check_key only decides whether there is a key at all; its own value is dropped and
// core::site_key makes the one returned.
std::optional<std::string> spam_site_key(std::string_view address) {
  if (!privacy::spam_check_key(address)) return std::nullopt;
  return core::site_key(address);
}

void spam_check_step(SiteFacts& site, const core::Profile& profile, const WorkerShared& workers, TimePoint now) {
  if (!profile.settings.spam_check || profile.is_private) {
    site.spam_verdict.reset();
    return;
  }
  const std::string address = tabs::active_tab(profile.tabs).address;
  const std::optional<std::string> key = spam_site_key(address);
  // Several frames pass while one request runs, so begin_spam_check is asked each time whether a
  // new check is due.
  if (key && privacy::begin_spam_check(*site.spam_cache, *key, now)) {
    // The job works on its own copies and does not reach into `site`, which belongs to the UI
    // thread.
    auto cache = site.spam_cache;
    auto repaint = workers.repaint;
    auto started = launch_job(workers, "", [cache, site = *key, service = site.spam_service, repaint] {
      // The verdict is stored before the repaint, so the frame this wakes can find it.
      privacy::store_spam_verdict(*cache, site, privacy::request_spam_check(site, service), Clock::now());
      if (repaint) repaint();
    });
    // No thread: the check counts as failed and is asked again after 30 s.
    if (!started)
      privacy::store_spam_verdict(*site.spam_cache, *key, {privacy::SpamState::CheckFailed, started.error()}, now);
  }
  // Emptied first, so the last site's verdict does not stay on an address that has no key or no
  // cache entry.
  site.spam_verdict.reset();
  if (!key) return;
  // A worker may be storing a verdict at this moment, so the lookup and the copy share one lock.
  std::lock_guard lock(site.spam_cache->mutex);
  if (auto it = site.spam_cache->entries.find(*key); it != site.spam_cache->entries.end())
    site.spam_verdict = it->second.verdict;
}

}  // namespace kelvarin::app

namespace kelvarin::app {

// Only the cache entry goes here; the copy in `spam_verdict` stays until the next spam_check_step
// replaces it.
void forget_site_spam_verdict(SiteFacts& site, const tabs::TabList& tabs) {
  const std::optional<std::string> key = spam_site_key(tabs::active_tab(tabs).address);
  if (!key) return;
  std::lock_guard lock(site.spam_cache->mutex);
  if (auto it = site.spam_cache->entries.find(*key); it != site.spam_cache->entries.end())
    site.spam_cache->entries.erase(it);
}

}  // namespace kelvarin::app
