/*
 * Tests the app's extension jobs through the requests a page sends: load an unpacked folder, scan
 * other browsers, import what was found. Each request hands its slow work to a worker, and a later
 * step on the UI thread takes the result into the extension store and the page state. The first
 * test holds the worker bodies and runs them by hand, so the state between two steps can be
 * checked; the second draws window frames until the result shows or a deadline passes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "jobs/extension_jobs.h"

namespace kelvarin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Job bodies kept instead of started, so the test plays the worker thread.
struct HeldJobs {
  // A body that has been run stays in the list, so the size counts every start so far and an index
  // names one start.
  std::vector<std::function<void()>> bodies;
  AppServices services() {
    AppServices s = without_engine();
    // The lambda keeps a pointer to this object, so HeldJobs must outlive the app; the test
    // declares it first. Returning true reports a started thread although nothing has run yet.
    s.workers.start_thread = [this](std::string_view, std::function<void()> body) {
      bodies.push_back(std::move(body));
      return true;
    };
    s.workers.repaint = [] {};
    return s;
  }
};

TEST(ExtensionJobs, LoadingAFolderCopiesOnTheWorkerAndRecordsOnTheUiThreadOneJobAtATime) {
  TestProfile p;
  HeldJobs held;
  auto app = create_app(p.open(), StartOptions{}, nullptr, held.services());
  const fs::path source = p.dir.path() / "My ext";
  put(source / "manifest.json", R"({"manifest_version":3,"name":"Mine","version":"1"})");
  put(source / "popup.html", "<p>hi</p>");
  const fs::path root = *app->profile.folder / "extensions";

  handle_extension_action(*app, extension_action::LoadUnpackedExtension{source.string()});
  handle_extension_action(*app, extension_action::LoadUnpackedExtension{source.string()});
  // Nothing was read or copied on this thread; the second load waits.
  ASSERT_EQ(held.bodies.size(), 1u);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(app->extensions.store->records.empty());
  EXPECT_EQ(app->extensions.jobs.waiting.size(), 1u);

  held.bodies[0]();
  EXPECT_TRUE(app->extensions.store->records.empty()) << "the worker never writes the records";
  // This step does two things in order: it records the finished load, then starts the one that was
  // waiting, which is why a second body appears only after it.
  extension_jobs_step(app->extensions, app->workers, app->ui.pages);
  ASSERT_EQ(app->extensions.store->records.size(), 1u);
  EXPECT_EQ(app->ui.pages.extension_message, "Extension loaded.");
  EXPECT_TRUE(app->extensions.changed);
  // The second load started only now, after the first one's record.
  ASSERT_EQ(held.bodies.size(), 2u);
  held.bodies[1]();
  extension_jobs_step(app->extensions, app->workers, app->ui.pages);
  const auto& records = app->extensions.store->records;
  ASSERT_EQ(records.size(), 2u);
  // The same folder loaded twice gives two separate extensions: each has its own id and its own
  // copy under root / id.
  EXPECT_NE(records[0].id, records[1].id);
  for (const auto& r : records) {
    EXPECT_TRUE(r.enabled);
    EXPECT_TRUE(fs::is_regular_file(root / r.id / "popup.html"));
  }
  // Read back from disk, which shows the records were saved and not just held in memory.
  EXPECT_EQ(extensions::load_extension_store(root).records.size(), 2u);

  // A folder that does not exist still goes through a worker body; the failure becomes a message
  // and leaves the two records alone.
  handle_extension_action(*app, extension_action::LoadUnpackedExtension{(p.dir.path() / "nothing").string()});
  ASSERT_EQ(held.bodies.size(), 3u);
  held.bodies[2]();
  extension_jobs_step(app->extensions, app->workers, app->ui.pages);
  EXPECT_EQ(app->ui.pages.extension_message, "That folder has no readable manifest.json.");
  EXPECT_EQ(app->extensions.store->records.size(), 2u);

  // Shown after the next frame, with a restart asked for.
  TestWindow window;
  window.frame(*app);
  EXPECT_EQ(app->ui.pages.installed_extensions.size(), 2u);
  EXPECT_TRUE(app->ui.pages.extensions_restart_needed);
}

// Points HOME at a test folder for one scope and restores it on the way out, also when an ASSERT
// returns early. The environment belongs to the whole process, so the change reaches every thread.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& home) {
    // Copied into a string at once, because setenv may invalidate the pointer getenv gave.
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at all, which the destructor restores by unsetting it; a HOME set
  // to "" is kept apart from that.
  std::optional<std::string> old_;
};

TEST(ExtensionJobs, AScanOfAChromiumProfileUnderHomeOffersItsExtensionForImport) {
  TestProfile p;
  const std::string id(32, 'c');
  const fs::path home = p.dir.path() / "home";
  put(home / ".config/chromium/Default/Extensions" / id / "2.0_0/manifest.json",
      R"({"manifest_version":3,"name":"Found one","version":"2.0"})");
  // A second, lower version of the same id: the scan must offer one entry, with version 2.0, not
  // two.
  put(home / ".config/chromium/Default/Extensions" / id / "1.0_0/manifest.json",
      R"({"manifest_version":3,"name":"Old"})");
  // Set before the app exists and, being declared earlier, undone only after the app is destroyed.
  ScopedHome scoped(home);
  auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
  TestWindow window;

  handle_extension_action(*app, extension_action::ScanOtherBrowsers{});
  // One deadline for both waiting loops, 20 seconds together; it turns a result that never comes
  // into a failed check instead of a hang.
  const auto until = Clock::now() + 20s;
  while (app->extensions.found.empty() && Clock::now() < until) {
    window.frame(*app);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(app->extensions.found.size(), 1u);
  EXPECT_EQ(app->extensions.found[0].browser, "Chromium");
  EXPECT_EQ(app->extensions.found[0].version, "2.0");
  // One more frame, so the page's view is checked after a frame that began with the found list
  // already filled.
  window.frame(*app);
  ASSERT_EQ(app->ui.pages.found_extensions_view.size(), 1u);
  EXPECT_TRUE(app->ui.pages.found_extensions_view[0].importable);

  handle_extension_action(*app, extension_action::ImportExtension{id});
  while (app->ui.pages.extension_message.empty() && Clock::now() < until) {
    window.frame(*app);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(app->ui.pages.extension_message, "Imported Found one.");
  EXPECT_TRUE(app->extensions.found[0].installed);
  window.frame(*app);
  ASSERT_EQ(app->ui.pages.installed_extensions.size(), 1u);
  EXPECT_EQ(app->ui.pages.installed_extensions[0].name, "Found one");
  EXPECT_TRUE(app->ui.pages.found_extensions_view[0].installed);
}

}  // namespace
}  // namespace kelvarin::app
