/*
 * Checks the layer that turns C++ values into CEF's C strings, lists and structs and back, against
 * a recording test backend instead of a real Chromium. The text tests go straight through the
 * conversion helpers, while the structure tests push a value through a call and then read what the
 * backend recorded. Ownership is the common thread: live object counts and has_one_ref show
 * whether a call kept, copied or gave back what it was handed. Tests that use counts take them
 * before the objects under test exist, so that order matters.
 */
#include "kelvarin/engine/cef_binding.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace kelvarin::engine {
namespace {

using test::RunningEngine;
using test::TestBackend;

TEST(CefText, ConvertsBothWaysAndMarksFailures) {
  for (std::string text : {std::string(), std::string("plain"), std::string("\xe0\xa4\x95\xe0\xa4\xbe"),
                           std::string("\xf0\x9f\x8c\x8d globe")}) {
    // The empty string is one of the cases because it must still give a non-null pointer; null is
    // kept for text that failed or is absent.
    CefText cef = to_cef_text(text);
    ASSERT_NE(cef.get(), nullptr) << text;
    EXPECT_EQ(cef_string_to_string(cef), text);
  }
  // The byte 0xff never occurs in UTF-8, so the conversion has to fail.
  CefText bad = to_cef_text("\xff\xfe");
  EXPECT_TRUE(bad.failed());
  EXPECT_EQ(bad.get(), nullptr);  // reaches CEF as null
  EXPECT_EQ(cef_string_to_string(bad), "");
  EXPECT_EQ(cef_string_to_string(static_cast<const cef_string_t*>(nullptr)), "");
  // Failed and absent text both give a null pointer, so only failed() and absent() tell them
  // apart.
  CefText absent;
  EXPECT_TRUE(absent.absent());
  EXPECT_EQ(absent.get(), nullptr);
}

TEST(CefText, CopiesAreOwnedAndBadUtf16IsReported) {
  std::u16string source = u"https://a.test/";
  cef_string_t borrowed{source.data(), source.size(), nullptr};
  CefText copy = copy_cef_string(&borrowed);
  source[0] = u'X';
  EXPECT_EQ(cef_string_to_string(copy), "https://a.test/");

  // A null source becomes an empty text with a real pointer, unlike a default CefText, which gives
  // null.
  CefText from_null = copy_cef_string(nullptr);
  ASSERT_NE(from_null.get(), nullptr);
  EXPECT_EQ(from_null.get()->length, 0u);

  // 0xDC00 is a low surrogate with no high one before it. The whole text is dropped, the leading
  // 'a' included, and the result is empty rather than null.
  char16_t lone[] = {u'a', 0xDC00};
  cef_string_t invalid{lone, 2, nullptr};
  ::testing::internal::CaptureStderr();
  CefText empty = copy_cef_string(&invalid);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Invalid UTF-16 string\n");
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty.get()->length, 0u);

  // Moving must leave the source with a null pointer, so that one object alone frees the string.
  CefText moved = std::move(copy);
  EXPECT_EQ(copy.get(), nullptr);
  EXPECT_EQ(cef_string_to_string(moved), "https://a.test/");
}

