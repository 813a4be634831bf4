// The download-folder picker: zenity on a worker thread, here a stand-in
// first on PATH that records its arguments and prints a folder or cancels.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/ui/foundation/picker_threads.h"
#include "kelvarin/ui/foundation/window_shell.h"
#include "support/settings_fixture.h"

namespace kelvarin::ui {
namespace {

using testing::Drawn;
using testing::SettingsFixture;

class StandInDialog {
 public:
  // `script` is the shell body after the arguments are written down.
  explicit StandInDialog(std::string_view script) : dir_("kelvarin-zenity") {
    const auto path = dir_.path() / "zenity";
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" << args_file().string() << "\"\n"
                        << script << "\n";
    ::chmod(path.c_str(), 0755);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInDialog() { ::setenv("PATH", old_path_.c_str(), 1); }
  std::filesystem::path args_file() const { return dir_.path() / "args"; }
  std::vector<std::string> args() const {
    std::ifstream in(args_file());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  kelvarin::testing::TempDir dir_;
  std::string old_path_;
};

// Waits (drawing no frame) until the worker asked for a repaint.
bool repaint_after(std::uint64_t before) {
  for (int i = 0; i < 500; ++i) {
    if (repaint_request_count() > before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(DownloadFolderPicker, ChosenFolderIsStoredSavedAndAppliedOnTheNextFrame) {
  StandInDialog dialog("echo 'Gtk-Message: no parent window'\necho /srv/picked folder");
  SettingsFixture f;
  f.ui.settings.settings_category = 5;
  f.frame();
  const std::uint64_t before = repaint_request_count();
  Drawn d = f.click("Change");
  EXPECT_TRUE(d.commands.empty());
  ASSERT_TRUE(repaint_after(before));
  d = f.frame();
  EXPECT_EQ(f.profile().settings.download_dir, "/srv/picked folder");
  EXPECT_EQ(f.stored().download_dir, "/srv/picked folder");
  ASSERT_EQ(d.commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ui::command::ApplyDownloadFolder>(d.commands[0]));
  EXPECT_EQ(dialog.args(),
            (std::vector<std::string>{"--file-selection", "--directory", "--title=Choose the download folder"}));
}

TEST(DownloadFolderPicker, CancelledDialogChangesNothingButStillRepaints) {
  StandInDialog dialog("exit 1");
  SettingsFixture f;
  f.ui.settings.settings_category = 5;
  f.frame();
  const std::uint64_t before = repaint_request_count();
  f.click("Change");
  ASSERT_TRUE(repaint_after(before));
  Drawn d = f.frame();
  EXPECT_TRUE(f.profile().settings.download_dir.empty());
  EXPECT_TRUE(d.commands.empty());
  EXPECT_EQ(d.saves, 0);
}

TEST(DownloadFolderPicker, AWorkerThatCannotStartSaysSo) {
  set_worker_starter([](std::function<void()>&) { return false; });
  SettingsFixture f;
  f.ui.settings.settings_category = 5;
  f.frame();
  f.click("Change");
  set_worker_starter(nullptr);
  EXPECT_EQ(f.profile().status, "The folder dialog could not be opened.");
}

}  // namespace
}  // namespace kelvarin::ui
