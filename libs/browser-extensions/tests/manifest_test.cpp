// Manifest reading, translations, ids, icons, rule sets and the installed
// list, on fixture folders made here.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixture.h"
#include "kelvarin/base/hash.h"
#include "kelvarin/extensions/manifest.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;
using testing::put;

// Each test runs on a fresh fixture object and so in its own folder. `dir` is computed from
// `temp`, so `temp` has to stay declared first.
class Manifest : public ::testing::Test {
 protected:
  kelvarin::testing::TempDir temp{"kelvarin-manifest"};
  fs::path dir = temp.path() / "ext";
  // Overwrites the manifest of the previous call and reads it back. A manifest that does not read
  // is recorded as a failure but yields an empty one, so a table of cases runs on to its end.
  ExtensionManifest with(std::string_view json) {
    put(dir / "manifest.json", json);
    auto m = read_manifest(dir);
    EXPECT_TRUE(m.has_value()) << json;
    return m ? *m : ExtensionManifest{};
  }
};

TEST_F(Manifest, ReadingTheFile) {
  // Two byte order marks in front are skipped, and of two equal keys the later one counts.
  put(dir / "manifest.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"name\":\"a\",\"name\":\"b\"}");
  auto m = read_manifest(dir);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(localized_manifest_string(*m, "name"), "b");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and cannot continue it, so the whole
  // file is refused.
  put(dir / "manifest.json", "{\"name\":\"\xC3\x28\"}");
  EXPECT_FALSE(read_manifest(dir).has_value());
  // Well-formed JSON, but 100000 arrays deep: it must be turned down, not followed to the bottom.
  put(dir / "manifest.json", std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_FALSE(read_manifest(dir).has_value());
  // Any valid JSON reads, even when its top level is no object. The third extension of
  // TheInstalledList depends on this.
  put(dir / "manifest.json", "[1,2]");
  EXPECT_TRUE(read_manifest(dir).has_value());
  put(dir / "manifest.json", "{\"name\":");
  EXPECT_FALSE(read_manifest(dir).has_value());
}

TEST_F(Manifest, FilesItNamesAreReadOnlyWhenPlainFiles) {
  // A translation or an icon that is a FIFO, a link or a device is passed
  // over at once; none of them is ever opened for a blocking read.
  fs::create_directories(dir / "_locales" / "de");
  // Nothing ever writes to this pipe, so opening it for a blocking read would hang the test rather
  // than fail it.
  ASSERT_EQ(::mkfifo((dir / "_locales" / "de" / "messages.json").c_str(), 0600), 0);
  // The link's target is a valid translation in a fallback language. Seeing "Linked" as the name
  // would therefore mean that the link was followed.
  put(dir / "_locales" / "en" / "real.json", R"({"name":{"message":"Linked"}})");
  fs::create_symlink(dir / "_locales" / "en" / "real.json", dir / "_locales" / "en" / "messages.json");
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  put(dir / "real.png", "x");
  fs::create_symlink(dir / "real.png", dir / "link.png");
  fs::create_symlink("/dev/zero", dir / "zero.png");
  // The three unusable icons are all nearer to the preferred size of 48 than 16 is, so real.png
  // wins only if each of them is passed over.
  auto m = with(R"({"default_locale":"de","name":"__MSG_name__",
                      "icons":{"48":"pipe.png","47":"link.png","49":"zero.png","16":"real.png"}})");
  EXPECT_EQ(localized_manifest_string(m, "name"), "name");
  EXPECT_EQ(pick_extension_icon(m), dir / "real.png");
}

TEST_F(Manifest, TranslatedTexts) {
  // The look-up goes from the default locale to en and then en_US, ignoring letter case in keys.
  // An entry without "message" counts as absent: "onlyde" falls from de to en, and "enus" falls
  // from en to en_US.
  put(dir / "_locales" / "de" / "messages.json", R"({"APPNAME":{"message":"Hallo"},"onlyde":{"x":1}})");
  put(dir / "_locales" / "en" / "messages.json", R"({"onlyde":{"message":"from en"},"enus":{"nope":1}})");
  put(dir / "_locales" / "en_US" / "messages.json", R"({"EnUs":{"message":"from en_US"}})");
  // From ext/_locales, "../../secret" leads exactly here. The file exists, so getting the bare key
  // back shows that the locale name was refused and not merely that nothing was found.
  put(temp.path() / "secret" / "messages.json", R"({"appName":{"message":"outside"}})");
  // The marker needs "__MSG_" and a closing "__", eight characters together. "__MSG__" has seven
  // and stays plain text, while "__MSG___" has eight and names an empty key, which gives an empty
  // text. A key found nowhere stands for itself.
  struct Case {
    std::string manifest;
    std::string text;
  } cases[] = {
      {R"({"default_locale":"de","name":"__MSG_appName__"})", "Hallo"},
      {R"({"default_locale":"de","name":"__MSG_onlyde__"})", "from en"},
      {R"({"default_locale":"de","name":"__MSG_enus__"})", "from en_US"},
      {R"({"default_locale":"de","name":"__MSG_missing__"})", "missing"},
      {R"({"name":"__MSG_appName__"})", "appName"},
      {R"({"name":"__MSG__"})", "__MSG__"},
      {R"({"name":"__MSG___"})", ""},
      {R"({"name":"plain"})", "plain"},
      {R"({"name":7})", ""},
      {R"({"default_locale":"../../secret","name":"__MSG_appName__"})", "appName"},
      {R"({"default_locale":"/etc","name":"__MSG_appName__"})", "appName"},
  };
  for (const auto& c : cases) EXPECT_EQ(localized_manifest_string(with(c.manifest), "name"), c.text) << c.manifest;
}

