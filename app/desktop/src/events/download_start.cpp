// start_download: the one door to the download manager, with the number of
// connections from the settings, the Shield's address check and HTTPS-only
// mode in front of it; and the end of its "Downloading" notice.
#include "kelvarin/base/text.h"
#include "kelvarin/base/url.h"
#include "kelvarin/downloads/manager.h"
#include "kelvarin/privacy/request_policy.h"
#include "kelvarin/shield/address_check.h"
#include "kelvarin/shield/verdict.h"
#include "events/page_events.h"

namespace kelvarin::app {

void start_download(BrowserApp& app, downloads::DownloadRequest request) {
  const core::Settings& settings = app.profile.settings;
  if (!request.connections && settings.download_pieces != 0) request.connections = settings.download_pieces;
  const auto url = base::parse_url(request.url);
  if (settings.shield_block_sites && url) {
    if (auto threat = shield::check_url(*url)) {
      app.profile.status = "Shield blocked this download: " + threat->reason + ".";
      shield::shield_counters().dangerous_sites_blocked.fetch_add(1);
      return;
    }
  }
  if (settings.privacy.https_only) {
    const bool local = url && url->has_host() && privacy::is_local_host(url->hostname());
    if (!local && base::ascii_istarts_with(request.url, "http://")) {
      app.profile.status = "HTTPS-only mode blocked an unencrypted download.";
      return;
    }
  }
  std::string shown = request.suggested_name ? *request.suggested_name : request.url;
  auto added = downloads::add_download(app.downloads.manager, std::move(request));
  if (!added) {
    app.profile.status = added.error();
    return;
  }
  app.window.notice = "Downloading " + shown;
  app.downloads.notice_download = *added;
  app.ui.downloads_popup = true;
  app.window.notice_until = Clock::now() + std::chrono::seconds(5);
}

// "Downloading" is true only while the file comes in: the notice goes once
// its download ends, whichever way, before its own time is up.
void end_download_notice(BrowserApp& app) {
  if (!app.downloads.notice_download) return;
  if (!app.window.notice.starts_with("Downloading ")) {
    app.downloads.notice_download.reset();  // a newer notice took its place
    return;
  }
  for (const downloads::JobSnapshot& job : app.ui.pages.download_list) {
    if (job.id != *app.downloads.notice_download) continue;
    if (job.state != downloads::JobState::Queued && job.state != downloads::JobState::Downloading) {
      app.window.notice.clear();
      app.window.notice_until.reset();
      app.downloads.notice_download.reset();
    }
    return;
  }
}

}  // namespace kelvarin::app
