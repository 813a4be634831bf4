/*
 * Checks how engine events wait in the shared queue until the window collects them, and what
 * happens to those that never get there. push_engine_event adds an event, asks for a repaint and
 * decides what gives way when the queue is long; drain_engine_events empties it and answers
 * permission requests whose events were dropped. forget_tab removes a closed tab's state and those
 * queued events that no longer matter. Some tests use a bare EngineShared, while those involving
 * browsers or callbacks run against the fake backend of the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_fixture.h"
#include "kelvarin/engine/permission_callbacks.h"
#include "kelvarin/engine/records.h"

namespace kelvarin::engine {
namespace {

using test::RunningEngine;

// Builds an Engine around existing shared state without starting anything, which is enough for
// draining.
Engine engine_with(std::shared_ptr<EngineShared> shared) {
  Engine engine;
  engine.shared = std::move(shared);
  return engine;
}

// Copies the queue under its lock and leaves it as it was, so a test can look at it before
// draining.
std::vector<EngineEvent> queued(EngineShared& shared) {
  std::lock_guard lock(shared.events_mutex);
  return {shared.events.begin(), shared.events.end()};
}

TEST(EventQueue, KeepsOrderAndCoalescesTitlesPerTab) {
  auto shared = std::make_shared<EngineShared>();
  int repaints = 0;
  shared->repaint = [&](std::chrono::nanoseconds d) {
    EXPECT_EQ(d.count(), 0);
    ++repaints;
  };
  // A newer title removes the tab's older one and joins at the back instead of overwriting it in
  // place. So "one" and "two" vanish, "three" lands after the address change, and the title of tab
  // 6 stays where it was.
  push_engine_event(*shared, TitleChanged{5, "one"});
  push_engine_event(*shared, LoadingStarted{5, true});
  push_engine_event(*shared, TitleChanged{6, "six"});
  push_engine_event(*shared, TitleChanged{5, "two"});
  push_engine_event(*shared, AddressChanged{5, "https://a.test/"});
  push_engine_event(*shared, TitleChanged{5, "three"});
  // Pushes that replace an older title ask for a frame too: six pushes, six repaints.
  EXPECT_EQ(repaints, 6);

  Engine engine = engine_with(shared);
  auto events = drain_engine_events(engine);
  std::vector<EngineEvent> expected = {LoadingStarted{5, true}, TitleChanged{6, "six"},
                                       AddressChanged{5, "https://a.test/"}, TitleChanged{5, "three"}};
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(drain_engine_events(engine).empty());
}

TEST(EventQueue, FullQueueGivesWayWithoutLosingWhatMatters) {
  struct Case {
    const char* name;
    std::function<EngineEvent(uint64_t)> fill;  // event i of 256
    EngineEvent incoming;
    // After 256 fills and one more push, 256 means that one event gave way, and 257 means that
    // nothing in the queue could be dropped.
    size_t expected_size;
    std::function<void(const std::vector<EngineEvent>&)> check;
  } cases[] = {
      {"ordinary events: the oldest goes",
       [](uint64_t i) {
         // Each event has its own tab number, so none supersedes another and age alone decides:
         // tab 0 goes and tab 1 becomes the front.
         return AddressChanged{i, "https://a.test/"};
       },
       LoadingFinished{999}, 256,
       [](const std::vector<EngineEvent>& q) {
         EXPECT_EQ(q.front(), EngineEvent(AddressChanged{1, "https://a.test/"}));
         EXPECT_EQ(q.back(), EngineEvent(LoadingFinished{999}));
       }},
      {"a superseded event goes before an older one",
       [](uint64_t i) -> EngineEvent {
         // Event 100 is the only address change for tab 7. The incoming one makes it stale, so it
         // goes although a hundred older events stand before it.
         if (i == 100) return AddressChanged{7, "https://old.test/"};
         return DownloadHandoff{i, "https://f.test/" + std::to_string(i), "", {}, "ua", {}};
       },
       AddressChanged{7, "https://new.test/"}, 256,
       [](const std::vector<EngineEvent>& q) {
         EXPECT_EQ(q.front(), EngineEvent(DownloadHandoff{0, "https://f.test/0", "", {}, "ua", {}}));
         for (auto& e : q) EXPECT_NE(e, EngineEvent(AddressChanged{7, "https://old.test/"}));
       }},
      {"hand-offs, answers and warnings are kept",
       [](uint64_t i) -> EngineEvent {
         // All four kinds matter after the fact, so the queue grows past its ordinary limit rather
         // than lose one.
         switch (i % 4) {
           case 0: return DownloadHandoff{i, "https://f.test/", "", {}, "ua", {}};
           case 1: return PermissionRequested{i, "https://a.test", {0}, i};
           case 2: return PdfSaved{"/tmp/p.pdf", true};
           default: return PageDangerFound{i, "scam", {"reason"}, shield::WarningLevel::Danger};
         }
       },
       TitleChanged{1, "t"}, 257, [](const std::vector<EngineEvent>&) {}},
      {"a commit is kept: it tells the window which document is current",
       [](uint64_t i) -> EngineEvent {
         // Event 0 is a commit with document serial 11. The later LoadingStarted for the same tab
         // must not push it out, so the oldest password-form report (tab 1001) goes and tab 1002
         // moves up to index 1.
         if (i == 0) return LoadingStarted{7, true, 11};
         return PasswordFormSeen{1000 + i, true, 10};
       },
       LoadingStarted{7, false}, 256,
       [](const std::vector<EngineEvent>& q) {
         EXPECT_EQ(q.front(), EngineEvent(LoadingStarted{7, true, 11}));
         EXPECT_EQ(q[1], EngineEvent(PasswordFormSeen{1002, true, 10}));
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineShared shared;
    for (uint64_t i = 0; i < kEventQueueLimit; ++i) push_engine_event(shared, c.fill(i));
    push_engine_event(shared, c.incoming);
    auto q = queued(shared);
    EXPECT_EQ(q.size(), c.expected_size);
    c.check(q);
  }
}

TEST(EventQueue, PastTheHardLimitADroppedPermissionIsDeniedAndLogged) {
  char folder_template[] = "/tmp/kelvarin-queue-XXXXXX";
  std::filesystem::path folder = mkdtemp(folder_template);
  RunningEngine running;
  DiagnosticsOptions options;
  // An hour between checks keeps the watchdog quiet for the length of the test.
  options.watchdog_interval = std::chrono::hours(1);
  running.shared->log = start_diagnostics(folder, options);
  Engine engine = engine_with(running.shared);

  // The page's prompt is kept for the user; its event is the oldest.
  uint64_t id = next_permission_request_id();
  keep_permission_prompt(
      id, CefPtr<cef_permission_prompt_callback_t>::adopt(running.backend.make_permission_prompt_callback(41)), 41);
  push_engine_event(*running.shared, PermissionRequested{3, "https://cam.test", {0}, id});
  // Counting starts at 1 because the permission request already fills one place, so the queue ends
  // exactly at the hard limit.
  for (uint64_t i = 1; i < kEventQueueHardLimit; ++i)
    push_engine_event(*running.shared, DownloadHandoff{3, "https://f.test/" + std::to_string(i), "", {}, "ua", {}});
  EXPECT_EQ(queued(*running.shared).size(), kEventQueueHardLimit);
  // At the hard limit even the kinds that are otherwise kept must give way, oldest first, so this
  // push removes the permission request.
  push_engine_event(*running.shared, PdfSaved{"/tmp/x.pdf", true});
  auto q = queued(*running.shared);
  EXPECT_EQ(q.size(), kEventQueueHardLimit);
  EXPECT_FALSE(std::holds_alternative<PermissionRequested>(q.front()));

  // Dropping the event does not answer the prompt by itself: the callback is still kept here, and
  // the drain below denies it. Without that step the page would wait for an answer no one could
  // give.
  EXPECT_EQ(kept_permission_callbacks(), 1u);
  auto events = drain_engine_events(engine);
  EXPECT_EQ(events.size(), kEventQueueHardLimit);
  EXPECT_EQ(kept_permission_callbacks(), 0u);
  auto answers = running.backend.callback_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], "prompt 41 cont " + std::to_string(CEF_PERMISSION_RESULT_DENY));

  std::ifstream in(folder / "diagnostics" / "stability.log");
  std::stringstream text;
  text << in.rdbuf();
  // The log entry names the kind, tab and request id of the lost event.
  EXPECT_NE(text.str().find(" Engine event dropped: PermissionRequested (tab 3) request " + std::to_string(id) + "\n"),
            std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST(EventQueue, PasswordsAreWipedWhereverTheEventGoes) {
  // A short password lives inside the string object itself, where a move
  // leaves a copy behind; a long one on the heap.
  for (std::string password : {std::string("hunter2"), std::string(64, 'p')}) {
    SecretText source(password);
    const char* old_buffer = source.view().data();
    size_t length = source.view().size();
    SecretText moved(std::move(source));
    // A long string's heap buffer can simply change owner, and then the address is the same and
    // rightly still holds the password. Only when the bytes were copied elsewhere must the old
    // place read as zeros.
    if (moved.view().data() != old_buffer) {
      for (size_t i = 0; i < length; ++i) EXPECT_EQ(old_buffer[i], '\0') << i;
    }
    EXPECT_EQ(moved.view(), password);
  }

  // Destroyed in storage we own, so its bytes can be read afterwards.
  alignas(SecretText) unsigned char storage[sizeof(SecretText)];
  auto* secret = new (storage) SecretText(std::string("hunter2"));
  std::string_view inside = secret->view();
  // These two checks prove that the text lies inside the object. If it were on the heap, reading
  // it after the destructor would touch freed memory.
  ASSERT_GE(inside.data(), reinterpret_cast<const char*>(storage));
  ASSERT_LT(inside.data(), reinterpret_cast<const char*>(storage + sizeof(storage)));
  secret->~SecretText();
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(inside.data()[i], '\0') << i;

  std::string plain = "correct horse battery staple";
  const char* buffer = plain.data();
  // The size has to be taken before wiping, because the string is empty afterwards and would give
  // the loop nothing to check.
  size_t size = plain.size();
  wipe_string(plain);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(plain.data(), buffer);  // the same buffer, now zeroed
  for (size_t i = 0; i < size; ++i) EXPECT_EQ(buffer[i], '\0');

  // The password an event carries survives the queue intact.
  EngineShared shared;
  push_engine_event(shared, PasswordSubmitted{4, "alice", SecretText(std::string("s3cret"))});
  // The deleter does nothing because the shared state lives on the stack. The engine is declared
  // after it and so is destroyed first.
  Engine engine = engine_with(std::shared_ptr<EngineShared>(&shared, [](EngineShared*) {}));
  auto events = drain_engine_events(engine);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PasswordSubmitted>(events[0]).password.view(), "s3cret");
}

TEST(ForgetTab, RemovesOnlyTheTabsOwnTracesAndDeniesItsPrompts) {
  RunningEngine running;
  Engine engine = engine_with(running.shared);
  auto page = running.open_page(7);
  auto other = running.open_page(8);
  // The view is shared with the test so that its closed flag can still be read after the entry is
  // gone; the browser reference moves into the engine.
  engine.browsers[7] = BrowserEntry{page.view, std::move(page.browser)};
  engine.browsers[8] = BrowserEntry{other.view, std::move(other.browser)};
  // Tab 7's DevTools view is open, and another one is still being looked up;
  // tab 8's lookup is under way too.
  auto devtools = running.open_page(devtools_key(7));
  engine.browsers[devtools_key(7)] = BrowserEntry{devtools.view, std::move(devtools.browser), 0, 0, 1.0f};
  auto waiting_view = std::make_shared<PageView>(devtools_key(7));
  engine.pending_devtools[devtools_key(7)] =
      PendingDevToolsView{std::make_shared<DevToolsTarget>(), waiting_view, std::make_shared<CreatedCell>()};
  engine.pending_devtools[devtools_key(8)] = PendingDevToolsView{
      std::make_shared<DevToolsTarget>(), std::make_shared<PageView>(devtools_key(8)), std::make_shared<CreatedCell>()};
  engine.active_tab = 7;
  engine.last_reload[7] = SteadyTime{};
  running.shared->crashed_tabs = {7, 8};
  running.shared->fresh_frames = {7, 8, devtools_key(7)};
  running.shared->request_stats[7] = PageRequestStats{};

  uint64_t id = next_permission_request_id();
  // The callback is kept under the same id that the queued PermissionRequested event carries,
  // which is how forgetting the tab finds the request to cancel.
  keep_media_access_request(
      id, CefPtr<cef_media_access_callback_t>::adopt(running.backend.make_media_access_callback()), 2);
  auto& s = *running.shared;
  push_engine_event(s, AddressChanged{7, "https://seven.test/"});
  push_engine_event(s, PermissionRequested{7, "https://seven.test", {0}, id});
  push_engine_event(s, PageDangerFound{7, "scam", {}, shield::WarningLevel::Danger});
  push_engine_event(s, TextSelected{7, "hello", 1, 2});
  push_engine_event(s, DownloadHandoff{7, "https://seven.test/f", "", {}, "ua", {}});
  push_engine_event(s, PasswordSubmitted{7, "bob", SecretText(std::string("pw"))});
  push_engine_event(s, AddressChanged{8, "https://eight.test/"});

  forget_tab(engine, 7);

  // The tab's address change, permission request and password are gone. The danger report,
  // selected text and download hand-off remain, in their old order, since they are of use without
  // the tab.
  std::vector<EngineEvent> expected = {
      PageDangerFound{7, "scam", {}, shield::WarningLevel::Danger}, TextSelected{7, "hello", 1, 2},
      DownloadHandoff{7, "https://seven.test/f", "", {}, "ua", {}}, AddressChanged{8, "https://eight.test/"}};
  EXPECT_EQ(queued(s), expected);
  EXPECT_EQ(running.backend.callback_answers(), std::vector<std::string>{"media cancel"});
  EXPECT_FALSE(is_tab_crashed(engine, 7));
  EXPECT_TRUE(is_tab_crashed(engine, 8));
  EXPECT_FALSE(engine.active_tab.has_value());
  EXPECT_FALSE(engine.browsers.contains(7));
  EXPECT_TRUE(engine.browsers.contains(8));
  EXPECT_FALSE(engine.browsers.contains(devtools_key(7)));
  EXPECT_FALSE(engine.pending_devtools.contains(devtools_key(7)));
  EXPECT_TRUE(engine.pending_devtools.contains(devtools_key(8)));
  EXPECT_EQ(waiting_view.use_count(), 1);  // the lookup's share went with it
  EXPECT_EQ(running.backend.count_calls("host[" + std::to_string(devtools.id) + "].close_browser(1)"), 1u);
  // Both the page key and its DevTools key are removed, which leaves the entry of tab 8.
  EXPECT_EQ(s.fresh_frames, std::set<uint64_t>{8});
  EXPECT_TRUE(s.request_stats.empty());
  EXPECT_TRUE(engine.last_reload.empty());
  EXPECT_EQ(running.backend.count_calls("host[" + std::to_string(page.id) + "].close_browser(1)"), 1u);
  // Closing is only requested by forget_tab; the pump delivers the close reports, so the closed
  // flags are read after it.
  running.backend.pump();
  EXPECT_TRUE(page.view->closed.load());
  EXPECT_TRUE(devtools.view->closed.load());
  EXPECT_FALSE(other.view->closed.load());

  // A tab the engine never saw changes nothing.
  forget_tab(engine, 99);
  EXPECT_EQ(queued(s).size(), expected.size());
  EXPECT_TRUE(engine.browsers.contains(8));
}

TEST(BrowserKeys, AuxiliaryBitsMarkEverythingButPageTabs) {
  // The DevTools key is the tab id with bit 62 set, so tab 5 becomes 0x4000000000000005 and
  // clearing the bit gives 5 back.
  EXPECT_EQ(devtools_key(5), 0x4000000000000005ull);
  EXPECT_EQ(devtools_base_tab(devtools_key(5)), 5u);
  EXPECT_TRUE(is_auxiliary_key(kExtensionPopupKey));
  EXPECT_TRUE(is_auxiliary_key(popup_window_key(3)));
  EXPECT_FALSE(is_auxiliary_key(5));
  // Both markers can be set at once, as for the DevTools of a popup window, and base_id must strip
  // the two of them.
  EXPECT_EQ(base_id(popup_window_key(3) | kDevToolsBit), 3u);
}

}  // namespace
}  // namespace kelvarin::engine
