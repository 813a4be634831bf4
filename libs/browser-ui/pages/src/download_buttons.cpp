// The buttons per download state, shared by the pop-up and the page.
#include "kelvarin/ui/pages/download_buttons.h"

namespace kelvarin::ui {

using downloads::JobState;

// Decides which buttons a download offers from its state, its scan result and the place that shows
// them. Each button carries a finished action with the job's id, so the caller only has to forward
// it, and the order in the vector is the order on the downloads page. scan_state_of gives an empty
// state for a job without a scan entry, which download_buttons treats as not scanned.
bool download_finished(JobState s) {
  return s == JobState::Completed || s == JobState::Failed || s == JobState::Cancelled;
}

ScanState scan_state_of(const ScanStates& states, std::uint64_t id) {
  const auto it = states.find(id);
  return it == states.end() ? ScanState{} : ScanState{it->second};
}

std::vector<DownloadButton> download_buttons(const downloads::JobSnapshot& job, const ScanState& scan,
                                             DownloadButtonPlace place) {
  namespace da = ui::download_action;
  const bool page = place == DownloadButtonPlace::Page;
  std::vector<DownloadButton> out;
  switch (job.state) {
    case JobState::Queued:
    case JobState::Downloading:
      // A server without ranges could not continue after a pause.
      if (job.resumable) out.push_back({"Pause", ChipStyle::Theme, da::PauseDownload{job.id}});
      out.push_back({"Cancel", ChipStyle::Danger, da::CancelDownload{job.id}});
      break;
    case JobState::Paused:
      out.push_back({"Resume", ChipStyle::Accent, da::ResumeDownload{job.id}});
      out.push_back({"Cancel", ChipStyle::Danger, da::CancelDownload{job.id}});
      break;
    case JobState::Failed:
      // Retry sends the same action as Resume; only the label differs.
      out.push_back({"Retry", ChipStyle::Accent, da::ResumeDownload{job.id}});
      out.push_back({"Cancel", ChipStyle::Danger, da::CancelDownload{job.id}});
      break;
    case JobState::Completed:
      // Open needs a file that isn't marked risky and a scan that is either absent or at 1, which
      // download_scan_line shows as "Scanned". At 0, while scanning, or after a warning the button
      // is left out.
      if (!job.risky && (!scan || scan->second == 1))
        out.push_back({"Open", ChipStyle::Accent, da::OpenDownload{job.id}});
      out.push_back({"Show in folder", ChipStyle::Theme, da::ShowInFolder{job.id}});
      if (page) {
        // The second value separates the two buttons: false for "Remove", true for "Delete file".
        out.push_back({"Remove", ChipStyle::Theme, da::RemoveDownload{job.id, false}});
        out.push_back({"Delete file", ChipStyle::Danger, da::RemoveDownload{job.id, true}});
      }
      break;
    case JobState::Cancelled:
      if (page) out.push_back({"Remove", ChipStyle::Theme, da::RemoveDownload{job.id, false}});
      break;
  }
  return out;
}

}  // namespace kelvarin::ui
