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

std::uint8_t connection_indicator(std::string_view address, const std::optional<engine::SecuritySummary>& facts) {
  if (address.size() < 7) return 0;
  if (address.starts_with("https://")) {
    if (!facts) return 0;
    if (!facts->secure_connection) return 3;
    return facts->certificate_errors.empty() && !facts->insecure_content ? 1 : 2;
  }
  return address.starts_with("http://") ? 3 : 0;
}

privacy::PageRequestStats refresh_site_facts(BrowserApp& app, TimePoint now) {
  const std::string& address = tabs::active_tab(app.profile.tabs).address;
  const bool panel_shows_connection = app.profile.settings.privacy_panel && app.ui.site_panel_section == 1;
  if (now > app.site.security_refreshed_at && now - app.site.security_refreshed_at > 600ms) {
    app.site.security_refreshed_at = now;
    std::optional<engine::SecuritySummary> facts;
    if (app.engine) facts = engine::security_summary(*app.engine, app.profile.tabs.active);
    app.site.connection_state = connection_indicator(address, facts);
    if (panel_shows_connection) {
      app.site.security_facts = std::move(facts);
    } else {
      app.site.security_facts.reset();
    }
  }
  if (app.site.spam_verdict && app.site.spam_verdict->state == privacy::SpamState::Spam) app.site.connection_state = 3;
  if (panel_shows_connection) ui::request_repaint_after(600ms);
  return app.engine ? engine::tab_request_stats(*app.engine, app.profile.tabs.active) : privacy::PageRequestStats{};
}

std::optional<std::string> spam_site_key(std::string_view address) {
  if (!privacy::spam_check_key(address)) return std::nullopt;
  return core::site_key(address);
}

void spam_check_step(BrowserApp& app, TimePoint now) {
  if (!app.profile.settings.spam_check || app.profile.is_private) {
    app.site.spam_verdict.reset();
    return;
  }
  const std::string address = tabs::active_tab(app.profile.tabs).address;
  const std::optional<std::string> key = spam_site_key(address);
  if (key && privacy::begin_spam_check(*app.site.spam_cache, *key, now)) {
    auto cache = app.site.spam_cache;
    auto repaint = app.workers.repaint;
    auto started = launch_job(app.workers, "", [cache, site = *key, service = app.site.spam_service, repaint] {
      privacy::store_spam_verdict(*cache, site, privacy::request_spam_check(site, service), Clock::now());
      if (repaint) repaint();
    });
    // No thread: the check counts as failed and is asked again after 30 s.
    if (!started)
      privacy::store_spam_verdict(*app.site.spam_cache, *key, {privacy::SpamState::CheckFailed, started.error()}, now);
  }
  app.site.spam_verdict.reset();
  if (!key) return;
  std::lock_guard lock(app.site.spam_cache->mutex);
  if (auto it = app.site.spam_cache->entries.find(*key); it != app.site.spam_cache->entries.end())
    app.site.spam_verdict = it->second.verdict;
}

}  // namespace kelvarin::app

namespace kelvarin::app {

void forget_site_spam_verdict(BrowserApp& app) {
  const std::optional<std::string> key = spam_site_key(tabs::active_tab(app.profile.tabs).address);
  if (!key) return;
  std::lock_guard lock(app.site.spam_cache->mutex);
  if (auto it = app.site.spam_cache->entries.find(*key); it != app.site.spam_cache->entries.end())
    app.site.spam_cache->entries.erase(it);
}

}  // namespace kelvarin::app