TEST_F(Manifest, ChromiumIds) {
  // A key gives the SHA-256 of its decoded bytes; both alphabets and
  // padding or blanks anywhere decode the same.
  const std::string bytes = "\x30\x82\x01\x22\xfb\xff";
  const std::string from_key = extension_id_from_bytes(bytes);
  // "MIIBIvv/" is eight characters of six bits, 48 bits in all, which are the six bytes above. A
  // "*" belongs to neither alphabet, so that key is dropped as an empty one is, and the folder
  // path is hashed instead.
  struct Case {
    std::optional<std::string> key;
    fs::path folder;
    std::string id;
  } cases[] = {
      {"MIIBIvv/", "/x", from_key},
      {"MIIB Ivv_\n==", "/x", from_key},
      {"MIIB*vv/", "/x/y", extension_id_from_bytes("/x/y")},
      {"", "/x/y", extension_id_from_bytes("/x/y")},
      {std::nullopt, "/x/y/", extension_id_from_bytes("/x/y/")},
      {std::nullopt, "/x/Y", extension_id_from_bytes("/x/Y")},
  };
  for (const auto& c : cases) EXPECT_EQ(chromium_extension_id(c.folder, c.key), c.id) << c.folder;
  // The path is hashed as written, without normalising, so a trailing slash or another letter case
  // gives another id.
  EXPECT_NE(chromium_extension_id("/x/y", std::nullopt), chromium_extension_id("/x/y/", std::nullopt));
  // The letters: each digest nibble as "a" + value.
  auto digest = base::sha256(std::string_view("/x/y"));
  // Two letters per byte make 32 letters out of the first 16 of the digest's 32 bytes. The checks
  // take both ends: the high half of byte 0 and the low half of byte 15. Values 0 to 15 become "a"
  // to "p".
  std::string id = chromium_extension_id("/x/y", std::nullopt);
  EXPECT_EQ(id[0], 'a' + (digest[0] >> 4));
  EXPECT_EQ(id[31], 'a' + (digest[15] & 15));
}

