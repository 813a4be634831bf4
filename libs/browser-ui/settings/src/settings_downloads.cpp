// The Downloads card: the folder with its picker, connections per download,
// and the way to the downloads page.

#include <array>
#include <mutex>

#include <imgui.h>

#include "kelvarin/base/internal_pages.h"
#include "kelvarin/ui/foundation/file_dialog.h"
#include "kelvarin/ui/foundation/picker_threads.h"
#include "kelvarin/ui/foundation/segmented_choice.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "settings_sections.h"

namespace kelvarin::ui::settings {
namespace {

// Draws the folder row, the connection choice and the link to the downloads page. The folder
// dialog runs on a detached worker so the window keeps drawing; the worker shares one
// mutex-guarded text slot with the screen and never touches the settings itself. The two arrays
// below are read by the same index, so they must keep the same order and length.
constexpr std::array<std::string_view, 5> kConnectionLabels = {"Auto", "2", "4", "8", "16"};
// Zero is the value stored for Auto; index 3 pairs the label "8" with 8.
constexpr std::array<std::uint32_t, 5> kConnectionValues = {0, 2, 4, 8, 16};

// Worker: the dialog, then the choice into the slot, then a repaint.
void choose_download_folder(std::shared_ptr<ui::SharedTextSlot> slot) {
  FileDialogRequest request;
  request.directory = true;
  request.title = "Choose the download folder";
  auto chosen = run_file_dialog(request);
  // Both levels are tested because a call can come back without a path. The slot then keeps what
  // it held.
  if (chosen && *chosen) {
    // The lock covers only the write and is released before the repaint is requested.
    std::lock_guard lock(slot->mutex);
    slot->value = (*chosen)->string();
  }
  request_repaint();
}

void download_folder_buttons(SectionContext& cx, RightToLeft& cell) {
  core::Settings& s = cx.settings();
  cell.place(chip_size("Use default"));
  // The button call must come first in the condition, since it also draws the button; with the
  // test for an empty folder in front, the button would vanish whenever the default is in use.
  if (chip_button(cx.palette, "Use default", ChipStyle::Theme) && !s.download_dir.empty()) {
    s.download_dir.clear();
    cx.changed = true;
    cx.commands.push_back(ui::command::ApplyDownloadFolder{});
  }
  cell.place(gradient_button_size("Change"));
  if (gradient_button("Change")) {
    // The worker gets its own shared_ptr, so the slot outlives this screen if the dialog is still
    // open when the window closes.
    auto slot = cx.ui.picked_download_folder;
    if (!slot || !start_detached_worker([slot] { choose_download_folder(slot); }))
      cx.profile.status = "The folder dialog could not be opened.";
  }
}

}  // namespace

// Turns a stored count into a position: 8 gives 3, while 0 or a count not offered, such as 3,
// gives 0, which is Auto. The search can therefore start at 1.
std::size_t connections_index(std::uint32_t pieces) {
  for (std::size_t i = 1; i < kConnectionValues.size(); ++i)
    if (kConnectionValues[i] == pieces) return i;
  return 0;
}

void settings_section_downloads(SectionContext& cx) {
  core::Settings& s = cx.settings();
  constexpr std::string_view t1 = "Download folder";
  // An empty setting means the default folder, whose path is shown in its place.
  const std::string folder = s.download_dir.empty() ? cx.pages.download_folder_text : s.download_dir;
  if (row_matches(cx.query, t1, folder))
    setting_row(cx.palette, t1, folder, [&](RightToLeft& cell) { download_folder_buttons(cx, cell); });
  constexpr std::string_view t2 = "Connections per download";
  constexpr std::string_view d2 = "More connections can speed up big files. Auto picks the best number for each file.";
  if (row_matches(cx.query, t2, d2))
    stacked_block(cx.palette, t2, d2, [&] {
      if (auto i = segmented_choice(cx.palette, kConnectionLabels, connections_index(s.download_pieces))) {
        s.download_pieces = kConnectionValues[*i];
        cx.changed = true;
      }
    });
  constexpr std::string_view t3 = "Downloads";
  constexpr std::string_view d3 = "See running and finished downloads.";
  if (row_matches(cx.query, t3, d3))
    setting_row(cx.palette, t3, d3, [&](RightToLeft& cell) {
      cell.place(chip_size("Open downloads"));
      if (chip_button(cx.palette, "Open downloads", ChipStyle::Theme))
        cx.commands.push_back(ui::command::Navigate{std::string(base::kDownloadsAddress)});
    });
}

}  // namespace kelvarin::ui::settings
