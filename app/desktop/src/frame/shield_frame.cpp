// shield_frame_step: the Shield's part of every frame, in its fixed order.
#include "frame/shield_frame.h"

#include <chrono>

#include "frame/application.h"
#include "kelvarin/downloads/manager.h"
#include "kelvarin/engine/page_bridge.h"
#include "kelvarin/shield/adult.h"
#include "kelvarin/shield/defender.h"
#include "kelvarin/shield/verdict.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "common/ui_names.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;

// Runs the Shield once per frame: it publishes the settings as shared flags, starts scans for
// finished downloads and picked files, and turns scan results into status lines, log entries and
// at most one notification. Results and picked files arrive in lists behind a mutex, which are
// swapped out so that the lock is held only briefly. One set of download snapshots serves the
// whole step and is then moved to the UI. Log times come from unix_now, in whole seconds since
// 1970, or 0 for a clock set before that.
std::uint64_t unix_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// New entries go to the back, so the one dropped at the front is the oldest. One in and at most
// one out holds the log at kScanLogLimit.
void append_log(ShieldState& shield, ScanLogEntry entry) {
  shield.scan_log.push_back(std::move(entry));
  if (shield.scan_log.size() > kScanLogLimit) shield.scan_log.erase(shield.scan_log.begin());
}

// A download that completed is scanned once its path is a real file.
bool scannable_now(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the path itself, so a link is refused before status below would follow
  // it. The error_code overloads make a missing file a plain false instead of an exception.
  const auto own = std::filesystem::symlink_status(path, ec);
  if (ec || own.type() == std::filesystem::file_type::symlink) return false;
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::regular && !ec;
}

void start_download_scans(BrowserApp& app, const std::vector<downloads::JobSnapshot>& snapshots) {
  ShieldState& shield = app.shield;
  const core::Settings& s = app.profile.settings;
  if (!shield.downloads_marked) {
    shield.downloads_marked = true;
    // Finished in an earlier run: never scanned by itself.
    for (const auto& job : snapshots)
      if (job.state == downloads::JobState::Completed) shield.scanned_downloads.insert(job.id);
  }
  // Comes after the marking above, which therefore happens even with scanning off. Downloads that
  // complete while it is off are not marked and get scanned once it is turned on.
  if (!s.shield_scan_downloads) return;
  for (const auto& job : snapshots) {
    if (job.state != downloads::JobState::Completed || shield.scanned_downloads.contains(job.id)) continue;
    if (!scannable_now(job.path)) continue;  // tried again next frame
    // Entered before the scan starts, so the next frame does not start a second one for the same
    // download.
    shield.scanned_downloads.insert(job.id);
    // Stands until apply_scan_results overwrites it under the same download id.
    const ScanLine checking{std::string(kCheckingLine), shield::ScanStatus::Checking};
    shield.scan_lines[job.id] = checking;
    app.downloads.scan_statuses[job.id] = checking.kind;
    start_file_scan(shield.scan, job.path, job.id, job.url, s.shield_use_defender, s.shield_auto_quarantine);
  }
}

void apply_scan_results(BrowserApp& app) {
  ShieldState& shield = app.shield;
  std::vector<FileScanResult> results;
  {
    std::lock_guard lock(shield.scan.results->mutex);
    // After the swap the results are worked through without the lock, so running scans can go on
    // adding new ones.
    results.swap(shield.scan.results->items);
  }
  if (results.empty()) return;
  std::optional<std::string> notification;
  std::vector<std::uint64_t> quarantined_downloads;
  const std::uint64_t now = unix_now();
  auto set_line = [&](const FileScanResult& r, ScanLine line) {
    // A picked file has no download id. Its result shows only in the log and, if something was
    // found, in the notification.
    if (!r.download_id) return;
    // The kind is read first because the next line moves `line` away.
    app.downloads.scan_statuses[*r.download_id] = line.kind;
    shield.scan_lines[*r.download_id] = std::move(line);
  };
  for (const FileScanResult& r : results) {
    if (!r.outcome) {
      set_line(r, {"Could not be scanned (" + r.outcome.error() + ")", shield::ScanStatus::CouldNotScan});
      append_log(shield, {r.file_name, r.outcome.error(), now, shield::ScanStatus::CouldNotScan});
      continue;
    }
    const shield::FileVerdict& verdict = *r.outcome;
    const std::string summary = shield::verdict_summary(verdict);
    std::optional<std::string> note;
    // Relies on WarningLevel rising with severity: Danger and anything above it is handled here.
    if (verdict.level >= shield::WarningLevel::Danger) {
      if (std::holds_alternative<Quarantined>(r.quarantine)) {
        set_line(r, {summary + " The file was moved to quarantine.", shield::ScanStatus::Danger});
        note = "Shield quarantined " + r.file_name + ": " + summary;
        if (r.download_id) quarantined_downloads.push_back(*r.download_id);
      } else if (const auto* failed = std::get_if<QuarantineFailed>(&r.quarantine)) {
        set_line(r, {summary, shield::ScanStatus::Danger});
        note = "Shield found a threat in " + r.file_name + ": " + summary + " (" + failed->text + ")";
      } else {
        set_line(r, {summary, shield::ScanStatus::Danger});
        note = "Shield found a threat in " + r.file_name + ": " + summary;
      }
      append_log(shield, {r.file_name, summary, now, shield::ScanStatus::Danger});
    } else if (verdict.level == shield::WarningLevel::Warning) {
      set_line(r, {summary + " Open it only if you trust where it came from.", shield::ScanStatus::Warning});
      note = r.file_name + " looks suspicious: " + summary;
      append_log(shield, {r.file_name, summary, now, shield::ScanStatus::Warning});
    } else {
      set_line(r, {"No threats found.", shield::ScanStatus::Clean});
      append_log(shield, {r.file_name, "clean", now, shield::ScanStatus::Clean});
    }
    // Makes shield_frame_step read the quarantine folder again in this same frame instead of up to
    // 3 s later.
    shield.quarantine_read_at.reset();
    // The window has one status text, so the first finding of a batch takes it; the others are
    // still in the log.
    if (note && !notification) notification = std::move(note);
  }
  // The file itself is already in the quarantine.
  for (std::uint64_t id : quarantined_downloads) downloads::remove_download(app.downloads.manager, id, false);
  if (notification) app.profile.status = std::move(*notification);
}

