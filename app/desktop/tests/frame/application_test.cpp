/*
 * Checks how create_app puts a browser window together, how frames move it on and how
 * dispatch_command steers it, with no browser engine ever running. The tests swap the engine
 * functions in AppServices for ones that fail, count or answer late, then read the outcome from
 * the tabs, the status line, the notice and the address field. A start that is deferred or still
 * unanswered makes progress in window.frame, so those tests count frames and watch the clock. The
 * FrameRules tests call plain rule functions with made-up times and points instead. Extension work
 * runs on worker threads, and its results reach the app once extension_jobs_step collects them.
 * The profile is declared before the app in each test, so the app is destroyed first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "kelvarin/tabs/tab_list.h"
#include "kelvarin/vault/linux_guard.h"

namespace kelvarin::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

// Held through a shared_ptr because the start function stored in the app's services needs the
// count after the helper that made it has returned, while the test reads the same object.
struct Counted {
  int starts = 0;
};

// A normal window with one enabled extension: its engine start is deferred.
// The start is counted and fails (there is no engine in these tests).
std::unique_ptr<BrowserApp> deferred_app(TestProfile& p, std::shared_ptr<Counted> starts, StartOptions options = {}) {
  // The extension has to be in the profile's folder before create_app takes the profile, because
  // what is installed at that moment decides whether the start is deferred.
  core::Profile profile = p.open();
  testing_support::install_extension(*profile.folder, std::string(32, 'a'), R"({"manifest_version":3,"name":"On"})");
  auto services = without_engine();
  services.start_engine = [starts](engine::EngineStart start) -> std::expected<engine::EngineHandle, std::string> {
    ++starts->starts;
    // Runs when the start is really tried, so it adds nothing to a test whose start never happens;
    // the counter is what proves that a start took place.
    EXPECT_EQ(start.extension_folders.size(), 1u);
    return std::unexpected(std::string("no engine in this test"));
  };
  return create_app(std::move(profile), std::move(options), nullptr, services);
}

TEST(CreateApp, AnEngineThatCannotStartLeavesTheWindowUpWithBrowsingDisabled) {
  TestProfile p;
  // The text given to without_engine is the error its start reports, which is why the same words
  // are expected in the status line below.
  auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine("Chromium did not finish starting"));
  EXPECT_FALSE(app->engine);
  EXPECT_EQ(app->profile.status, "Chromium did not finish starting");
  EXPECT_EQ(app->window.notice, kEngineFailedNotice);
  // Internal pages still open; web addresses say why they do not.
  dispatch_command(*app, command::Navigate{"kelvarin://history"});
  EXPECT_EQ(tabs::active_tab(app->profile.tabs).address, "kelvarin://history");
  // The fixed sentence replaces the start's own error, so after a refused web address the status
  // speaks of that address and no longer of the failed start.
  dispatch_command(*app, command::Navigate{"http://127.0.0.1:9/"});
  EXPECT_EQ(app->profile.status, "Chromium is unavailable. Browsing is disabled.");
}

// Chromium takes longest to come up: it is launched before the window's own
// set-up (its style, here), asked after it without a wait, and then by each
// frame until it answers. What needs the engine waits for that answer; a
// failed start refuses it and keeps its own error in the status line.
TEST(CreateApp, TheEngineIsLaunchedBeforeTheWindowsOwnSetUpAndAskedByEachFrameUntilItAnswers) {
  TestProfile p;
  // The test reads the style before create_app runs, so it needs a current context of its own; the
  // earlier one is kept to be put back at the end.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* gui = ImGui::CreateContext();
  ImGui::SetCurrentContext(gui);
  // A copy, not a reference: the live style is changed in place by the set-up, and a reference
  // would compare it with itself. Either padding or spacing differing from this copy counts as
  // styled.
  const ImGuiStyle plain = ImGui::GetStyle();
  auto styled = [&] {
    const ImGuiStyle& now = ImGui::GetStyle();
    return now.FramePadding.x != plain.FramePadding.x || now.ItemSpacing.x != plain.ItemSpacing.x;
  };
  std::vector<std::string> steps;
  // The number of polls that get no answer. create_app uses the first (3 to 2), the first frame
  // the second (2 to 1), the second frame the third (1 to 0), and the third frame finds 0 and gets
  // the error.
  int unanswered = 3;
  auto services = without_engine();
  services.launch_engine = [&](engine::EngineStart start) -> BrowserApp::EnginePoll {
    steps.push_back(styled() ? "launched after the set-up" : "launched");
    EXPECT_TRUE(start.profile_folder);
    // The poll outlives the call that returns it, but what it refers to are the test's own locals,
    // which last until after app.reset().
    return [&]() -> std::optional<std::expected<engine::EngineHandle, std::string>> {
      steps.push_back(styled() ? "asked" : "asked before the set-up");
      if (unanswered-- > 0) return std::nullopt;
      return std::unexpected(std::string("no engine in this test"));
    };
  };
  StartOptions options;
  options.url = "http://127.0.0.1:9/start";
  auto app = create_app(p.open(), options, gui, services);
  // Both entries come from create_app itself, as no frame has run yet: one launch before the style
  // changed and one poll after it.
  EXPECT_EQ(steps, (std::vector<std::string>{"launched", "asked"}));
  EXPECT_FALSE(app->engine);
  EXPECT_FALSE(app->profile.status);
  EXPECT_NE(app->window.notice, kEngineFailedNotice);

  // While it starts: an internal page opens at once; a web address and a
  // reload wait, and nothing says browsing is disabled.
  TestWindow window;
  window.frame(*app);
  dispatch_command(*app, command::Navigate{"http://127.0.0.1:9/typed"});
  dispatch_command(*app, command::Reload{});
  dispatch_command(*app, command::Navigate{"kelvarin://history"});
  EXPECT_EQ(tabs::active_tab(app->profile.tabs).address, "kelvarin://history");
  // The typed address and the reload are held back. The history page needs no engine and is not
  // queued, and the start address from the options is not counted here.
  EXPECT_EQ(app->arrival.awaiting.size(), 2u);
  EXPECT_FALSE(app->profile.status);
  window.frame(*app);
  // One launch, one poll from create_app and one from each of the two frames so far make four.
  EXPECT_EQ(steps.size(), 4u);
  EXPECT_FALSE(app->profile.status);

  window.frame(*app);  // the answer: no engine
  EXPECT_EQ(steps.size(), 5u);
  EXPECT_FALSE(app->arrival.launch);
  EXPECT_TRUE(app->arrival.awaiting.empty());
  // The held commands are dropped when the start fails; replaying them must not move the tab away
  // from the page opened in the meantime.
  EXPECT_EQ(tabs::active_tab(app->profile.tabs).address, "kelvarin://history");
  EXPECT_EQ(app->profile.status, "no engine in this test");
  EXPECT_EQ(app->window.notice, kEngineFailedNotice);
  window.frame(*app);
  EXPECT_EQ(steps.size(), 5u) << "asked again after it answered";
  // From now on a web address says why it does not open.
  dispatch_command(*app, command::Navigate{"http://127.0.0.1:9/later"});
  EXPECT_EQ(app->profile.status, "Chromium is unavailable. Browsing is disabled.");
  // The app was created with this context, so it goes first while the context still exists.
  // Destroying the current context leaves none current, hence the previous one is set again last.
  app.reset();
  ImGui::DestroyContext(gui);
  ImGui::SetCurrentContext(previous);
}

TEST(CreateApp, EnabledExtensionsDeferTheEngineAndKeepTheStartAddress) {
  TestProfile p;
  auto starts = std::make_shared<Counted>();
  StartOptions options;
  options.url = "http://127.0.0.1:9/start";
  options.clear_cache = true;
  auto app = deferred_app(p, starts, options);
  EXPECT_EQ(starts->starts, 0);
  EXPECT_EQ(app->window.notice, kDeferredStartNotice);
  // The address is kept aside rather than opened, since nothing can load it until the deferred
  // start has been tried.
  EXPECT_EQ(app->arrival.start_address, "http://127.0.0.1:9/start");
  ASSERT_TRUE(app->arrival.pending_start);

  // The start waits for three frames and more than 450 ms, and is tried once.
  TestWindow window;
  // Eight frames are well past the three that are needed, so if the engine has not started by now
  // it is the time limit that holds it back.
  for (int i = 0; i < 8; ++i) window.frame(*app);
  // On a slow machine the eight frames may themselves take more than 450 ms, and then a start is
  // correct. The check therefore applies only while the clock, read after the frames, is still
  // short of the limit by 10 ms.
  if (Clock::now() < app->window.created_at + 440ms) { EXPECT_EQ(starts->starts, 0) << "started within 450 ms"; }
  while (Clock::now() <= app->window.created_at + 460ms) std::this_thread::sleep_for(10ms);
  window.frame(*app);
  // The first of these two frames makes the start; the second shows that a failed start is not
  // tried again.
  window.frame(*app);
  EXPECT_EQ(starts->starts, 1);
  EXPECT_FALSE(app->arrival.pending_start);
  EXPECT_EQ(app->window.notice, kEngineFailedNotice);
  EXPECT_EQ(app->profile.status, "no engine in this test");
}

TEST(CreateApp, APrivateWindowHasNoVaultNoExtensionsAndStartsAtOnce) {
  TestProfile p;
  auto services = without_engine();
  auto starts = std::make_shared<Counted>();
  services.start_engine = [starts](engine::EngineStart start) -> std::expected<engine::EngineHandle, std::string> {
    ++starts->starts;
    EXPECT_FALSE(start.profile_folder);
    EXPECT_TRUE(start.extension_folders.empty());
    return std::unexpected(std::string("x"));
  };
  StartOptions options;
  options.is_private = true;
  options.dark = true;
  auto app = create_app(p.open(true), options, nullptr, services);
  // Counted before any frame has run: with no extensions to wait for, the start is made inside
  // create_app.
  EXPECT_EQ(starts->starts, 1);
  EXPECT_FALSE(app->vault.folder);
  EXPECT_FALSE(app->extensions.store);
  EXPECT_TRUE(app->profile.settings.dark_mode);
  handle_extension_action(*app, extension_action::ScanOtherBrowsers{});
  EXPECT_EQ(app->profile.status, "Extensions are not available in private windows.");
}

// The window's services are the real ones unless a test hands in its own:
// every seam's default is checked, and what create_app makes of them.
TEST(CreateApp, WithoutTestServicesEveryServiceIsTheRealOne) {
  AppServices services;
  using EngineStarter = std::expected<engine::EngineHandle, std::string> (*)(engine::EngineStart);
  // std::function::target gives a pointer only if the stored callable has exactly the type asked
  // for, so a lambda around the same function would yield null. The null check must be fatal
  // because the next line dereferences the result.
  ASSERT_NE(services.start_engine.target<EngineStarter>(), nullptr);
  EXPECT_EQ(*services.start_engine.target<EngineStarter>(), &engine::start_engine);
  using Picker = std::optional<std::filesystem::path> (*)(std::string_view);
  ASSERT_NE(services.file_picker.target<Picker>(), nullptr);
  EXPECT_EQ(*services.file_picker.target<Picker>(), &desktop_file_picker);
  EXPECT_NE(dynamic_cast<XdgOpener*>(services.opener.get()), nullptr);
  EXPECT_FALSE(services.vault_guard) << "empty means the login check through PAM";
  EXPECT_FALSE(services.filter_download) << "empty means the real download";
  EXPECT_TRUE(services.start_shield_feed);
  // The expected scanner values are asked from the system instead of being written out, so the
  // test holds whatever is installed on the machine.
  const shield::ScannerSetup system = shield::system_scanner_setup();
  EXPECT_EQ(services.scanner.search_path, system.search_path);
  EXPECT_EQ(services.scanner.clamd_socket, system.clamd_socket);
  EXPECT_EQ(services.scanner.database, system.database);

  TestProfile p;
  core::Profile profile = p.open();
  const std::string id(32, 'e');
  testing_support::install_extension(*profile.folder, id, R"({"manifest_version":3,"name":"Real"})");
  // Copied now because the profile is moved into create_app below and its folder is still needed
  // for the expected paths.
  const std::filesystem::path folder = *profile.folder;
  // The one default left out: the threat-list feed goes to the network.
  // An installed extension defers the engine, so no Chromium starts here.
  services.start_shield_feed = false;
  auto app = create_app(std::move(profile), StartOptions{}, nullptr, services);

  // Extensions: the profile's own store, and its folder for Chromium.
  ASSERT_TRUE(app->extensions.store);
  EXPECT_EQ(app->extensions.store->root, folder / "extensions");
  ASSERT_EQ(app->extensions.store->records.size(), 1u);
  EXPECT_EQ(app->extensions.store->records[0].id, id);
  ASSERT_TRUE(app->arrival.pending_start);
  // What is set aside for the deferred start is the list of extension folders to give to Chromium,
  // here the one installed above.
  EXPECT_EQ(*app->arrival.pending_start, std::vector<std::filesystem::path>{folder / "extensions" / id});
  ASSERT_NE(app->arrival.start_engine.target<EngineStarter>(), nullptr);
  EXPECT_EQ(*app->arrival.start_engine.target<EngineStarter>(), &engine::start_engine);
  // Nothing exists at this path, so the job ends with an error message; that message appearing
  // shows that the profile's store and the workers are connected.
  handle_extension_action(*app, extension_action::LoadUnpackedExtension{(p.dir.path() / "none").string()});
  // The result is fetched by polling. The 20 seconds only bound the wait: if the job never ends,
  // the message stays empty and the check after the loop fails instead of the test hanging.
  const auto until = Clock::now() + 20s;
  while (app->ui.pages.extension_message.empty() && Clock::now() < until) {
    extension_jobs_step(app->extensions, app->workers, app->ui.pages);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(app->ui.pages.extension_message, "That folder has no readable manifest.json.");
  // Vault: each job's guard is the login check of this system.
  ASSERT_TRUE(app->vault.make_guard);
  // The cast is null for another guard type and also for an empty pointer, so this one check
  // covers both. The guard is only created here, not asked to do anything.
  EXPECT_NE(dynamic_cast<vault::LinuxGuard*>(app->vault.make_guard().get()), nullptr);
  EXPECT_EQ(app->vault.folder, folder / "vault");
  // Downloads: the manager of this profile's list, in the usual folder.
  ASSERT_TRUE(app->downloads.manager);
  EXPECT_EQ(downloads::download_folder(app->downloads.manager), downloads::default_download_folder());
  // Shield: the hash list and ClamAV of this system.
  EXPECT_TRUE(app->shield.scan.services.is_malware_hash);
  EXPECT_EQ(app->shield.scan.services.scanner.search_path, system.search_path);
  EXPECT_EQ(app->shield.scan.quarantine_folder, folder / "quarantine");
  EXPECT_NE(dynamic_cast<XdgOpener*>(app->desktop.opener.get()), nullptr);
}

TEST(CreateApp, TheDeferredStartNeverComesBeforeTheThirdFrame) {
  TestProfile p;
  auto starts = std::make_shared<Counted>();
  auto app = deferred_app(p, starts);
  TestWindow window;
  window.frame(*app);
  window.frame(*app);
  while (Clock::now() <= app->window.created_at + 460ms) std::this_thread::sleep_for(10ms);
  // Passing time alone starts nothing, as no frame runs during the wait. The next frame is the
  // third and comes after 450 ms, so it meets both conditions.
  EXPECT_EQ(starts->starts, 0);
  window.frame(*app);
  EXPECT_EQ(starts->starts, 1);
}

TEST(FrameRules, DeferredStartNeedsThreeFramesAndMoreThan450Ms) {
  // Both conditions are needed at once: two frames are too few even after 10 s, and a thousand
  // frames are too many to matter at 449 ms. The time limit is strict, so 450 ms is still too
  // early and 451 ms is due.
  EXPECT_FALSE(deferred_start_due(2, 10s));
  EXPECT_FALSE(deferred_start_due(3, 450ms));
  EXPECT_FALSE(deferred_start_due(1000, 449ms));
  EXPECT_TRUE(deferred_start_due(3, 451ms));
}

TEST(FrameRules, ResizeBorderPicksEdgesAndCorners) {
  // The cases sit on both sides of the border's inner rim. On the right, 1440 - 1434 = 6 is still
  // border while 1440 - 1433 = 7 is not; at the bottom, 920 - 914 = 6 is and 920 - 913 = 7 is not.
  // A point near two sides at once gives the corner.
  const PageRect w{0, 0, 1440, 920};
  const struct {
    float x, y;
    ResizeEdge edge;
  } cases[] = {
      {6, 3, ResizeEdge::NorthWest}, {6, 500, ResizeEdge::West},       {2, 917, ResizeEdge::SouthWest},
      {1436, 500, ResizeEdge::East}, {1434, 6, ResizeEdge::NorthEast}, {1439, 919, ResizeEdge::SouthEast},
      {700, 6, ResizeEdge::North},   {700, 914, ResizeEdge::South},    {7, 7, ResizeEdge::None},
      {1433, 913, ResizeEdge::None},
  };
  for (const auto& c : cases) EXPECT_EQ(resize_edge(w, c.x, c.y), c.edge) << c.x << "," << c.y;
}

TEST(FrameRules, SessionSaveComesDueOrAfterFiveSeconds) {
  // All times are offsets from one reading of the clock, so the outcome does not depend on how
  // fast the test runs. The arguments are the present time, the time from which the five seconds
  // count and the due time, if one is set.
  const TimePoint t0 = Clock::now();
  EXPECT_TRUE(std::holds_alternative<NoSave>(session_save_step(t0 + 5s, t0, std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<SaveNow>(session_save_step(t0 + 5001ms, t0, std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<SaveNow>(session_save_step(t0 + 1s, t0, t0 + 1s)));
  // The due time lies 1350 ms after t0 and the present is 1000 ms after it, which leaves a delay
  // of 350 ms.
  auto later = session_save_step(t0 + 1s, t0, t0 + 1350ms);
  // Fatal, because std::get throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<SaveLater>(later));
  EXPECT_EQ(std::get<SaveLater>(later).delay, 350ms);
  // A clock that went backwards gives no elapsed time.
  EXPECT_TRUE(std::holds_alternative<NoSave>(session_save_step(t0, t0 + 10s, std::nullopt)));
}

TEST(Dispatcher, InternalPagesReplaceOnlyInternalPages) {
  TestProfile p;
  auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
  dispatch_command(*app, command::Navigate{"kelvarin://settings"});
  // The single tab of the fresh profile is reused, so no second tab appears.
  EXPECT_EQ(app->profile.tabs.tabs.size(), 1u);
  EXPECT_EQ(tabs::active_tab(app->profile.tabs).address, "kelvarin://settings");
  EXPECT_EQ(app->ui.address_text, "kelvarin://settings");
  // Kept as a copy to compare with the title of the tab that the second navigation opens; the next
  // check makes sure it is a real title and not just the address repeated.
  const std::string in_place = tabs::active_tab(app->profile.tabs).title;
  EXPECT_NE(in_place, "kelvarin://settings");
  // A tab that shows a web page gets the internal page beside it.
  tabs::active_tab_mut(app->profile.tabs).address = "https://example.test/";
  dispatch_command(*app, command::Navigate{"kelvarin://settings"});
  ASSERT_EQ(app->profile.tabs.tabs.size(), 2u);
  EXPECT_EQ(app->profile.tabs.tabs[0].address, "https://example.test/");
  EXPECT_EQ(tabs::active_tab(app->profile.tabs).address, "kelvarin://settings");
  // Named as where it replaced a page: the tab strip and the page's
  // accessible name show the same page under one name.
  EXPECT_EQ(tabs::active_tab(app->profile.tabs).title, in_place);
}

// Typed with blanks around it, an internal address still opens its page,
// and the tab keeps the address without them.
TEST(Dispatcher, ATypedInternalAddressIsOpenedTrimmed) {
  // The last case begins with U+3000, the ideographic space, which takes several bytes in UTF-8:
  // trimming ASCII blanks alone would miss it.
  for (const char* typed : {" kelvarin://about", "kelvarin://about \t", "\u3000kelvarin://about"}) {
    TestProfile p;
    auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
    // With a web page in the tab, a recognised internal address must open a second tab, so the
    // count of two shows that the blanks did not turn the text into something else.
    tabs::active_tab_mut(app->profile.tabs).address = "https://example.test/";
    dispatch_command(*app, command::Navigate{typed});
    ASSERT_EQ(app->profile.tabs.tabs.size(), 2u) << typed;
    EXPECT_EQ(tabs::active_tab(app->profile.tabs).address, "kelvarin://about") << typed;
  }
}

// The field shows the document of a viewer tab; every other address, a
// "?src=" in its query or not, is shown as it is.
TEST(Dispatcher, OnlyViewerAddressesUnwrapInTheAddressField) {
  const struct {
    const char* address;
    const char* shown;
  } cases[] = {
      {"kelvarin://pdf?src=https%3A%2F%2Fa.example%2Fdoc.pdf", "https://a.example/doc.pdf"},
      {"kelvarin://player?src=https%3A%2F%2Fa.example%2Fv.mp4", "https://a.example/v.mp4"},
      {"kelvarin://about?src=https%3A%2F%2Fbank.example", "kelvarin://about?src=https%3A%2F%2Fbank.example"},
      {"kelvarin://pdf?src=javascript%3Aalert(1)", "kelvarin://pdf?src=javascript%3Aalert(1)"},
      {"kelvarin://settings", "kelvarin://settings"},
      {"kelvarin://home", ""},
  };
  for (const auto& c : cases) {
    TestProfile p;
    auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
    // Written straight into the tab, past the dispatcher, so that sync_address_text alone decides
    // what the field shows.
    tabs::active_tab_mut(app->profile.tabs).address = c.address;
    sync_address_text(app->ui, app->profile.tabs);
    EXPECT_EQ(app->ui.address_text, c.shown) << c.address;
  }
}

// What the user types next goes into the address field of the new tab.
TEST(Dispatcher, ANewTabPutsTheCursorInTheAddressField) {
  TestProfile p;
  auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
  // Cleared first, so that a true value afterwards can only come from the new tab.
  app->ui.focus_address = false;
  dispatch_command(*app, command::NewTab{});
  EXPECT_EQ(tabs::active_tab(app->profile.tabs).address, "kelvarin://home");
  EXPECT_TRUE(app->ui.focus_address);
}

TEST(Dispatcher, WithoutTheEngineAWebAddressKeepsTheTypedTextAndSchedulesNoSave) {
  TestProfile p;
  auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
  // Differs from the address navigated to by the missing scheme, so a field overwritten with the
  // full address would be noticed.
  app->ui.address_text = "127.0.0.1:9/typed";
  dispatch_command(*app, command::Navigate{"http://127.0.0.1:9/typed"});
  EXPECT_EQ(app->profile.status, "Chromium is unavailable. Browsing is disabled.");
  EXPECT_EQ(app->ui.address_text, "127.0.0.1:9/typed");
  // A refused navigation changes no tab, and so leaves nothing to save.
  EXPECT_FALSE(app->navigation.session_save_due);
  dispatch_command(*app, command::Navigate{"kelvarin://games"});
  EXPECT_EQ(app->profile.status, "The game needs the browser engine.");
  // Unlike a web address, the games page does take over the tab and its title, although the status
  // says that the game cannot run.
  EXPECT_EQ(tabs::active_tab(app->profile.tabs).title, "Kelvarin Games");
}

TEST(Dispatcher, TextBeingTypedIsNotReplacedByTheTabsAddress) {
  TestProfile p;
  auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
  dispatch_command(*app, command::Navigate{"kelvarin://settings"});
  app->ui.address_text = "half-typed";
  app->ui.address_focused = true;
  app->ui.address_edited = true;
  // The new tab becomes active, which would normally put its address in the field. Focused and
  // edited together prevent that.
  dispatch_command(*app, command::NewTab{});  // a command from elsewhere, e.g. a shortcut
  EXPECT_EQ(app->ui.address_text, "half-typed");
  // Focused but untouched, or edited and left: the tab's address comes back.
  app->ui.address_edited = false;
  // The first tab still holds the settings page, whose address differs from both the typed text
  // and the empty field of the home page, so the result shows where the text came from.
  dispatch_command(*app, command::SelectTab{app->profile.tabs.tabs[0].id});
  EXPECT_EQ(app->ui.address_text, "kelvarin://settings");
}

TEST(Dispatcher, TheTabLimitIsASentenceExceptForSearches) {
  TestProfile p;
  auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
  while (app->profile.tabs.tabs.size() < tabs::kMaxTabs) dispatch_command(*app, command::NewTab{});
  app->profile.status.reset();
  // The elements of an initializer list are const, so c is taken by value to be movable into the
  // dispatcher. The status is cleared for each command, so that one cannot pass on the sentence
  // left by the other.
  for (UiCommand c : {UiCommand(command::NewTab{}), UiCommand(command::OpenInNewTab{"kelvarin://history"})}) {
    app->profile.status.reset();
    dispatch_command(*app, std::move(c));
    EXPECT_EQ(app->profile.status, "The 128-tab resource limit has been reached.");
  }
  app->profile.status.reset();
  // At the limit a search opens no tab either; it differs from the two commands above only in
  // leaving the status empty.
  dispatch_command(*app, command::SearchInNewTab{"kelvarin"});
  EXPECT_FALSE(app->profile.status);
  EXPECT_EQ(app->profile.tabs.tabs.size(), tabs::kMaxTabs);
}

TEST(Dispatcher, SelectTabWithAnUnknownIdKeepsTheActiveTabAndEveryCommandPushesTheSave) {
  TestProfile p;
  auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
  dispatch_command(*app, command::NewTab{});
  const std::uint64_t active = app->profile.tabs.active;
  const TimePoint before = Clock::now();
  dispatch_command(*app, command::SelectTab{999});
  EXPECT_EQ(app->profile.tabs.active, active);
  ASSERT_TRUE(app->navigation.session_save_due);
  const TimePoint first = *app->navigation.session_save_due;
  // The dispatcher sets the due time from a clock read after before was taken, so it cannot be
  // earlier than 350 ms past it. Even the selection that changed nothing schedules the save.
  EXPECT_GE(first, before + 350ms);
  // Lets the clock move on, so that the strict comparison below shows a later due time and not an
  // equal one.
  std::this_thread::sleep_for(5ms);
  dispatch_command(*app, command::SelectTab{app->profile.tabs.tabs[0].id});
  EXPECT_GT(*app->navigation.session_save_due, first);
  EXPECT_EQ(app->profile.tabs.active, app->profile.tabs.tabs[0].id);
}

TEST(Dispatcher, TheFrameDrainsCommandsInOrderAndSavesTheSession) {
  TestProfile p;
  TestWindow window;
  {
    // The inner scope destroys the app before the profile is opened again, so what is checked
    // afterwards has been read back from the profile's folder. The window stays outside because
    // the app uses its context.
    auto app = create_app(p.open(), StartOptions{}, window.context(), without_engine());
    window.frame(*app);
    dispatch_command(*app, command::Navigate{"kelvarin://history"});
    dispatch_command(*app, command::NewTab{});
    dispatch_command(*app, command::Navigate{"kelvarin://bookmarks"});
    // Brings the due time forward to the present; otherwise the next frame would find the save
    // still some 350 ms away and put it off.
    app->navigation.session_save_due = Clock::now();
    window.frame(*app);
    EXPECT_FALSE(app->navigation.session_save_due);
  }
  // The saved session comes back in the next run of the profile.
  auto reopened = p.open();
  // History replaced the first tab's internal page, the new tab made a second one, and bookmarks
  // replaced the home page in that. Commands run in another order would leave other addresses.
  ASSERT_EQ(reopened.tabs.tabs.size(), 2u);
  EXPECT_EQ(reopened.tabs.tabs[0].address, "kelvarin://history");
  EXPECT_EQ(tabs::active_tab(reopened.tabs).address, "kelvarin://bookmarks");
}

// A Chromium-style version folder of another browser's extension.
extensions::FoundExtension found_in(const std::filesystem::path& base, char letter, std::string name, bool v3,
                                    bool installed) {
  extensions::FoundExtension f;
  f.id = std::string(32, letter);
  f.name = std::move(name);
  f.folder = base / f.id / "1.0_0";
  // An output stream creates the file but not its folders, so they must exist first. The stream is
  // a temporary that closes at the end of its statement, so the manifest is complete before a
  // worker can read it.
  std::filesystem::create_directories(f.folder);
  std::ofstream(f.folder / "manifest.json") << (v3 ? R"({"manifest_version":3})" : R"({"manifest_version":2})");
  f.manifest_version = v3 ? 3 : 2;
  f.manifest_v3 = v3;
  f.installed = installed;
  return f;
}

// Jobs run on worker threads; the frame step takes their results.
void until_jobs_done(BrowserApp& app) {
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until) {
    extension_jobs_step(app.extensions, app.workers, app.ui.pages);
    // The jobs are finished when none is running and none is waiting. Checking one without the
    // other could stop between two queued jobs.
    if (!app.extensions.jobs.busy->load() && app.extensions.jobs.waiting.empty()) {
      // A job may end after the step above and before the check of busy, leaving its result
      // uncollected. This last step picks it up, so that callers see the final message and
      // records.
      extension_jobs_step(app.extensions, app.workers, app.ui.pages);
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
  // FAIL returns from this helper only; the calling test goes on and its own checks then run on
  // unfinished state.
  FAIL() << "the extension jobs did not finish";
}

TEST(Extensions, ImportAllCountsOnlyWhatItImportedAndMarksInstalled) {
  TestProfile p;
  auto app = create_app(p.open(), StartOptions{}, nullptr, without_engine());
  const auto other = p.dir.path() / "other-browser";
  // One of each kind: a V3 extension that can be imported, a V2 one that cannot, and a V3 one
  // already marked as installed. Only the first is counted, which gives the 1 in the message.
  app->extensions.found = {found_in(other, 'a', "Alpha", true, false), found_in(other, 'b', "Old", false, false),
                           found_in(other, 'c', "Gamma", true, true)};
  handle_extension_action(*app, extension_action::ImportAllExtensions{});
  until_jobs_done(*app);
  EXPECT_EQ(app->ui.pages.extension_message, "Imported 1 extensions.");
  EXPECT_TRUE(app->extensions.found[0].installed);
  EXPECT_FALSE(app->extensions.found[1].installed);
  ASSERT_EQ(app->extensions.store->records.size(), 1u);
  EXPECT_TRUE(
      std::filesystem::is_regular_file(*app->profile.folder / "extensions" / std::string(32, 'a') / "manifest.json"));
  // Import of all passes over the V2 extension without naming it, while asking for it alone gives
  // the reason.
  handle_extension_action(*app, extension_action::ImportExtension{std::string(32, 'b')});
  until_jobs_done(*app);
  EXPECT_EQ(app->ui.pages.extension_message, "Old uses Manifest V2, which Chromium 154 no longer runs.");
  // The action just raises a flag on the window; nothing is restarted here, so the test can go on
  // to read it.
  handle_extension_action(*app, extension_action::RestartForExtensions{});
  EXPECT_TRUE(app->window.restart_requested);
}

}  // namespace
}  // namespace kelvarin::app
