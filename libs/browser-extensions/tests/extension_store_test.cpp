// "extensions.json", the folders handed to the engine, restarts and removal.

#include <gtest/gtest.h>

#include "fixture.h"
#include "kelvarin/extensions/extension_store.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::extensions {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::slurp;

// Follows the store between extensions.json, its records in memory and the extension folders below
// its root. A test usually writes the file by hand, loads it, changes the records and then looks
// at the disk or loads again. Records edited directly reach the file only through
// save_extension_store, while remove_extension and adopt_extension write it themselves. The three
// ids have the valid form of 32 letters.
const std::string A(32, 'a'), B(32, 'b'), C(32, 'c');

// Only the path of root is set here, the folder is not created. Loading has to cope with a missing
// folder and the first save has to create it.
class Store : public ::testing::Test {
 protected:
  kelvarin::testing::TempDir temp{"kelvarin-ext-store"};
  fs::path root = temp.path() / "extensions";
};

TEST_F(Store, SavedLayout) {
  ExtensionStore store = load_extension_store(root);
  ASSERT_TRUE(save_extension_store(store).has_value());
  EXPECT_EQ(slurp(root / "extensions.json"), "[]");
  // "abc" is no valid extension id, yet it is written as it stands: saving does not check the form
  // of an id. Loading keeps such records too, as the count of 2 at the end shows.
  store.records = {{"abc", true}};
  ASSERT_TRUE(save_extension_store(store).has_value());
  EXPECT_EQ(slurp(root / "extensions.json"), "[\n  {\n    \"id\": \"abc\",\n    \"enabled\": true\n  }\n]");
  store.records = {{A, true}, {"q\"\\", false}};
  ASSERT_TRUE(save_extension_store(store).has_value());
  EXPECT_EQ(slurp(root / "extensions.json"), "[\n  {\n    \"id\": \"" + A +
                                                 "\",\n    \"enabled\": true\n  },\n  {\n    \"id\": \"q\\\"\\\\\",\n"
                                                 "    \"enabled\": false\n  }\n]");
  EXPECT_EQ(load_extension_store(root).records.size(), 2u);
}

// An entry is either an object with "id" and "enabled" or a pair of id and flag, and unknown
// members such as "note" are ignored. A byte order mark, a missing or repeated member, a number in
// place of the flag, or text after the list makes the whole file unreadable.
TEST_F(Store, ReadingRules) {
  struct Case {
    std::string text;
    std::size_t records;
  } cases[] = {
      {"[{\"id\":\"" + A + "\",\"enabled\":true,\"note\":{\"x\":1}}]", 1},
      {"\t[\r\n [\"" + A + "\", false] ,{\"enabled\":false,\"id\":\"" + B + "\"}]\n", 2},
      {"\xEF\xBB\xBF[]", 0},
      {"[{\"id\":\"" + A + "\"}]", 0},
      {"[{\"id\":\"" + A + "\",\"enabled\":true,\"id\":\"" + B + "\"}]", 0},
      {"[{\"id\":\"" + A + "\",\"enabled\":1}]", 0},
      {"[[\"" + A + "\"]]", 0},
      {"{\"records\":[]}", 0},
      {"[] x", 0},
  };
  for (const auto& c : cases) {
    put(root / "extensions.json", c.text);
    auto store = load_extension_store(root);
    EXPECT_EQ(store.records.size(), c.records) << c.text;
    // Every case without records here is a rejected text, so the count also gives the expected
    // flag.
    EXPECT_EQ(store.keep_unreadable_file, c.records == 0) << c.text;
  }
}

TEST_F(Store, AMalformedFileIsKeptAsideNotWipedByTheNextSave) {
  const std::string broken = "[{\"id\":\"" + A + "\",\"enabled\":tru]";
  put(root / "extensions.json", broken);
  auto store = load_extension_store(root);
  EXPECT_TRUE(store.records.empty());
  store.records.push_back({B, true});
  // This save first moves the unreadable file to extensions.json.bad and then writes the new list.
  // Without that step the broken text would be lost.
  ASSERT_TRUE(save_extension_store(store).has_value());
  EXPECT_EQ(slurp(root / "extensions.json.bad"), broken);
  EXPECT_EQ(load_extension_store(root).records.size(), 1u);
  // Only the file that was loaded is kept aside; later saves just save.
  ASSERT_TRUE(save_extension_store(store).has_value());
  EXPECT_EQ(slurp(root / "extensions.json.bad"), broken);
}

