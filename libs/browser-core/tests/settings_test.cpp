/*
 * Checks the settings record on its way from defaults to JSON text, back from text, and into the
 * database. Written text is compact, in a fixed field order, and must read back as an equal
 * record; the reader is strict about names, types and ranges but fills absent fields with
 * defaults. The storing tests use a database file to see the size limit and whether a write really
 * happened, and an in-memory one to see that nothing is kept.
 */
#include "kelvarin/core/settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "kelvarin/core/profile_database.h"
#include "support/core_test_support.h"

namespace kelvarin::core {
namespace {

using testing::RawDb;
using testing::TempDir;

TEST(SettingsDefaults, NewRecordHasTheDocumentedValues) {
  const Settings s = default_settings();
  EXPECT_EQ(s.privacy, (privacy::PrivacyPolicy{true, false, true, true, true, true, true}));
  EXPECT_EQ(s.privacy_defaults_version, 1);
  EXPECT_EQ(s.filter_defaults_version, 2);
  EXPECT_EQ(s.sidebar_defaults_version, 1);
  EXPECT_EQ(s.history_days, 90u);
  EXPECT_EQ(s.homepage, "kelvarin://home");
  EXPECT_EQ(s.home_dim, 1.0f);
  ASSERT_EQ(s.filter_lists.size(), 5u);
  EXPECT_EQ(s.filter_lists[4].name, "AdGuard Annoyances");
  EXPECT_TRUE(s.filter_lists[4].builtin);
  EXPECT_FALSE(s.filter_lists[2].enabled);
  ASSERT_EQ(s.shortcuts.size(), 5u);
  for (const auto& [name, address] : s.shortcuts) {
    EXPECT_TRUE(address.starts_with("https://")) << name;
    EXPECT_EQ(address.find('/', 8), std::string::npos) << "no path or trailing slash: " << address;
  }
}

TEST(SettingsWriting, CompactTextInDeclarationOrder) {
  const std::string text = *settings_to_json(default_settings());
  EXPECT_TRUE(text.starts_with(
      "{\"privacy\":{\"tracker_blocking\":true,\"block_third_party\":false,\"https_only\":true,"
      "\"strip_tracking_parameters\":true,\"send_gpc\":true,\"block_third_party_cookies\":true,"
      "\"ad_filters\":true},\"privacy_defaults_version\":1,\"filter_defaults_version\":2,\"dark_mode\":false,"))
      << text;
  EXPECT_TRUE(text.ends_with(",\"onboarding_done\":false,\"better_video_controls\":true}")) << text;
  // A whole number keeps its ".0" in the text.
  EXPECT_NE(text.find("\"home_dim\":1.0,"), std::string::npos);
  EXPECT_NE(text.find("\"filter_lists\":[{\"name\":\"AdGuard Base filter\",\"url\":\"https://"), std::string::npos);
  // Blanks stand only inside strings.
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else {
      in_string = c == '"';
      EXPECT_TRUE(c != ' ' && c != '\t' && c != '\n' && c != '\r');
    }
  }
}

TEST(SettingsWriting, EscapesAndOrderedMaps) {
  Settings s = default_settings();
  s.language = std::string("a\"b\\c/d\x01\x1f\b\t\n\f\r\xc3\xa9");
  // Must be written with the shortest digits that identify the float. Widened to a double first,
  // it would appear as 0.550000011920929.
  s.home_dim = 0.55f;
  // Sites and permissions are added out of order on purpose; the text below has both sorted by
  // key.
  s.site_permissions["https://b.test"]["microphone"] = false;
  s.site_permissions["https://b.test"]["camera"] = true;
  s.site_permissions["https://a.test:8443"]["location"] = true;
  const std::string text = *settings_to_json(s);
  // The expected text is split because a raw string cannot spell the bytes of the accented letter.
  // Those bytes stay as they are, and the slash is not escaped either.
  EXPECT_NE(text.find(R"("language":"a\"b\\c/d\u0001\u001f\b\t\n\f\r)"
                      "\xc3\xa9\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"home_dim\":0.55,"), std::string::npos);
  EXPECT_NE(
      text.find(
          R"("site_permissions":{"https://a.test:8443":{"location":true},"https://b.test":{"camera":true,"microphone":false}})"),
      std::string::npos);
}

TEST(SettingsWriting, TextThatIsNotUtf8CannotBeWritten) {
  Settings s = default_settings();
  // Neither byte can occur in UTF-8, so the whole record is refused instead of written with a
  // replacement character.
  s.homepage = "\xff\xfe";
  EXPECT_FALSE(settings_to_json(s));
}

TEST(SettingsReading, RoundTripOfAChangedRecord) {
  Settings s = default_settings();
  s.dark_mode = true;
  s.history_days = 4294967295u;
  s.language = "hi";
  s.blocked_permissions = {"camera", "clipboard"};
  s.filter_lists.push_back(FilterList{"Mine", "https://lists.test/x.txt", true, false});
  s.site_permissions["https://a.test"]["notifications"] = true;
  // The index operator alone creates the entry. A site with no permissions must survive the round
  // trip as well.
  s.site_permissions["https://empty.test"];
  s.shortcuts = {{"Ünïcode", "https://ex.test"}};
  s.home_dim = 0.1f;
  s.shield_adult_keywords = {"one", "two words"};
  s.privacy_defaults_version = 255;
  auto back = parse_settings(*settings_to_json(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(SettingsReading, EveryFiniteHomeDimReadsBackAsTheSameFloat) {
  // A fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  Settings s = default_settings();
  int checked = 0;
  while (checked < 20000) {
    const std::uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    // JSON has no form for infinities and NaN. They are skipped without being counted, so 20000
    // finite values are really tested.
    if (!std::isfinite(f)) continue;
    s.home_dim = f;
    auto back = parse_settings(*settings_to_json(s));
    ASSERT_TRUE(back) << f;
    // Compares the bits because == would treat -0.0 and 0.0 as equal.
    ASSERT_EQ(std::memcmp(&back->home_dim, &f, sizeof f), 0) << *settings_to_json(s);
    ++checked;
  }
  // Too small for a float is accepted and becomes 0, unlike too large, which is refused.
  auto tiny = parse_settings(R"({"home_dim":1e-60})");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->home_dim, 0.0f);
}

TEST(SettingsReading, EmptyObjectGivesDefaultsWithOldRevisions) {
  auto s = parse_settings("  {}\r\n\t ");
  ASSERT_TRUE(s);
  Settings expected = default_settings();
  // An absent revision means an old record, so 0 lets the upgrades run at the next opening. The
  // filter revision is not reset this way and keeps its default of 2.
  expected.privacy_defaults_version = 0;
  expected.sidebar_defaults_version = 0;
  EXPECT_EQ(*s, expected);
}

TEST(SettingsReading, AcceptedFieldValues) {
  struct Case {
    const char* text;
    bool (*check)(const Settings&);
  };
  // Names are compared after decoding, so an escaped letter in a key makes no difference. Texts
  // with a limited set of useful values, such as the search engine, are kept as they stand;
  // reading does not check them against a list.
  const Case cases[] = {
      {R"({"home_dim":1})", [](const Settings& s) { return s.home_dim == 1.0f; }},
      {R"({"home_dim":-2.5e-1})", [](const Settings& s) { return s.home_dim == -0.25f; }},
      // Read through a double first, this shortest float text would come back as its neighbour.
      {R"({"home_dim":7.038531e-26})", [](const Settings& s) { return s.home_dim == 7.038531e-26f; }},
      {R"({"privacy_defaults_version":255})", [](const Settings& s) { return s.privacy_defaults_version == 255; }},
      {R"({"history_days":4294967295})", [](const Settings& s) { return s.history_days == 4294967295u; }},
      {R"({"d\u0061rk_mode":true})", [](const Settings& s) { return s.dark_mode; }},
      {R"({"privacy":{}})", [](const Settings& s) { return s.privacy == privacy::PrivacyPolicy{}; }},
      {R"({"privacy":[false,true]})",
       [](const Settings& s) {
         // The two entries fill the first two fields, and https_only shows that the rest keep
         // their defaults.
         return !s.privacy.tracker_blocking && s.privacy.block_third_party && s.privacy.https_only;
       }},
      {R"({"filter_lists":[{"name":"n","extra":[1,{"x":null}],"url":"u","enabled":true,"builtin":false}]})",
       [](const Settings& s) {
         // Unknown keys are skipped inside a filter list, whereas at the top level and in
         // `privacy` they are refused.
         return s.filter_lists == std::vector<FilterList>{{"n", "u", true, false}};
       }},
      {R"({"filter_lists":[["n","u",false,true]]})",
       [](const Settings& s) {
         return s.filter_lists == std::vector<FilterList>{{"n", "u", false, true}};
       }},
      {R"({"site_permissions":{"z":{"camera":true,"camera":false},"a":{},"z":{"location":true}}})",
       [](const Settings& s) {
         // In these maps a repeated key is allowed and the last one wins as a whole: the second
         // "z" replaces the first, so no camera entry remains.
         return s.site_permissions == SitePermissions{{"a", {}}, {"z", {{"location", true}}}};
       }},
      {R"({"shortcuts":[["a","b"]],"blocked_permissions":[]})",
       [](const Settings& s) { return s.shortcuts.size() == 1 && s.blocked_permissions.empty(); }},
      {R"({"search_engine":"no-such-engine","proxy_mode":"weird"})",
       [](const Settings& s) { return s.search_engine == "no-such-engine" && s.proxy_mode == "weird"; }},
  };
  for (const Case& c : cases) {
    auto s = parse_settings(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().message;
    EXPECT_TRUE(c.check(*s)) << c.text;
  }
}

TEST(SettingsReading, RefusedTexts) {
  // Repeated fields are refused even with equal values or when one name is spelled with an escape.
  // Integers must be written as plain digits: 90.0, 9e0 and -0 fail although their values would
  // fit. 1e39 is finite as a double but above the float range, and 1e400 exceeds both. A byte
  // order mark before the object is refused too.
  const char* cases[] = {
      "",
      "   ",
      "null",
      "42",
      "\"{}\"",
      "\xef\xbb\xbf{}",
      "{} x",
      "{}{}",
      "{\"dark_mode\":true,}",
      R"({"no_such_field":true})",
      R"({"Dark_mode":true})",
      R"({"dark_mode":true,"dark_mode":true})",
      R"({"d\u0061rk_mode":true,"dark_mode":false})",
      R"({"history_days":90.0})",
      R"({"history_days":-1})",
      R"({"history_days":"90"})",
      R"({"history_days":4294967296})",
      R"({"history_days":9e0})",
      R"({"download_pieces":-0})",
      R"({"privacy_defaults_version":256})",
      R"({"dark_mode":null})",
      R"({"language":null})",
      R"({"dark_mode":1})",
      R"({"home_dim":"1"})",
      R"({"home_dim":1e39})",
      R"({"home_dim":-1e39})",
      R"({"home_dim":1e400})",
      R"({"shortcuts":[["only one"]]})",
      R"({"shortcuts":[["a","b","c"]]})",
      R"({"shortcuts":[["a",1]]})",
      R"({"blocked_permissions":["camera",null]})",
      R"({"privacy":{"extra":true}})",
      R"({"privacy":{"send_gpc":true,"send_gpc":true}})",
      R"({"privacy":{"send_gpc":1}})",
      R"({"privacy":[true,true,true,true,true,true,true,true]})",
      R"({"filter_lists":[{"name":"n","url":"u","enabled":true}]})",
      R"({"filter_lists":[{"name":"n","url":"u","enabled":true,"builtin":false,"name":"m"}]})",
      R"({"filter_lists":[["n","u",true]]})",
      R"({"filter_lists":[{"name":1,"url":"u","enabled":true,"builtin":false}]})",
      R"({"site_permissions":{"a":{"camera":"yes"}}})",
      R"({"site_permissions":{"a":[]}})",
      R"({"site_permissions":[]})",
      "{\"language\":\"\xff\"}",
      R"({"language":"\ud800"})",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_settings(text)) << text;
}

TEST(SettingsReading, ArrayForm) {
  const Settings d = default_settings();
  // Needs the ordered type: the plain one sorts its keys, and the values would then land in the
  // wrong positions of the array.
  const auto object = nlohmann::ordered_json::parse(*settings_to_json(d));
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const auto& [key, value] : object.items()) values.push_back(value);
  // The positions used below depend on this count. A new field in the record changes it, and index
  // 42 is then no longer the last one.
  ASSERT_EQ(values.size(), 43u);

  auto all = parse_settings(values.dump());
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(*all, d);

  nlohmann::ordered_json shorter = values;
  // Dropping the last entry shows that a short array is accepted and that the missing tail takes
  // its default.
  shorter.erase(42);
  shorter[3] = true;  // dark_mode
  auto short_one = parse_settings(shorter.dump());
  ASSERT_TRUE(short_one);
  EXPECT_TRUE(short_one->dark_mode);
  EXPECT_TRUE(short_one->better_video_controls);

  auto empty = parse_settings("[]");
  ASSERT_TRUE(empty);
  // An empty array marks an old record just as an empty object does.
  EXPECT_EQ(empty->privacy_defaults_version, 0);

  nlohmann::ordered_json longer = values;
  // One value more than there are fields; surplus entries are refused, not ignored.
  longer.push_back(true);
  EXPECT_FALSE(parse_settings(longer.dump()));
  EXPECT_FALSE(parse_settings("[null]"));
  EXPECT_FALSE(
      parse_settings("[{},1,2,false,true,90,\"en\",false,1,true,true,\"kelvarin\",\"h\",true,true,true,\"\",-1]"));
}

// Uses a file on disk because the tests look at it through a second connection and at the size of
// its write-ahead log.
class StoredSettings : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir.path() / "browser.sqlite";
};

TEST_F(StoredSettings, SizeLimitIsExactlyOneMebibyte) {
  auto db = open_database(file);
  ASSERT_TRUE(db);
  Settings s = default_settings();
  const std::size_t base_size = settings_to_json(s)->size();
  // Pad one text so the whole record is exactly the limit.
  s.download_dir.assign(kMaxRecordBytes - base_size, 'd');
  ASSERT_EQ(settings_to_json(s)->size(), kMaxRecordBytes);
  ASSERT_TRUE(store_settings(*db, s));

  Settings bigger = s;
  // One byte past the limit is enough for the refusal.
  bigger.download_dir.push_back('d');
  auto refused = store_settings(*db, bigger);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::AddressRefused);
  EXPECT_EQ(store_error_message(refused.error()), "Invalid or restricted address.");
  EXPECT_EQ(**kv_get(*db, "settings"), *settings_to_json(s)) << "the stored row keeps its old text";
}

TEST_F(StoredSettings, UnchangedRecordWritesNothing) {
  auto db = open_database(file);
  ASSERT_TRUE(db);
  ASSERT_TRUE(store_settings(*db, default_settings()));
  // A second connection is needed because SQLite's data_version changes only for commits made by
  // another connection, not for one's own.
  RawDb raw(file);
  const auto changes_before = raw.integer("PRAGMA data_version");
  // A commit in this mode appends to the log, so an equal size is a second sign that nothing was
  // written.
  const auto size_before = std::filesystem::file_size(dir.path() / "browser.sqlite-wal");
  ASSERT_TRUE(store_settings(*db, default_settings()));
  EXPECT_EQ(raw.integer("PRAGMA data_version"), changes_before);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "browser.sqlite-wal"), size_before);

  Settings changed = default_settings();
  changed.dark_mode = true;
  ASSERT_TRUE(store_settings(*db, changed));
  // Shows that the counter does react to a real write; without this the equality above would prove
  // little.
  EXPECT_NE(raw.integer("PRAGMA data_version"), changes_before);
}

TEST(StoredSettingsPrivate, InMemoryDatabaseStoresNothing) {
  auto db = open_database(std::nullopt);
  ASSERT_TRUE(db);
  Settings s = default_settings();
  // At twice the limit this record would be refused by a database on disk.
  s.download_dir.assign(kMaxRecordBytes * 2, 'x');  // not even the size check applies
  EXPECT_TRUE(store_settings(*db, s));
  // Success here means the call was skipped, not that a row was stored.
  EXPECT_FALSE(kv_get(*db, "settings")->has_value());
}

}  // namespace
}  // namespace kelvarin::core