TEST_F(Manifest, IconPicks) {
  for (const char* f : {"16.png", "32.png", "48.png", "64.png", "128.png", "up.PNG", "pic.svg", ".png", "a/b.png"})
    put(dir / f, "x");
  // A real image outside the extension's folder, so the cases that reach for it fail because of
  // where it lies and not because it is missing.
  put(temp.path() / "outside.png", "x");
  fs::create_symlink(temp.path() / "outside.png", dir / "link.png");
  // Sizes 32 and 64 are both 16 away from 48, and 32 is taken. An empty "action" still hides
  // "browser_action", but the general icons remain in use. ".png" is a bare name without an
  // extension, and 4294967296 is one more than 32 bits hold, so neither gives an icon.
  struct Case {
    std::string manifest;
    std::optional<std::string> icon;
  } cases[] = {
      {R"({"icons":{"16":"16.png","48":"48.png","128":"128.png"}})", "48.png"},
      {R"({"icons":{"32":"32.png","64":"64.png"}})", "32.png"},
      {R"({"action":{"default_icon":"up.PNG"},"icons":{"16":"16.png","64":"64.png"}})", "up.PNG"},
      {R"({"action":{},"browser_action":{"default_icon":"48.png"},"icons":{"16":"16.png"}})", "16.png"},
      {R"({"browser_action":{"default_icon":{"48":"///48.png"}}})", "48.png"},
      {R"({"icons":{"48":"pic.svg","49":".png","+50":"a/b.png"}})", "a/b.png"},
      {R"({"icons":{"48":"missing.png","x":"48.png","4294967296":"48.png"}})", std::nullopt},
      {R"({"icons":{"48":"../outside.png","49":"a/../../outside.png","50":"link.png"}})", std::nullopt},
      {R"({"icons":"16.png"})", "16.png"},
  };
  for (const auto& c : cases) {
    auto icon = pick_extension_icon(with(c.manifest));
    // The expected path is built under `dir`, so leading slashes such as those of "///48.png" must
    // be gone from the result.
    EXPECT_EQ(icon, c.icon ? std::optional<fs::path>(dir / *c.icon) : std::nullopt) << c.manifest;
  }
}

TEST_F(Manifest, BigRuleSets) {
  // 2000000 + 97152 = 2097152 bytes, exactly 2 MiB, which is not yet big. The single byte of
  // one.json tips the sum over. All are measured by size, as blanks hold no rules.
  put(dir / "a.json", std::string(2'000'000, ' '));
  put(dir / "b.json", std::string(97'152, ' '));
  put(dir / "one.json", "x");
  put(temp.path() / "huge.json", std::string(3'000'000, ' '));
  // The missing file and the bare 7 add nothing and stop nothing. The 3000000 bytes of huge.json
  // would be big alone, but neither a ".." path nor an absolute one may count them.
  struct Case {
    std::string rules;
    bool big;
  } cases[] = {
      {R"([{"path":"a.json"},{"path":"b.json"}])", false},
      {R"([{"path":"a.json"},{"path":"b.json"},{"path":"one.json"},{"path":"gone.json"},7])", true},
      {R"([{"path":"../huge.json"},{"path":")" + (temp.path() / "huge.json").string() + R"("}])", false},
      {"[]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_big_rule_sets(with(R"({"declarative_net_request":{"rule_resources":)" + c.rules + "}}")), c.big)
        << c.rules;
}

TEST_F(Manifest, TheInstalledList) {
  const fs::path root = temp.path() / "extensions";
  const std::string A(32, 'a'), B(32, 'b'), C(32, 'c'), D(32, 'd');
  // "tabs" is listed twice but warned about once, and access to every website absorbs the single
  // site of the content script.
  put(root / A / "manifest.json",
      R"({"manifest_version":3,"name":"Tabby","version":"1.2","key":"MIIBIvv/",
            "action":{"default_popup":"//popup.html"},"options_ui":{"page":"/opts.html"},
            "permissions":["tabs","https://*/*","cookies","tabs"],"content_scripts":[{"matches":["https://a.example/*"]}]})");
  // The host permission names one site only, so the expected warning about every website has to
  // come from the optional pattern.
  put(root / B / "manifest.json",
      R"({"manifest_version":2,"action":{},"browser_action":{"default_popup":"p.html"},"options_page":"o.html",
            "host_permissions":["https://a.example/*"],"optional_host_permissions":["<all_urls>"]})");
  // Valid JSON without an object keeps its place in the list with empty fields, while the
  // unreadable manifest after it drops out. Four entries therefore give three results.
  put(root / C / "manifest.json", R"([1])");
  put(root / D / "manifest.json", "not json");
  put(root / "extensions.json",
      "[[\"" + A + "\",true],[\"" + B + "\",false],[\"" + C + "\",true],[\"" + D + "\",true]]");
  auto list = list_installed_extensions(load_extension_store(root));
  // This one must stop the test, since the lines below index the list up to 2.
  ASSERT_EQ(list.size(), 3u);

  const auto& a = list[0];
  EXPECT_EQ(a.chromium_id, extension_id_from_bytes("\x30\x82\x01\x22\xfb\xff"));
  EXPECT_EQ(a.popup_url, "chrome-extension://" + a.chromium_id + "/popup.html");
  EXPECT_EQ(a.options_url, "chrome-extension://" + a.chromium_id + "/opts.html");
  EXPECT_EQ(a.permission_warnings, (std::vector<std::string>{"Can read and change data on every website",
                                                             "Can see your open tabs", "Can use cookies"}));
  EXPECT_EQ(a.manifest_version, 3u);
  EXPECT_TRUE(a.enabled);

  const auto& b = list[1];
  EXPECT_FALSE(b.popup_url.has_value());  // "action" wins even without a popup
  EXPECT_EQ(b.options_url, "chrome-extension://" + b.chromium_id + "/o.html");
  EXPECT_EQ(b.permission_warnings, std::vector<std::string>{"Can read and change data on every website"});
  EXPECT_FALSE(b.enabled);

  const auto& c = list[2];
  // Without a key the id comes from the full folder path, not from the folder's own 32-letter
  // name.
  EXPECT_EQ(c.chromium_id, extension_id_from_bytes((root / C).native()));
  EXPECT_TRUE(c.name.empty() && c.permission_warnings.empty() && !c.popup_url && !c.icon);
  EXPECT_EQ(c.manifest_version, 0u);

  // The new manifest has no key, so the id changes too and the address is compared with the new
  // one. An empty popup text still counts as a popup and gives the bare root, unlike an "action"
  // that names none.
  put(root / A / "manifest.json", R"({"action":{"default_popup":""},"host_permissions":["https://a.example/*"]})");
  auto again = list_installed_extensions(load_extension_store(root));
  EXPECT_EQ(again[0].popup_url, "chrome-extension://" + again[0].chromium_id + "/");
  EXPECT_EQ(again[0].permission_warnings, std::vector<std::string>{"Can read and change data on some websites"});
}

}  // namespace
}  // namespace kelvarin::extensions