TEST_F(Store, AFailedSaveIsReportedAndKeepsTheOldFile) {
  auto store = load_extension_store(root);
  store.records = {{A, true}};
  ASSERT_TRUE(save_extension_store(store).has_value());
  const std::string old = slurp(root / "extensions.json");
  // A folder that is not empty takes the name of the temporary file, so the save fails before it
  // touches extensions.json.
  fs::create_directories(root / "extensions.tmp" / "blocker");
  store.records.clear();
  auto saved = save_extension_store(store);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with("Could not write extensions.tmp: "));
  // The file still lists A although the records in memory are already empty: after a failed save
  // the two differ.
  EXPECT_EQ(slurp(root / "extensions.json"), old);
}

TEST_F(Store, FoldersToLoadNeedAManifestFileAndAnExtensionId) {
  put(root / A / "manifest.json", "{}");
  fs::create_directories(root / B / "manifest.json");  // a folder, not a file
  fs::create_directories(root / C);                    // no manifest
  put(temp.path() / "outside" / "manifest.json", "{}");
  put(root / "extensions.json", "[[\"" + A + "\",true],[\"" + B + "\",true],[\"" + C +
                                    "\",true],[\"../outside\",true],[\"" + A + "\",false],[\"" + A + "\",true]]");
  auto store = load_extension_store(root);
  // A has three records, two of them enabled, and its folder is returned once for each of those
  // two. Duplicates are not merged. "../outside" does have a manifest file but is dropped because
  // of its id.
  EXPECT_EQ(enabled_extension_folders(store), (std::vector<fs::path>{root / A, root / A}));
}

TEST_F(Store, RestartIsNeededOnlyWhenTheEnabledSetChanged) {
  put(root / "extensions.json", "[[\"" + A + "\",true],[\"" + A + "\",true],[\"" + B + "\",false]]");
  auto store = load_extension_store(root);
  // The set is taken at load time and stays fixed. Later checks compare it with the ids enabled
  // now, so switching A off and on again needs no restart.
  EXPECT_EQ(store.started_enabled, std::set<std::string>{A});
  EXPECT_FALSE(extensions_need_restart(store));
  store.records[0].enabled = false;
  EXPECT_FALSE(extensions_need_restart(store));  // the duplicate keeps A on
  store.records[1].enabled = false;
  EXPECT_TRUE(extensions_need_restart(store));
  store.records[1].enabled = true;
  EXPECT_FALSE(extensions_need_restart(store));
  store.records[2].enabled = true;
  EXPECT_TRUE(extensions_need_restart(store));
}

TEST_F(Store, RemovalDeletesOnlyTheStoresOwnFolder) {
  put(root / A / "manifest.json", "{}");
  put(temp.path() / "victim" / "keep.txt", "keep");
  // One letter too short and one too long, to go with the id of 32 'q', which has the right length
  // but a letter outside a to p.
  const std::string a31 = A.substr(1), a33 = A + "a";
  put(root / a31 / "manifest.json", "{}");
  put(root / "extensions.json", "[[\"" + A + "\",true],[\"" + B + "\",true],[\"" + A +
                                    "\",false],[\"../victim\",true],[\"" + a31 + "\",true],[\"" + a33 + "\",true]]");
  auto store = load_extension_store(root);
  // Removing an id of the wrong form reports success but changes nothing: all 6 records and the
  // folders stay, even where a record with exactly that id exists.
  for (const std::string& id : {std::string("../victim"), a31, a33, std::string(32, 'q')})
    EXPECT_TRUE(remove_extension(store, id).has_value());
  EXPECT_EQ(store.records.size(), 6u);
  EXPECT_TRUE(fs::exists(temp.path() / "victim" / "keep.txt"));
  EXPECT_TRUE(fs::exists(root / a31));

  ASSERT_TRUE(remove_extension(store, A).has_value());
  EXPECT_FALSE(fs::exists(root / A));
  // Both records of A go, the enabled and the disabled one, which leaves 4 of 6 with B now first.
  ASSERT_EQ(store.records.size(), 4u);
  EXPECT_EQ(store.records[0].id, B);
  EXPECT_EQ(load_extension_store(root).records.size(), 4u);
}

// Only the first of two records for A is switched on and the duplicate stays off. B has no record
// and is appended, which makes 3. Neither id has a folder below root, and adopting does not ask
// for one.
TEST_F(Store, AdoptingSwitchesOnTheFirstRecordOrAppends) {
  auto store = load_extension_store(root);
  store.records = {{A, false}, {A, false}};
  ASSERT_TRUE(adopt_extension(store, A).has_value());
  ASSERT_TRUE(adopt_extension(store, B).has_value());
  ASSERT_EQ(store.records.size(), 3u);
  EXPECT_TRUE(store.records[0].enabled);
  EXPECT_FALSE(store.records[1].enabled);
  EXPECT_EQ(load_extension_store(root).records.size(), 3u);
}

}  // namespace
}  // namespace kelvarin::extensions
