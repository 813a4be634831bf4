// The scan of other browsers' profiles and the import of what it finds.

#include <gtest/gtest.h>

#include "fixture.h"
#include "kelvarin/extensions/add_unpacked.h"
#include "kelvarin/extensions/browser_import.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::slurp;

// Covers the way from environment values to an imported extension: browser_rows names the
// candidate browsers, scan_other_browsers walks their profiles for extensions, and
// import_found_extension or prepare_import brings one find into the store. The Scan fixture lays
// out fake profiles on disk below a temporary home, so each install has to come before the scan
// that should see it. Results are checked by index, which works because the scan returns its finds
// sorted by name.
std::string id_of(char c) { return std::string(32, c); }

TEST(BrowserRows, FromTheEnvironment) {
  // With both values given the first one decides: the rows lie below C:/L and /home/u adds none.
  // The home folder counts only when the first value is absent, as in the next call.
  auto win = browser_rows("C:/L", "/home/u");
  ASSERT_EQ(win.size(), 5u);
  EXPECT_EQ(win[1].browser, "Edge");
  EXPECT_EQ(win[4].user_data, fs::path("C:/L/Vivaldi/User Data"));
  auto home = browser_rows(std::nullopt, "/home/u");
  std::vector<std::string> names;
  for (const auto& r : home) names.push_back(r.browser + " " + r.user_data.string());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Chrome /home/u/.config/google-chrome", "Chromium /home/u/.config/chromium",
                       "Brave /home/u/.config/BraveSoftware/Brave-Browser", "Edge /home/u/.config/microsoft-edge"}));
  EXPECT_TRUE(browser_rows(std::nullopt, std::nullopt).empty());
}

// A dot and an underscore both separate numbers, and a part that gives no number counts as 0. So
// "+4..5" becomes 4, 0, 5, with the empty middle part kept as 0. 4294967296 is one more than 32
// bits hold and also falls to 0, while 4294967295 still fits. An empty name gives a single 0, not
// an empty list.
TEST(BrowserRows, VersionNumbers) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> numbers;
  } cases[] = {
      {"1.2.3_0", {1, 2, 3, 0}},     {"2.x", {2, 0}}, {"+4..5", {4, 0, 5}}, {"4294967296.1", {0, 1}},
      {"4294967295", {4294967295u}}, {"", {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_numbers(c.name), c.numbers) << c.name;
}

// The members are initialised in the order they are declared, and each path is built from the one
// before, so temp has to stay first. The rows come from the home folder alone, which puts Chrome
// before Chromium.
class Scan : public ::testing::Test {
 protected:
  kelvarin::testing::TempDir temp{"kelvarin-scan"};
  fs::path home = temp.path() / "home";
  fs::path chrome = home / ".config/google-chrome";
  fs::path chromium = home / ".config/chromium";
  std::vector<BrowserRow> rows = browser_rows(std::nullopt, home.string());

  void install(const fs::path& user_data, const std::string& profile, const std::string& id, const std::string& version,
               const std::string& manifest) {
    put(user_data / profile / "Extensions" / id / version / "manifest.json", manifest);
  }
  // The name is pasted into the JSON without escaping, so it must not contain a quote or a
  // backslash.
  static std::string mv3(const std::string& name) { return R"({"manifest_version":3,"name":")" + name + R"("})"; }
};

TEST_F(Scan, FindsEachIdOnceFromTheFirstBrowserAndProfile) {
  install(chrome, "Default", id_of('a'), "1.0_0", mv3("beta"));
  install(chromium, "Default", id_of('a'), "9.0_0", mv3("beta from chromium"));
  // "Profile " with nothing after the space still counts as a profile, while "System Profile" and
  // "Guest Profile" below are skipped.
  install(chromium, "Profile ", id_of('b'), "1", mv3("Alpha"));
  install(chromium, "Profile 2", id_of('c'), "1", mv3("ALPHA 2"));
  install(chromium, "System Profile", id_of('d'), "1", mv3("system"));
  install(chromium, "Guest Profile", id_of('e'), "1", mv3("guest"));
  // Both ids have the right length of 32, but 'q' lies outside the letters a to p and 'A' is upper
  // case, so neither folder is taken for an extension.
  install(chrome, "Default", std::string(31, 'a') + "q", "1", mv3("q"));
  install(chrome, "Default", std::string(31, 'a') + "A", "1", mv3("upper"));
  install(chrome, "Default", id_of('f'), "1", R"({"manifest_version":3,"name":"theme","theme":{}})");
  install(chrome, "Default", id_of('g'), "1", R"({"manifest_version":2,"name":"old"})");
  fs::create_directories(chrome / "Default" / "Extensions" / id_of('h') / "1.0");  // no manifest
  install(chrome, "Default", id_of('i'), "1", "not json");
  // An unreadable first find does not hide a good one further on.
  install(chrome, "Default", id_of('j'), "1", "not json");
  install(chromium, "Default", id_of('j'), "1", mv3("gamma"));

  // The set holds the ids that are already installed. Such a find stays in the list and is only
  // marked, as found[4] shows.
  auto found = scan_other_browsers({id_of('g')}, rows);
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(f.name + "@" + f.browser);
  // Sorting ignores case: "Alpha" is a prefix of "ALPHA 2" and comes first, whereas plain byte
  // order would put "ALPHA 2" ahead because 'L' is less than 'l'.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha@Chromium", "ALPHA 2@Chromium", "beta@Chrome", "gamma@Chromium",
                                             "old@Chrome"}));
  EXPECT_TRUE(found[4].installed);
  EXPECT_FALSE(found[4].manifest_v3);
  // The earlier browser wins over the higher version: Chromium holds 9.0_0 of the same id, yet
  // Chrome's 1.0_0 is the one reported.
  EXPECT_EQ(found[2].folder, chrome / "Default" / "Extensions" / id_of('a') / "1.0_0");
}

