/*
 * Checks the CEF C interface from a caller's side: UTF conversion, string ownership, command-line
 * parsing, and a browser's life from initialize to shutdown. The string tests call the functions
 * directly, while the browser tests install a TestBackend and read back what it recorded. In the
 * command-line and browser tests, lit lends a local string to a call, and take frees a string that
 * came back. Live object counts from before and after a test show whether its references were
 * given back.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "kelvarin/cef/cef_capi.h"
#include "kelvarin/cef/test_backend.h"

namespace {

using kelvarin::cef::testing::TestBackend;

// Converts one way only, UTF-8 to UTF-16, and passes the return code out through ok. The text is
// copied into out before the clear releases it.
std::u16string round_trip_u16(const std::string& text, int* ok) {
  cef_string_t s{};
  *ok = cef_string_utf8_to_utf16(text.data(), text.size(), &s);
  // A conversion that fails may leave s.str null, so the empty literal takes its place with length
  // 0.
  std::u16string out(s.str ? s.str : u"", s.length);
  cef_string_utf16_clear(&s);
  return out;
}

TEST(LayerStrings, Utf8AndUtf16ConvertBothWays) {
  // The last two rows change length: six UTF-8 bytes become two UTF-16 units, and the four bytes
  // of U+1F600 become the surrogate pair D83D DE00, also two units.
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"kelvarin://home", u"kelvarin://home"},
      {"\xe0\xa4\xa8\xe0\xa4\xae", u"\u0928\u092e"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
  };
  for (auto& c : cases) {
    int ok = 0;
    EXPECT_EQ(round_trip_u16(c.utf8, &ok), c.utf16);
    EXPECT_EQ(ok, 1);
    cef_string_utf8_t back{};
    EXPECT_EQ(cef_string_utf16_to_utf8(c.utf16.data(), c.utf16.size(), &back), 1);
    EXPECT_EQ(std::string(back.str, back.length), c.utf8);
    cef_string_utf8_clear(&back);
    // Clearing must null the pointer as well as free it, so no stale address is left behind.
    EXPECT_EQ(back.str, nullptr);
  }
}

TEST(LayerStrings, InvalidInputFailsAndLeavesEmptyOutput) {
  // In order: a lone continuation byte, an overlong form of '/', a three-byte sequence cut short,
  // an encoded surrogate (D800), and a bad byte after good text. The last one shows that no
  // partial "ab" comes out.
  for (std::string bad : {"\x80", "\xc0\xaf", "\xe0\xa4", "\xed\xa0\x80", "ab\xff"}) {
    // Starts at 1 so that the expected 0 can only come from the call.
    int ok = 1;
    EXPECT_EQ(round_trip_u16(bad, &ok), u"");
    EXPECT_EQ(ok, 0) << bad;
  }
  // D800 needs a low surrogate after it, but 'b' follows. The array has no terminator, so the
  // length 3 alone bounds the read.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  cef_string_utf8_t out{};
  EXPECT_EQ(cef_string_utf16_to_utf8(lone, 3, &out), 0);
  EXPECT_EQ(out.length, 0u);
  cef_string_t copy{};
  EXPECT_EQ(cef_string_utf16_set(lone, 3, &copy, 1), 0);
  EXPECT_EQ(copy.str, nullptr);
}

TEST(LayerStrings, SetCopiesOrBorrowsAndListsCopyValues) {
  std::u16string text = u"abc";
  cef_string_t owned{}, borrowed{};
  ASSERT_EQ(cef_string_utf16_set(text.data(), text.size(), &owned, 1), 1);
  // The last argument picks copy (1) or borrow (0). A borrowed string points into text and has no
  // dtor, so text must outlive it and clearing it frees nothing.
  ASSERT_EQ(cef_string_utf16_set(text.data(), text.size(), &borrowed, 0), 1);
  EXPECT_NE(owned.str, text.data());
  EXPECT_EQ(borrowed.str, text.data());
  EXPECT_EQ(borrowed.dtor, nullptr);

  cef_string_list_t list = cef_string_list_alloc();
  cef_string_list_append(list, &owned);
  cef_string_utf16_clear(&owned);  // the list kept its own copy
  // A null value still takes up an entry, which is why the size is 2 afterwards.
  cef_string_list_append(list, nullptr);
  EXPECT_EQ(cef_string_list_size(list), 2u);
  cef_string_t value{};
  ASSERT_EQ(cef_string_list_value(list, 0, &value), 1);
  EXPECT_EQ(std::u16string(value.str, value.length), u"abc");
  // With two entries the valid indexes are 0 and 1, so 2 is one past the end.
  EXPECT_EQ(cef_string_list_value(list, 2, &value), 0);
  char16_t lone[] = {u'x', 0xD800};
  cef_string_t unpaired{lone, 2, nullptr};
  cef_string_list_append(list, &unpaired);
  EXPECT_EQ(cef_string_list_size(list), 3u);
  EXPECT_EQ(cef_string_list_value(list, 2, &value), 0);  // kept, but cannot be read
  cef_string_utf16_clear(&value);
  cef_string_list_free(list);

  cef_string_userfree_t uf = cef_string_userfree_utf16_alloc();
  cef_string_userfree_utf16_free(uf);
  cef_string_userfree_utf16_free(nullptr);
}

// Takes over s: converts it to UTF-8, then frees it. Null also gives "", so a test that must tell
// null from empty compares the pointer itself.
std::string take(cef_string_userfree_t s) {
  std::string out;
  if (s) {
    cef_string_utf8_t u{};
    cef_string_utf16_to_utf8(s->str, s->length, &u);
    out.assign(u.str ? u.str : "", u.length);
    cef_string_utf8_clear(&u);
    cef_string_userfree_utf16_free(s);
  }
  return out;
}

// Only lends the characters: the null dtor means nothing is freed, and s must outlive the result,
// so never pass a temporary. The const_cast is there because the struct's pointer is not const.
cef_string_t lit(const std::u16string& s) { return cef_string_t{const_cast<char16_t*>(s.data()), s.size(), nullptr}; }

TEST(LayerCommandLine, ParsesSwitchesValuesAndQuotedArguments) {
  int64_t before = TestBackend::live_objects();
  cef_command_line_t* line = cef_command_line_create();
  ASSERT_NE(line, nullptr);
  // Quotes wrap whole arguments, so "--lang=en US" stays one switch whose value keeps its space.
  // Switch names are looked up without the leading dashes.
  std::u16string text = u"\"C:/Program Files/kelvarin.exe\" --type=renderer --no-sandbox \"--lang=en US\" page.html";
  cef_string_t t = lit(text);
  line->init_from_string(line, &t);
  std::u16string type = u"type", lang = u"lang", missing = u"missing", sandbox = u"no-sandbox";
  cef_string_t ts = lit(type), ls = lit(lang), ms = lit(missing), ss = lit(sandbox);
  EXPECT_EQ(take(line->get_program(line)), "C:/Program Files/kelvarin.exe");
  EXPECT_EQ(line->has_switch(line, &ts), 1);
  EXPECT_EQ(line->has_switch(line, &ss), 1);
  EXPECT_EQ(line->has_switch(line, &ms), 0);
  EXPECT_EQ(take(line->get_switch_value(line, &ts)), "renderer");
  EXPECT_EQ(take(line->get_switch_value(line, &ls)), "en US");
  EXPECT_EQ(line->get_switch_value(line, &ms), nullptr);

  std::u16string name = u"proxy-server", value = u"127.0.0.1:8080";
  cef_string_t ns = lit(name), vs = lit(value);
  line->append_switch_with_value(line, &ns, &vs);
  EXPECT_EQ(take(line->get_switch_value(line, &ns)), "127.0.0.1:8080");
  // One reference left means the calls above kept none, so the release that follows is the last
  // and returns 1.
  EXPECT_EQ(line->base.has_one_ref(&line->base), 1);
  EXPECT_EQ(line->base.release(&line->base), 1);
  EXPECT_EQ(TestBackend::live_objects(), before);
}

// A client without handlers: enough to create and close a browser.
struct BareClient {
  // Must stay the first member: of() casts a pointer to the base, which sits at the start of cef,
  // straight back to BareClient.
  cef_client_t cef{};
  std::atomic<int> refs{1};
  static BareClient* of(cef_base_ref_counted_t* b) { return reinterpret_cast<BareClient*>(b); }
  BareClient() {
    cef.base.size = sizeof(cef);
    cef.base.add_ref = [](cef_base_ref_counted_t* b) { ++of(b)->refs; };
    // Returns 1 when the count reaches zero but deletes nothing, since the client lives on the
    // test's stack.
    cef.base.release = [](cef_base_ref_counted_t* b) {
      if (--of(b)->refs == 0) return 1;
      return 0;
    };
    cef.base.has_one_ref = [](cef_base_ref_counted_t* b) { return of(b)->refs == 1 ? 1 : 0; };
    cef.base.has_at_least_one_ref = [](cef_base_ref_counted_t* b) { return of(b)->refs > 0 ? 1 : 0; };
  }
};

TEST(LayerTestBackend, RunsBrowsersAndReleasesEverything) {
  int64_t before = TestBackend::live_objects();
  TestBackend backend = TestBackend::install();
  cef_settings_t settings{};
  settings.size = sizeof(settings);
  settings.external_message_pump = 1;
  std::u16string ua = u"Agent/1";
  settings.user_agent = lit(ua);
  ASSERT_EQ(cef_initialize(nullptr, &settings, nullptr, nullptr), 1);
  EXPECT_TRUE(backend.running());
  EXPECT_EQ(backend.init().user_agent, "Agent/1");
  EXPECT_EQ(backend.init().external_message_pump, 1);

  BareClient client;
  cef_window_info_t info{};
  info.size = sizeof(info);
  info.windowless_rendering_enabled = 1;
  // Raises the count from 1 to 2. Closing the browser must bring it back to 1, which is checked
  // after the pump.
  client.cef.base.add_ref(&client.cef.base);  // the reference handed over
  cef_browser_t* browser = cef_browser_host_create_browser_sync(&info, &client.cef, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(browser, nullptr);
  int id = browser->get_identifier(browser);
  EXPECT_TRUE(backend.browser(id).url_was_null);
  EXPECT_EQ(backend.browser(id).windowless_rendering_enabled, 1);

  cef_browser_host_t* host = browser->get_host(browser);
  host->was_hidden(host, 1);
  host->close_browser(host, 1);
  host->base.release(&host->base);
  EXPECT_FALSE(backend.browser(id).closed);  // closing happens inside the pump
  backend.pump();
  EXPECT_TRUE(backend.browser(id).closed);
  EXPECT_TRUE(backend.browser(id).hidden);
  EXPECT_EQ(client.refs.load(), 1);  // the back end gave its reference back
  // The test's own reference outlives the close, so the browser must be released here for the live
  // count to return to before.
  browser->base.release(&browser->base);

  cef_shutdown();
  EXPECT_TRUE(backend.shut_down());
  EXPECT_EQ(TestBackend::live_objects(), before);
  EXPECT_GE(backend.count_calls("host[" + std::to_string(id) + "].close_browser(1)"), 1u);
}

TEST(LayerTestBackend, RefusesToStartWithoutBackEndOrWhenToldTo) {
  cef_settings_t settings{};
  settings.size = sizeof(settings);
  // No back end installed and none named: nothing starts, whether or not
  // Chromium is built in.
  const char* chosen = std::getenv("KELVARIN_CEF_BACKEND");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  std::string saved = chosen ? chosen : "";
  setenv("KELVARIN_CEF_BACKEND", "none", 1);
  EXPECT_EQ(cef_initialize(nullptr, &settings, nullptr, nullptr), 0);
  // An unset variable is put back as unset, not as an empty string, so later tests see the
  // environment as it was.
  if (chosen)
    setenv("KELVARIN_CEF_BACKEND", saved.c_str(), 1);
  else
    unsetenv("KELVARIN_CEF_BACKEND");
  TestBackend backend = TestBackend::install();
  backend.fail_initialize();
  EXPECT_EQ(cef_initialize(nullptr, &settings, nullptr, nullptr), 0);
  EXPECT_FALSE(backend.running());
  EXPECT_EQ(cef_cookie_manager_get_global_manager(nullptr), nullptr);
}

}  // namespace
