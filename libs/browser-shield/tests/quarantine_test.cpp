/*
 * Exercises a quarantine store through real files in a temporary folder: a flagged download
 * becomes a masked copy plus a JSON record, both named after one id, and is later restored or
 * deleted by that id. The fixture's take() plants a download and quarantines it, so tests start
 * from the returned entry. Several then damage the stored pair by hand, dropping one half or
 * rewriting the record, to see which error comes back and what stays on disk. Others cover the
 * record format itself and how a listing filters and sorts.
 */
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false alarm on string + literal (its bug 105329)

#include "kelvarin/shield/quarantine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "kelvarin/testing/temp_dir.h"
#include "support/fixtures.h"

namespace kelvarin::shield {
namespace {

using namespace kelvarin::shield::testing;
namespace fs = std::filesystem;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The warning goes in before the danger, and the entry's reasons must keep that order. Size and
// digest are fixed by the verdict, so they do not describe the bytes a test plants.
FileVerdict danger_verdict(std::string sha256 = kDigest) {
  FileVerdict v;
  v.sha256 = std::move(sha256);
  v.size = 3;
  add_warning(v, "Odd \"name\".");
  add_danger(v, "Bad.");
  return v;
}

struct QuarantineFixture : ::testing::Test {
  kelvarin::testing::TempDir dir{"kelvarin-shield"};
  fs::path folder = dir.path() / "profile" / "quarantine";
  fs::path downloads = dir.path() / "Downloads";

  void SetUp() override { fs::create_directories(downloads); }