// Versions compare number by number, not as text, so 1.10.0_0 beats 1.9.0_0. When one list is the
// start of the other the longer wins: 2.0.0 over 2.0.
TEST_F(Scan, TheNewestVersionFolderWins) {
  struct Case {
    std::vector<std::string> versions;
    std::string newest;
  } cases[] = {
      {{"1.9.0_0", "1.10.0_0"}, "1.10.0_0"},
      {{"2.0.0", "2.0"}, "2.0.0"},
      {{"3.0_0", "2.9_9"}, "3.0_0"},
  };
  char letter = 'a';
  for (const auto& c : cases) {
    // The id also serves as the name, so the scan's sorting by name returns the finds in the order
    // of the cases and the index below can be shared.
    const std::string id = id_of(letter++);
    for (const auto& v : c.versions) install(chrome, "Default", id, v, mv3(id));
    // A newer folder without a manifest file is no candidate.
    fs::create_directories(chrome / "Default" / "Extensions" / id / "99.0" / "manifest.json");
  }
  auto found = scan_other_browsers({}, rows);
  ASSERT_EQ(found.size(), std::size(cases));
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].folder.filename(), cases[i].newest);
}

TEST_F(Scan, ImportCopiesSwitchesOnAndRefusesOldOrBadOnes) {
  install(chrome, "Default", id_of('a'), "1.0", mv3("Good"));
  put(chrome / "Default" / "Extensions" / id_of('a') / "1.0" / "js" / "x.js", "x");
  install(chrome, "Default", id_of('b'), "1.0", R"({"manifest_version":2,"name":"Old"})");
  auto found = scan_other_browsers({}, rows);
  ASSERT_EQ(found.size(), 2u);

  auto store = load_extension_store(temp.path() / "extensions");
  // The id is already on record but switched off. The import has to switch that record on and not
  // append a second one, hence the count of 1 below.
  store.records = {{id_of('a'), false}};
  auto imported = import_found_extension(store, found[0]);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(slurp(store.root / id_of('a') / "js" / "x.js"), "x");
  ASSERT_EQ(store.records.size(), 1u);
  EXPECT_TRUE(store.records[0].enabled);

  // The scan lists a Manifest V2 extension, and the refusal comes only here, with the extension's
  // name in the message.
  auto old = import_found_extension(store, found[1]);
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error(), "Old uses Manifest V2, which Chromium 154 no longer runs.");

  // The id is the only thing that differs from the find accepted above.
  FoundExtension forged = found[0];
  forged.id = "../../victim";
  put(temp.path() / "victim" / "keep", "keep");
  EXPECT_FALSE(import_found_extension(store, forged).has_value());
  EXPECT_EQ(slurp(temp.path() / "victim" / "keep"), "keep");
  EXPECT_EQ(store.records.size(), 1u);
}

TEST_F(Scan, AnImportUnderAnInstalledExtensionsIdIsRefused) {
  // A keyed extension loaded from a folder, and another browser's copy of
  // a different extension with the same key: Chromium would run only one
  // of them, under the first one's id.
  const std::string key = "MIIBIvv/";
  auto store = load_extension_store(temp.path() / "extensions");
  put(temp.path() / "first" / "manifest.json", R"({"manifest_version":3,"name":"First","key":"MIIBIvv/"})");
  const std::string first = add_unpacked_extension(store, temp.path() / "first").value();
  // The folder ids c and d differ from each other and from the id in first, so the clash shows
  // only through the key in the manifests.
  install(chrome, "Default", id_of('c'), "1.0", R"({"manifest_version":3,"name":"Keyed Import","key":"MIIBIvv/"})");
  install(chrome, "Default", id_of('d'), "1.0", R"({"manifest_version":3,"name":"Keyed Too","key":"MIIBIvv/"})");
  auto found = scan_other_browsers({}, rows);
  ASSERT_EQ(found.size(), 2u);

  auto refused = import_found_extension(store, found[0]);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Keyed Import has the same id as the installed First, which came from another folder. Remove that one "
            "first to import this one.");
  EXPECT_EQ(store.records.size(), 1u);
  // A refused import leaves neither a record nor a copied folder behind.
  EXPECT_FALSE(fs::exists(store.root / id_of('c')));

  // Without the first one, the first import takes the id and the second
  // one of the same batch is refused against it.
  ASSERT_TRUE(remove_extension(store, first).has_value());
  std::set<std::string> batch;
  // prepare_import gets the store's root and the batch, not the records, so an id prepared earlier
  // in the same batch is known only through the set. The test adds c itself before the second
  // call.
  ASSERT_TRUE(prepare_import(store.root, batch, found[0]).has_value());
  batch.insert(id_of('c'));
  auto second = prepare_import(store.root, batch, found[1]);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(),
            "Keyed Too has the same id as the installed Keyed Import, which came from another folder. Remove that "
            "one first to import this one.");
}

}  // namespace
}  // namespace kelvarin::extensions