TEST(CefText, ListsUserFreeStringsBinariesAndSecrets) {
  cef_string_list_t list = cef_string_list_alloc();
  for (std::string v : {"one", "two", "three"}) {
    CefText t = to_cef_text(v);
    cef_string_list_append(list, t.get());
  }
  // A borrowed list stays with its owner.
  EXPECT_EQ(cef_string_list_to_vec(list, false), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(cef_string_list_size(list), 3u);
  // The list is gone after this call, so the size check on it has to come first.
  EXPECT_EQ(cef_string_list_to_vec(list, true).size(), 3u);  // and an owned one is freed
  EXPECT_TRUE(cef_string_list_to_vec(nullptr, true).empty());

  // A value that cannot be read is skipped; the others keep their order.
  cef_string_list_t mixed = cef_string_list_alloc();
  // 0xDBFF is a high surrogate with nothing after it, the other way for UTF-16 to be broken.
  char16_t lone[] = {u'b', 0xDBFF};
  cef_string_t unreadable{lone, 2, nullptr};
  CefText first = to_cef_text("first"), third = to_cef_text("third");
  cef_string_list_append(mixed, first.get());
  cef_string_list_append(mixed, &unreadable);
  cef_string_list_append(mixed, third.get());
  EXPECT_EQ(cef_string_list_to_vec(mixed, true), (std::vector<std::string>{"first", "third"}));

  cef_string_userfree_t uf = cef_string_userfree_utf16_alloc();
  CefText t = to_cef_text("kelvarin://home");
  // The final 1 asks CEF to copy the characters, so uf and t each own a buffer and neither is
  // freed twice.
  cef_string_utf16_set(t.get()->str, t.get()->length, uf, 1);
  EXPECT_EQ(take_userfree_string(uf), "kelvarin://home");
  EXPECT_EQ(take_userfree_string(nullptr), "");

  TestBackend backend = TestBackend::install();
  // Taken before the binary is made. Coming back to this number after reset() shows that reading
  // the bytes left no reference behind.
  int64_t before = TestBackend::live_objects();
  auto binary = CefPtr<cef_binary_value_t>::adopt(backend.make_binary({0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(binary_value_to_bytes(binary.get()), (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_TRUE(binary_value_to_bytes(nullptr).empty());
  binary.reset();
  EXPECT_EQ(TestBackend::live_objects(), before);

  CefText pw = to_cef_text("hunter2");
  EXPECT_EQ(cef_string_to_secret(pw.get()).view(), "hunter2");
  EXPECT_TRUE(cef_string_to_secret(nullptr).empty());
}

TEST(CefStructures, SettingsReachTheEngineFieldByField) {
  TestBackend backend = TestBackend::install();
  auto app = new_engine_app(EngineAppData{});
  EngineSettings settings;
  settings.no_sandbox = 1;
  settings.external_message_pump = 1;
  settings.windowless_rendering_enabled = 1;
  settings.cache_path = "/profile/engine";
  settings.root_cache_path = "/profile/engine";
  settings.persist_session_cookies = 1;
  settings.user_agent = "Mozilla/5.0 KelvarinBrowser/1.0.0";
  settings.locale = "hi";
  settings.log_severity = LOGSEVERITY_WARNING;
  settings.remote_debugging_port = 9333;
  settings.accept_language_list = "hi-IN,hi,en-IN,en-US,en";
  ASSERT_EQ(initialize_cef(nullptr, &settings, app.get(), nullptr), 1);
  // Zero means that someone besides this test holds the app. After cef_shutdown() the same
  // question must answer 1, or the engine has leaked its reference.
  EXPECT_EQ(app->base.has_one_ref(&app->base), 0);  // the engine holds its own
  auto init = backend.init();
  EXPECT_EQ(init.size, sizeof(cef_settings_t));
  EXPECT_EQ(init.no_sandbox, 1);
  // Never set above, so this checks the default.
  EXPECT_EQ(init.multi_threaded_message_loop, 0);
  EXPECT_EQ(init.external_message_pump, 1);
  EXPECT_EQ(init.windowless_rendering_enabled, 1);
  EXPECT_EQ(init.cache_path, "/profile/engine");
  EXPECT_EQ(init.root_cache_path, "/profile/engine");
  EXPECT_EQ(init.persist_session_cookies, 1);
  EXPECT_EQ(init.user_agent, "Mozilla/5.0 KelvarinBrowser/1.0.0");
  EXPECT_EQ(init.locale, "hi");
  EXPECT_EQ(init.log_severity, LOGSEVERITY_WARNING);
  EXPECT_EQ(init.remote_debugging_port, 9333);
  EXPECT_EQ(init.accept_language_list, "hi-IN,hi,en-IN,en-US,en");
  cef_shutdown();
  EXPECT_EQ(app->base.has_one_ref(&app->base), 1);

  // Absent texts are empty strings, not garbage.
  CefTexts texts;
  cef_settings_t plain = to_cef_settings(EngineSettings{}, texts);
  EXPECT_EQ(plain.size, sizeof(cef_settings_t));
  EXPECT_EQ(plain.user_agent.str, nullptr);
  EXPECT_EQ(plain.user_agent.length, 0u);
  EXPECT_EQ(plain.log_file.length, 0u);
}

TEST(CefStructures, CommandLineFromTheProcessArguments) {
  auto [ok, line] = build_command_line({"/opt/kelvarin/kelvarin", "--type=gpu-process", "--lang=hi"});
  ASSERT_TRUE(ok);
  CefText type = to_cef_text("type");
  EXPECT_EQ(line->has_switch(line.get(), type.get()), 1);
  EXPECT_EQ(take_userfree_string(line->get_switch_value(line.get(), type.get())), "gpu-process");
  // Only an address follows the program name here, as in the browser process, which CEF starts
  // without a --type switch.
  auto [ok2, browser_line] = build_command_line({"/opt/kelvarin/kelvarin", "https://example.test/"});
  ASSERT_TRUE(ok2);
  EXPECT_EQ(browser_line->has_switch(browser_line.get(), type.get()), 0);
}

TEST(CefStructures, BrowsersKeyEventsAndCookiesCrossTheLayer) {
  RunningEngine engine;
  ASSERT_TRUE(engine.started);
  auto page = engine.open_page(1, std::nullopt);
  auto record = engine.backend.browser(page.id);
  EXPECT_TRUE(record.url_was_null);  // an absent URL is passed as null
  EXPECT_EQ(record.windowless_rendering_enabled, 1);
  EXPECT_EQ(record.windowless_frame_rate, 60);
  EXPECT_EQ(record.window_info_size, sizeof(cef_window_info_t));
  EXPECT_EQ(record.browser_settings_size, sizeof(cef_browser_settings_t));
  EXPECT_EQ(engine.open_page(2, "https://a.test/").view->tab_id, 2u);
  // The backend numbers browsers in order, so the second page is found at the first one's id plus
  // one.
  EXPECT_EQ(engine.backend.browser(page.id + 1).initial_url, "https://a.test/");

  auto host = CefPtr<cef_browser_host_t>::adopt(page.browser->get_host(page.browser.get()));
  // An event of type 4 and an empty optional must both arrive as a null event, which makes the
  // count of 2 below. Neither may add to key_events, so the real key press is its single entry.
  KeyEvent none;  // type 4: no event
  send_host_input(host.get(), none);
  send_host_input(host.get(), std::nullopt);
  KeyEvent a;
  a.type = KEYEVENT_RAWKEYDOWN;
  a.windows_key_code = 65;
  a.native_key_code = 30;
  a.modifiers = EVENTFLAG_SHIFT_DOWN;
  send_host_input(host.get(), a);
  EXPECT_EQ(engine.backend.count_calls("host[" + std::to_string(page.id) + "].send_key_event(null)"), 2u);
  auto keys = engine.backend.browser(page.id).key_events;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].size, sizeof(cef_key_event_t));
  EXPECT_EQ(keys[0].windows_key_code, 65);
  EXPECT_EQ(keys[0].native_key_code, 30);
  EXPECT_EQ(keys[0].modifiers, static_cast<uint32_t>(EVENTFLAG_SHIFT_DOWN));

  // The values 10, 20 and 30 differ so that a mix-up between neighbouring fields would show in
  // expires.
  OwnedCookie cookie{"sid", "abc", ".a.test", "/", 1, 1, 10, 20, 1, 30, CEF_COOKIE_SAME_SITE_LAX_MODE, 1};
  CefTexts texts;
  cef_cookie_t raw = to_cef_cookie(cookie, texts);
  OwnedCookie back = from_cef_cookie(&raw);
  EXPECT_EQ(back.name, "sid");
  EXPECT_EQ(back.value, "abc");
  EXPECT_EQ(back.domain, ".a.test");
  EXPECT_EQ(back.expires, 30);
  EXPECT_EQ(back.same_site, CEF_COOKIE_SAME_SITE_LAX_MODE);
  EXPECT_EQ(back.priority, 1);

  cef_accelerated_paint_info_t info{};
  info.format = CEF_COLOR_TYPE_BGRA_8888;
  info.extra.coded_size = {640, 480};
  AcceleratedPaintInfo owned = read_accelerated_paint_info(&info);
  EXPECT_EQ(owned.format, CEF_COLOR_TYPE_BGRA_8888);
  EXPECT_EQ(owned.coded_size.width, 640);
}

TEST(CefStructures, BrowserCreationTheEngineRefusesGivesTheClientBack) {
  RunningEngine engine;
  engine.backend.fail_browser_creation();
  // Counted once the engine is running, so its own handlers are part of the baseline.
  int64_t handlers = live_handler_objects();
  {
    // The inner scope releases the client and view before the final count.
    auto view = std::make_shared<PageView>(3);
    auto client = new_page_client(engine.shared, view);
    WindowInfo info = windowless_window_info();
    auto [created, browser] = create_browser_sync(&info, client.get(), "https://a.test/", nullptr, nullptr, nullptr);
    EXPECT_FALSE(created);
    EXPECT_FALSE(browser);
    // A reference goes to the engine with the call. When creation fails it must be dropped again,
    // leaving just the one held by client.
    EXPECT_EQ(client->base.has_one_ref(&client->base), 1);
  }
  EXPECT_EQ(live_handler_objects(), handlers);
}

}  // namespace
}  // namespace kelvarin::engine