void scan_picked_files(BrowserApp& app) {
  std::vector<std::filesystem::path> picked;
  {
    std::lock_guard lock(app.shield.picked->mutex);
    picked.swap(app.shield.picked->items);
  }
  // A picked file is never moved by itself: the user only asked for a look.
  for (auto& path : picked)
    start_file_scan(app.shield.scan, std::move(path), std::nullopt, "", app.profile.settings.shield_use_defender,
                    false);
}

}  // namespace

// Either use is enough: with site blocking off and download scans on, the lists still count as in
// use. Page warnings alone do not.
bool threat_lists_in_use(const core::Settings& settings) {
  return settings.shield_block_sites || settings.shield_scan_downloads;
}

// Results are applied before the quarantine is listed and the view is built, so a finding shows in
// the frame in which it arrives.
void shield_frame_step(BrowserApp& app) {
  ShieldState& shield = app.shield;
  const core::Settings& s = app.profile.settings;

  std::vector<downloads::JobSnapshot> snapshots = downloads::download_snapshots(app.downloads.manager);

  // Stored on every frame, so a changed setting reaches the readers of these flags without a
  // change handler.
  engine::PageFlags& flags = engine::page_flags();
  flags.site_blocking.store(s.shield_block_sites);
  flags.warn_pages.store(s.shield_warn_pages);
  flags.better_video_controls.store(s.better_video_controls);
  shield::threat_lists().in_use.store(threat_lists_in_use(s));
  shield::set_adult_keywords(s.shield_adult_warning, s.shield_adult_keywords);

  start_download_scans(app, snapshots);
  apply_scan_results(app);
  scan_picked_files(app);

  const auto now = std::chrono::steady_clock::now();
  // The folder is not listed on every frame: the entries are kept for 3 s unless a scan result has
  // reset the time.
  if (!shield.quarantine_read_at || now - *shield.quarantine_read_at > 3s || now < *shield.quarantine_read_at) {
    shield.quarantine_entries = shield::list_quarantine(shield.scan.quarantine_folder);
    shield.quarantine_read_at = now;
  }

  const shield::ShieldCounters& counters = shield::shield_counters();
  shield.view = ShieldView{shield::threat_list_status(),
                           shield.quarantine_entries,
                           shield.scan_log,
                           counters.files_scanned.load(),
                           counters.file_threats_found.load(),
                           counters.dangerous_sites_blocked.load(),
                           counters.risky_pages_flagged.load(),
                           shield.scan.running->load(),
                           shield::defender_state(shield.scan.services.scanner)};
  bool running = false;
  // Has to be worked out before the snapshots are moved into the UI below.
  for (const auto& job : snapshots) running = running || job.state == downloads::JobState::Downloading;
  // The one copy of the frame: the toolbar's ring, the pop-up and the
  // downloads page all read it.
  app.ui.pages.download_list = std::move(snapshots);
  // Redraws about three times a second while something downloads, so progress moves without input;
  // otherwise nothing is asked for.
  if (running) ui::request_repaint_after(300ms);
}

}  // namespace kelvarin::app
