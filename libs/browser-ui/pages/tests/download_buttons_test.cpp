// The buttons per download state, as the pop-up and the page show them.
#include "kelvarin/ui/pages/download_buttons.h"

#include <gtest/gtest.h>

namespace kelvarin::ui {
namespace {

using downloads::JobSnapshot;
using downloads::JobState;
namespace da = ui::download_action;

// Feeds hand-built job snapshots to download_buttons and checks three things: which labels come
// back for each place, which action sits behind each label, and which states count as finished.
// Snapshots come from job(), which gives them the fixed id 7, so the action test can tell that a
// button carries the id of the job it was made for. A scan result travels beside the snapshot as a
// separate argument, and {} stands for having none. Everything is compared by return value, so no
// page or profile is set up.
JobSnapshot job(JobState state, bool resumable = true, bool risky = false) {
  JobSnapshot j;
  j.id = 7;
  j.file_name = "archive.zip";
  j.state = state;
  j.resumable = resumable;
  j.risky = risky;
  return j;
}

// The text "x" is filler, as only the number matters to the buttons. The table below uses 0 for a
// scan still going on, 1 for clean, 2 for a warning and 3 for danger.
ScanState scan(std::uint8_t state) { return std::pair{std::string("x"), state}; }

TEST(DownloadButtons, PerStateAndPlace) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* what;
    JobSnapshot j;
    ScanState scan;
    V popup;
    V page;
  };
  const V shown{"Open", "Show in folder"};
  const V held{"Show in folder"};
  const V removal{"Remove", "Delete file"};
  // Takes its list by value, so shown and held stay unchanged for the rows that use them again.
  // From held it makes "Show in folder", "Remove", "Delete file".
  auto with_removal = [&](V v) {
    v.insert(v.end(), removal.begin(), removal.end());
    return v;
  };
  // The two places differ only for completed and cancelled jobs, where the page adds removal.
  // "Open" appears when the job is not risky and the scan is either absent or 1. A clean scan does
  // not bring it back for a program, as the last row shows.
  const std::vector<Case> cases = {
      {"queued, not probed yet", job(JobState::Queued, false), {}, {"Cancel"}, {"Cancel"}},
      {"queued", job(JobState::Queued), {}, {"Pause", "Cancel"}, {"Pause", "Cancel"}},
      {"running", job(JobState::Downloading), {}, {"Pause", "Cancel"}, {"Pause", "Cancel"}},
      {"running without ranges", job(JobState::Downloading, false), {}, {"Cancel"}, {"Cancel"}},
      {"paused", job(JobState::Paused), {}, {"Resume", "Cancel"}, {"Resume", "Cancel"}},
      {"failed", job(JobState::Failed), {}, {"Retry", "Cancel"}, {"Retry", "Cancel"}},
      {"cancelled", job(JobState::Cancelled), {}, {}, {"Remove"}},
      {"done, not scanned", job(JobState::Completed), {}, shown, with_removal(shown)},
      {"done, scanning", job(JobState::Completed), scan(0), held, with_removal(held)},
      {"done, clean", job(JobState::Completed), scan(1), shown, with_removal(shown)},
      {"done, warning", job(JobState::Completed), scan(2), held, with_removal(held)},
      {"done, danger", job(JobState::Completed), scan(3), held, with_removal(held)},
      {"done, a program", job(JobState::Completed, true, true), {}, held, with_removal(held)},
      {"done, a clean program", job(JobState::Completed, true, true), scan(1), held, with_removal(held)},
  };
  for (const Case& c : cases) {
    // Each of the 14 rows is checked in both places, which makes 28 comparisons.
    for (const auto place : {DownloadButtonPlace::Popup, DownloadButtonPlace::Page}) {
      V labels;
      for (const DownloadButton& b : download_buttons(c.j, c.scan, place)) labels.push_back(b.label);
      // Comparing whole vectors checks the order from left to right as well as the labels
      // themselves.
      EXPECT_EQ(labels, place == DownloadButtonPlace::Popup ? c.popup : c.page) << c.what;
    }
  }
}

TEST(DownloadButtons, EachPushesItsActionForTheDownload) {
  struct Case {
    JobState state;
    std::vector<std::size_t> tags;  // DownloadAction alternatives, left to right
  };
  // Passing an empty action converts it to the variant, so the expected numbers come from the
  // variant itself and stay right if its alternatives are reordered.
  auto tag = [](ui::DownloadAction a) { return a.index(); };
  const std::size_t pause = tag(da::PauseDownload{}), resume = tag(da::ResumeDownload{}),
                    cancel = tag(da::CancelDownload{}), open = tag(da::OpenDownload{}),
                    folder = tag(da::ShowInFolder{}), remove = tag(da::RemoveDownload{});
  // A failed job expects the resume tag: "Retry" and "Resume" are two labels for one action. A
  // completed job expects remove twice, once for each of its removal buttons.
  for (const Case& c :
       {Case{JobState::Downloading, {pause, cancel}}, Case{JobState::Paused, {resume, cancel}},
        Case{JobState::Failed, {resume, cancel}}, Case{JobState::Completed, {open, folder, remove, remove}},
        Case{JobState::Cancelled, {remove}}}) {
    std::vector<std::size_t> tags;
    for (const DownloadButton& b : download_buttons(job(c.state), {}, DownloadButtonPlace::Page)) {
      tags.push_back(b.action.index());
      std::visit(
          [](const auto& a) {
            // The visitor is compiled for every alternative of the variant, and the requires test
            // lets it accept those that have no id.
            if constexpr (requires { a.id; }) { EXPECT_EQ(a.id, 7u); }
          },
          b.action);
    }
    EXPECT_EQ(tags, c.tags) << static_cast<int>(c.state);
  }
  // "Remove" keeps the file, "Delete file" takes it too.
  const auto done = download_buttons(job(JobState::Completed), {}, DownloadButtonPlace::Page);
  // Both buttons hold the same alternative, so the tags above cannot tell them apart and the flag
  // has to be read. Indexes 2 and 3 follow "Open" and "Show in folder".
  EXPECT_FALSE(std::get<da::RemoveDownload>(done[2].action).delete_file);
  EXPECT_TRUE(std::get<da::RemoveDownload>(done[3].action).delete_file);
}

TEST(DownloadButtons, FinishedStatesAndScanLookup) {
  // Failed counts as finished although its buttons still offer "Retry".
  for (const auto& [state, finished] :
       {std::pair{JobState::Queued, false}, std::pair{JobState::Downloading, false}, std::pair{JobState::Paused, false},
        std::pair{JobState::Completed, true}, std::pair{JobState::Failed, true}, std::pair{JobState::Cancelled, true}})
    EXPECT_EQ(download_finished(state), finished) << static_cast<int>(state);
  const ScanStates states{{3, {"No threats found.", 1}}};
  // The lookup goes by download id: 3 is in the map and yields its state 1, while 4 is absent and
  // yields an empty result.
  EXPECT_EQ(scan_state_of(states, 3)->second, 1);
  EXPECT_FALSE(scan_state_of(states, 4));
}

}  // namespace
}  // namespace kelvarin::ui
