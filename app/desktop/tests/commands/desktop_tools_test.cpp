// "Set Kelvarin as default browser" through the real xdg-settings, in a
// desktop made of temporary folders; "Printer settings…" and the default
// browser on a machine without the tools.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::without_engine;

// Runs the default-browser and printer-settings commands on an app without an engine and checks
// the sentence each leaves in the profile's status. The window points the app's tool settings at
// temporary folders; a test then adjusts the program or search path, dispatches a command and
// reads the status. The default-browser answer comes from a job, so answer() must run the worker
// step until the busy sentence gives way. The last two tests call the tool lookup and the entry
// writer directly, with no window.
struct DesktopWindow {
  TestProfile profile;
  testing::TempDir desktop{"kelvarin-desktop"};
  // Declared last because it opens the profile above, and so destroyed first, while both temporary
  // folders still exist.
  std::unique_ptr<BrowserApp> app = create_app(profile.open(), StartOptions{}, nullptr, without_engine());

  // A desktop of its own: nothing of the user's is read or changed.
  DesktopWindow() {
    const auto d = desktop.path();
    app->desktop.tools.applications = d / "share" / "applications";
    // xdg-utils chooses its desktop-specific path from session variables, so those are set here
    // too; a KDE or GNOME session on the test machine would otherwise steer the result.
    app->desktop.tools.extra_env = {"HOME=" + d.string(),
                                    "XDG_DATA_HOME=" + (d / "share").string(),
                                    "XDG_CONFIG_HOME=" + (d / "config").string(),
                                    "XDG_DATA_DIRS=" + (d / "system").string(),
                                    "XDG_CURRENT_DESKTOP=X-Generic",
                                    "DESKTOP_SESSION=",
                                    "BROWSER=",
                                    "KDE_FULL_SESSION=",
                                    "GNOME_DESKTOP_SESSION_ID="};
  }
  std::string status() const { return app->profile.status.value_or(""); }
  // The job's sentence, as the frames take it in.
  std::string answer(std::string_view busy) {
    // Any status other than empty or the busy sentence counts as the answer, so busy must match
    // the app's text exactly. 20000 rounds of 10 ms give a slow tool at least 200 s; after that
    // the last status is returned and the caller's comparison fails instead of hanging.
    for (int i = 0; i < 20000 && (status().empty() || status() == busy); ++i) {
      std::this_thread::sleep_for(10ms);
      worker_results_step(*app, Clock::now());
    }
    return status();
  }
};

constexpr std::string_view kAsking = "Asking the desktop to make Kelvarin the default browser\u2026";

TEST(DefaultBrowser, XdgSettingsMakesKelvarinTheWebBrowserAndTheAnswerIsShown) {
  DesktopWindow w;
  if (!find_tool(w.app->desktop.tools.search_path, "xdg-settings")) GTEST_SKIP() << "xdg-utils is not installed";
  auto exe = os::executable_path();
  ASSERT_TRUE(exe);
  // The running test binary stands in as the browser, since the entry has to name a program that
  // exists.
  w.app->desktop.tools.program = *exe;

  dispatch_command(*w.app, command::OpenDefaultAppsSettings{});
  EXPECT_EQ(w.status(), kAsking);
  EXPECT_EQ(w.answer(kAsking), "Kelvarin is now your default web browser.");

  std::ifstream entry(w.app->desktop.tools.applications / "kelvarin.desktop");
  std::string text((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  // The path is expected unquoted, so this holds only while the test binary's own path needs no
  // quoting.
  EXPECT_NE(text.find("Exec=" + exe->string() + " %u\n"), std::string::npos) << text;
  // The desktop itself now answers with our entry.
  auto got =
      os::run_process(*find_tool(w.app->desktop.tools.search_path, "xdg-settings"), {"get", "default-web-browser"},
                      {.extra_env = w.app->desktop.tools.extra_env, .capture_output = true}, 90s);
  ASSERT_TRUE(got);
  // The query ran with the command's own extra_env; without it, it would report the machine's real
  // default browser.
  EXPECT_EQ(got->output, "kelvarin.desktop\n");
}

TEST(DefaultBrowser, AnEntryNamingAProgramThatIsGoneIsRefusedByTheDesktopAndSaidSo) {
  DesktopWindow w;
  if (!find_tool(w.app->desktop.tools.search_path, "xdg-settings")) GTEST_SKIP() << "xdg-utils is not installed";
  w.app->desktop.tools.program = w.desktop.path() / "gone" / "kelvarin";
  dispatch_command(*w.app, command::OpenDefaultAppsSettings{});
  const std::string said = w.answer(kAsking);
  EXPECT_TRUE(said.starts_with("Kelvarin could not be made the default browser: ")) << said;
  EXPECT_NE(said, "Kelvarin is now your default web browser.");
}

TEST(DesktopTools, WithoutTheToolsEachCommandSaysWhatDidNotHappen) {
  DesktopWindow w;
  w.app->desktop.tools.search_path = w.desktop.path().string();  // an empty folder: no tools
  dispatch_command(*w.app, command::OpenDefaultAppsSettings{});
  EXPECT_EQ(w.answer(kAsking), "Kelvarin could not be made the default browser: this desktop has no xdg-settings.");

  const struct {
    std::string address;
    std::string said;
  } cases[] = {
      {"http://localhost:631/printers/Office",
       "Printer settings could not be opened: no program to open http://localhost:631/printers/Office was found."},
      {"", "Printer settings could not be opened: neither system-config-printer nor xdg-open was found."},
      // Not a web address: never handed to a program as an argument.
      {"--help", "Printer settings could not be opened: neither system-config-printer nor xdg-open was found."},
  };
  for (const auto& c : cases) {
    // The last two cases expect the same sentence, so a status left by the one before would pass
    // unnoticed.
    w.app->profile.status.reset();
    dispatch_command(*w.app, command::OpenPrinterSettings{c.address});
    // Read without answer(): this outcome must be there as soon as the dispatch returns.
    EXPECT_EQ(w.status(), c.said) << c.address;
  }
}

TEST(DesktopTools, ToolsAreFoundOnlyAsExecutableFilesInAbsoluteFolders) {
  testing::TempDir dir{"kelvarin-tools"};
  const auto bin = dir.path() / "bin", other = dir.path() / "other";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(other);
  std::ofstream(bin / "plain") << "not executable";
  std::ofstream(other / "tool") << "#!/bin/sh\n";
  std::filesystem::permissions(other / "tool", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(bin / "tool");  // a folder of that name is no tool
  // Four entries: a relative one, bin, an empty one and other. The lookup must pass over the
  // folder bin/tool and go on to the executable file in other.
  const std::string path = "relative:" + bin.string() + "::" + other.string();
  EXPECT_EQ(find_tool(path, "tool"), other / "tool");
  EXPECT_FALSE(find_tool(path, "plain"));
  EXPECT_FALSE(find_tool("", "tool"));
}

TEST(DesktopTools, TheDesktopEntryQuotesAProgramPathThatNeedsIt) {
  EXPECT_NE(desktop_entry("/opt/kelvarin/kelvarin").find("\nExec=/opt/kelvarin/kelvarin %u\n"), std::string::npos);
  // Quoting turns $ and " into \$ and \", then the entry's string escaping doubles each backslash,
  // giving \\$ and \\" in the file. The % is doubled because a single one starts a field code such
  // as %u.
  EXPECT_NE(desktop_entry("/home/a b/100%/k$\"").find("\nExec=\"/home/a b/100%%/k\\\\$\\\\\"\" %u\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvarin::app