  fs::path flagged(std::string_view name, std::string_view bytes) {
    const fs::path path = downloads / std::string(name);
    write_file(path, bytes);
    return path;
  }
  QuarantineEntry take(std::string_view name, std::string_view bytes, const FileVerdict& verdict = danger_verdict(),
                       std::string_view source = "https://example.test/a") {
    auto entry = quarantine_file(folder, flagged(name, bytes), verdict, source);
    // A failure here marks the test failed but lets it go on with an empty entry. The message is
    // evaluated only on failure, which matters because error() may not be called on a result that
    // holds a value.
    EXPECT_TRUE(entry.has_value()) << entry.error();
    return entry.value_or(QuarantineEntry{});
  }
};

TEST_F(QuarantineFixture, RoundTripIsByteExactAndTheStoredCopyIsMasked) {
  const std::string bytes = random_bytes(0x40000 * 2 + 17, 4) + std::string(1000, '\0');
  const QuarantineEntry entry = take("setup.exe", bytes);

  EXPECT_FALSE(fs::exists(downloads / "setup.exe"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{entry.id + ".json", entry.id + ".qtn"}));
  EXPECT_EQ(fs::status(folder / (entry.id + ".qtn")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string stored = read_whole(folder / (entry.id + ".qtn"));
  ASSERT_EQ(stored.size(), bytes.size());
  // Every position must differ, so a mask that leaves even one byte unchanged fails. Unrelated
  // random bytes would agree about once in 256, some 2050 times over these 525305 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_NE(stored[i], bytes[i]) << "byte " << i;

  EXPECT_EQ(entry.name, "setup.exe");
  EXPECT_EQ(entry.original_path, (downloads / "setup.exe").string());
  EXPECT_EQ(entry.reasons, (std::vector<std::string>{"Odd \"name\".", "Bad."}));
  EXPECT_EQ(entry.id.substr(entry.id.find('-')), "-0123456789ab");
  EXPECT_EQ(list_quarantine(folder), std::vector<QuarantineEntry>{entry});

  // The target folder does not exist yet, so restoring has to create it. Afterwards the quarantine
  // folder must be empty: a restore removes both the copy and its record.
  auto restored = restore_quarantined(folder, entry.id, downloads / "Restored from quarantine");
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ(*restored, downloads / "Restored from quarantine" / "setup.exe");
  EXPECT_EQ(read_whole(*restored), bytes);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(QuarantineFixture, RecordIsWrittenInTheDocumentedShape) {
  // Fields are filled by position: id, name, original path, digest, size, reasons, source, time.
  // An empty reasons list stays on one line; a filled one gets a line per reason, indented by four
  // spaces.
  QuarantineEntry entry{"17-abc", "a\tb.exe", "/d/a\tb.exe", "abc", 3, {}, "", 18};
  EXPECT_EQ(quarantine_record_text(entry),
            "{\n  \"id\": \"17-abc\",\n  \"name\": \"a\\tb.exe\",\n  \"original_path\": \"/d/a\\tb.exe\",\n"
            "  \"sha256\": \"abc\",\n  \"size\": 3,\n  \"reasons\": [],\n  \"source_url\": \"\",\n  \"time\": 18\n}");
  entry.reasons = {"x", "y"};
  EXPECT_NE(quarantine_record_text(entry).find("\"reasons\": [\n    \"x\",\n    \"y\"\n  ],"), std::string::npos);
}

TEST_F(QuarantineFixture, IdsAndSourceAddresses) {
  // Items within one second share the word and get a counter after it.
  auto digest_part = [](const std::string& id) { return id.substr(id.find('-') + 1, 7); };
  EXPECT_EQ(digest_part(take("a", "1", danger_verdict("")).id), "unknown");
  EXPECT_EQ(digest_part(take("b", "1", danger_verdict("abc")).id), "unknown");
  // Eleven ASCII characters and a two-byte letter make twelve characters but thirteen bytes; a cut
  // after twelve bytes would split the letter, so the id falls back to the word.
  EXPECT_EQ(digest_part(take("b2", "1", danger_verdict("0123456789a\u00e9")).id), "unknown");
  // A digest text that would put a path separator into the id falls back too.
  EXPECT_EQ(digest_part(take("c", "1", danger_verdict("../../../x/abcdef")).id), "unknown");

  const std::string long_url = "https://e.test/" + std::string(484, 'a') + "\u00e9\u00e9";  // 501 characters
  // The limit is 500 characters, not bytes: 15 up to the slash, 484 letters and two accented ones
  // make 501, so only the last is dropped, and it takes two bytes. A text of exactly 500 is kept
  // whole.
  EXPECT_EQ(take("d", "1", danger_verdict(), long_url).source_url, long_url.substr(0, long_url.size() - 2));
  EXPECT_EQ(take("e", "1", danger_verdict(), std::string(500, 'u')).source_url, std::string(500, 'u'));
  EXPECT_EQ(take("f", "1", danger_verdict(), "").source_url, "");
}

// Same second and digest prefix: the earlier item survives and the later gets a suffix.
TEST_F(QuarantineFixture, CollidingIdsNeverOverwrite) {
  // An earlier item's files under the ids of this second and the next, so
  // the collision happens whenever the clock turns.
  fs::create_directories(folder);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (auto second : {now, now + 1}) {
    const std::string id = std::to_string(second) + "-0123456789ab";
    write_file(folder / (id + ".qtn"), "earlier copy");
    write_file(folder / (id + ".json"), quarantine_record_text({id, "old", "/old", kDigest, 12, {}, "", 1}));
  }
  const QuarantineEntry later = take("two.exe", "second");
  ASSERT_TRUE(later.id.ends_with("-0123456789ab-2")) << later.id;
  // The third item takes the next counter in the same second or, if the clock has turned, counter
  // 2 under the next second, so the test asks only that the ids differ.
  const QuarantineEntry third = take("three.exe", "third");
  EXPECT_NE(third.id, later.id);
  for (auto second : {now, now + 1}) {
    EXPECT_EQ(read_whole(folder / (std::to_string(second) + "-0123456789ab.qtn")), "earlier copy");
  }
  EXPECT_EQ(list_quarantine(folder).size(), 4u);
  auto restored = restore_quarantined(folder, later.id, downloads / "back");
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(read_whole(*restored), "second");
}

TEST_F(QuarantineFixture, RestoredNamesAreSafeAndUnused) {
  const fs::path target = downloads / "Restored from quarantine";
  fs::create_directories(target);
  write_file(target / "in_voice.exe", "taken");
  write_file(target / "2-in_voice.exe", "taken");
  // The hash sign becomes an underscore, giving in_voice.exe. That name and its 2- form are both
  // taken, so the count moves on to 3-.
  const QuarantineEntry hashed = take("in#voice.exe", "A");
  EXPECT_EQ(restore_quarantined(folder, hashed.id, target).value(), target / "3-in_voice.exe");

  struct Case {
    std::string name;
    std::string restored;
  };
  // Two dots name the parent folder, which exists, so the result is 2-.., an ordinary file name
  // inside the target. Each refused character becomes one underscore, while accented letters,
  // brackets and blanks stay.
  const Case cases[] = {
      {"", "2-"},  // the bare folder counts as taken
      {"..", "2-.."},
      {"a:b\\c|d*e?.pdf", "a_b_c_d_e_.pdf"},
      {"résumé (v2) № ½.txt", "résumé (v2) _ ½.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuarantineEntry entry = take("tmp", "B");
    // No download can be created with an empty name or two dots, so the stored record is rewritten
    // instead. Restoring must therefore take the name from the record and clean it at that point.
    entry.name = c.name;
    write_file(folder / (entry.id + ".json"), quarantine_record_text(entry));
    EXPECT_EQ(restore_quarantined(folder, entry.id, target).value(), target / c.restored);
  }
}

TEST_F(QuarantineFixture, RestoreAndDeleteFailures) {
  const fs::path target = downloads / "back";
  // These are refused for their form alone. A well-formed id with no files behind it, like 1-none
  // below, gets a different message.
  for (const char* bad : {"", "a.b", "../x", "a/b", "a\\b", "a b"}) {
    EXPECT_EQ(restore_quarantined(folder, bad, target).error(), "That is not a quarantine item.") << bad;
    EXPECT_FALSE(delete_quarantined(folder, bad)) << bad;
  }
  EXPECT_EQ(restore_quarantined(folder, "1-none", target).error(), "That item is gone.");

  const QuarantineEntry damaged = take("d.exe", "D");
  write_file(folder / (damaged.id + ".json"), "{\"id\":");
  EXPECT_EQ(restore_quarantined(folder, damaged.id, target).error(), "That item is damaged.");

  const QuarantineEntry copy_gone = take("g.exe", "G");
  // With the copy missing, a restore must keep the record and leave no partial file in the target.
  fs::remove(folder / (copy_gone.id + ".qtn"));
  EXPECT_EQ(restore_quarantined(folder, copy_gone.id, target).error(),
            "The file could not be restored: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(folder / (copy_gone.id + ".json")));
  EXPECT_FALSE(fs::exists(target / "g.exe"));

  const QuarantineEntry record_gone = take("r.exe", "R");
  // A copy without its record can still be deleted. The second call finds nothing left and returns
  // false.
  fs::remove(folder / (record_gone.id + ".json"));
  EXPECT_TRUE(delete_quarantined(folder, record_gone.id));
  EXPECT_FALSE(fs::exists(folder / (record_gone.id + ".qtn")));
  EXPECT_FALSE(delete_quarantined(folder, record_gone.id));

  EXPECT_EQ(quarantine_file(folder, downloads / "missing.exe", danger_verdict(), "").error(),
            "The file could not be quarantined: No such file or directory (os error 2)");
  // An ordinary file in place of a parent folder makes creating the quarantine folder fail. The
  // profile folder is there because the takes above created it. The flagged download must survive
  // the failure.
  write_file(dir.path() / "profile" / "blocker", "");
  EXPECT_TRUE(quarantine_file(dir.path() / "profile" / "blocker" / "q", flagged("x", "1"), danger_verdict(), "")
                  .error()
                  .starts_with("The quarantine folder could not be made: "));
  EXPECT_TRUE(fs::exists(downloads / "x"));
}

TEST_F(QuarantineFixture, ListingFiltersAndOrders) {
  fs::create_directories(folder);
  // The id in the record is independent of the file name, so the result shows which files were
  // read. Records to be skipped carry time 99 and would head the newest-first list if let in.
  auto record = [&](std::string file, std::string id, std::uint64_t time) {
    write_file(folder / file, quarantine_record_text({id, "n", "/p/n", kDigest, 1, {"r"}, "", time}));
  };
  record("b.json", "b", 5);
  record("a.json", "a", 9);
  record("c.d.json", "c", 7);
  // The extension must match in lower case, and .json alone is a name without an extension, so
  // neither is listed.
  record("UPPER.JSON", "upper", 99);
  record(".json", "dot", 99);
  record("note.txt", "txt", 99);
  write_file(folder / "broken.json", "[1,2]");
  fs::create_directories(folder / "sub");
  record("sub/deep.json", "deep", 99);

  std::vector<std::string> ids;
  for (const QuarantineEntry& e : list_quarantine(folder)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_TRUE(list_quarantine(dir.path() / "nowhere").empty());
}

TEST_F(QuarantineFixture, RecordsAreReadStrictly) {
  const std::string good_array = R"(["i","n","/p",")" + kDigest + R"(",3,["r"],"",5])";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // Numbers must be plain unsigned integers: 18446744073709551615, the largest 64-bit value,
  // passes, one more fails, and 3.0 and 3e0 fail although they equal 3. Unknown keys are ignored,
  // so a key in another case leaves the real one missing.
  const Case cases[] = {
      {"object in any key order, other keys ignored",
       R"({"time":5,"extra":null,"source_url":"","reasons":["r"],"size":3,"sha256":"s","original_path":"/p","name":"n","id":"i"})",
       true},
      {"array of eight in field order", good_array, true},
      {"trailing blanks", good_array + " \t\r\n", true},
      {"largest size", R"(["i","n","/p","s",18446744073709551615,[],"",5])", true},
      {"array of seven", R"(["i","n","/p","s",3,["r"],""])", false},
      {"array of nine", R"(["i","n","/p","s",3,["r"],"",5,1])", false},
      {"missing key",
       R"({"id":"i","name":"n","original_path":"/p","sha256":"s","size":3,"reasons":[],"source_url":""})", false},
      {"repeated key",
       R"({"id":"i","id":"j","name":"n","original_path":"/p","sha256":"s","size":3,"reasons":[],"source_url":"","time":5})",
       false},
      {"key in other case",
       R"({"ID":"i","name":"n","original_path":"/p","sha256":"s","size":3,"reasons":[],"source_url":"","time":5})",
       false},
      {"null text", R"(["i",null,"/p","s",3,[],"",5])", false},
      {"negative size", R"(["i","n","/p","s",-3,[],"",5])", false},
      {"fraction", R"(["i","n","/p","s",3.0,[],"",5])", false},
      {"exponent", R"(["i","n","/p","s",3e0,[],"",5])", false},
      {"past 64 bits", R"(["i","n","/p","s",18446744073709551616,[],"",5])", false},
      {"reason not a string", R"(["i","n","/p","s",3,[1],"",5])", false},
      {"trailing junk", good_array + " x", false},
      {"invalid UTF-8", "[\"i\",\"n\xff\",\"/p\",\"s\",3,[],\"\",5]", false},
  };
  kelvarin::testing::TempDir tmp("kelvarin-shield");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(tmp.path() / "r.json", c.text);
    auto entry = load_quarantine_entry(tmp.path() / "r.json");
    EXPECT_EQ(entry.has_value(), c.ok) << (entry ? "" : entry.error().detail);
    if (!c.ok && !entry) { EXPECT_EQ(entry.error().failure, RecordFailure::Damaged); }
  }
  write_file(tmp.path() / "r.json", R"(["i","n","/p","s",3,["r"],""])");
  EXPECT_NE(load_quarantine_entry(tmp.path() / "r.json").error().detail.find("struct Entry with 8 elements"),
            std::string::npos);
  EXPECT_EQ(load_quarantine_entry(tmp.path() / "none.json").error().failure, RecordFailure::Unreadable);
}

}  // namespace
}  // namespace kelvarin::shield
