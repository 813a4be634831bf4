/*
 * Pins down how a name proposed for a download becomes a name on disk. Tables of input and
 * expected output go through the cleaning, decoding, header and risk checks; EXPECT does not end a
 * test, so one bad row still lets the rest run. Tests that depend on real files work in a
 * temporary folder of their own, and the last one lets eight threads claim the same name at once.
 */
#include "kelvarin/downloads/naming.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <set>

#include "support/servers.h"

namespace kelvarin::downloads {
namespace {

using testing::TempDir;

TEST(SafeFileName, CleansProposedNames) {
  const std::string letters200(200, 'a');
  // Only the part after the last slash or backslash survives: a/b\c:d?.txt starts as c:d?.txt, and
  // its two forbidden characters become underscores. A name with nothing left comes back empty. A
  // 200-letter stem is cut to 140 with .zip kept behind it, while a 20-letter extension is too
  // long to count as one and is lost in the cut.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/b\\c:d?.txt", "c_d_.txt"},
      {"  report.pdf.  ", "report.pdf"},
      {"...", ""},
      {"dir/", ""},
      {"con.txt", "_con.txt"},
      {"LPT5", "_LPT5"},
      {"COM0.txt", "COM0.txt"},
      {"console.txt", "console.txt"},
      {"a\tb\u0085c\x01.txt", "a_b_c_.txt"},
      {"caf\u00e9 \u6f22\u5b57.txt", "caf\u00e9 \u6f22\u5b57.txt"},
      {"\u3000name\u00a0", "name"},
      {"<|>\"*", "_____"},
      {letters200 + ".zip", std::string(140, 'a') + ".zip"},
      {letters200 + "." + std::string(20, 'b'), std::string(140, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

TEST(SafeFileName, CountsCharactersNotBytes) {
  std::string name(100, 'a');
  for (int i = 0; i < 50; ++i) name += "\u00e9";  // 150 characters, 200 bytes: kept whole
  EXPECT_EQ(safe_file_name(name), name);
  // This name has 155 characters (100 + 51 + 4), so the stem is cut to 140, which leaves 40
  // accented letters, and the extension goes back on.
  std::string longer = name + "\u00e9.txt";
  std::string expected(100, 'a');
  for (int i = 0; i < 40; ++i) expected += "\u00e9";
  EXPECT_EQ(safe_file_name(longer), expected + ".txt");
}

// Every name must still be creatable with its longest number and ".part"
// behind it: file systems take 255 bytes per name, whatever the script.
TEST(SafeFileName, FitsTheFileSystemsNameLengthInBytes) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // With 124 characters the Chinese name is shorter than the 150 kept whole above, yet it takes
  // 364 bytes, so a limit on characters alone would not do.
  struct Case {
    std::string in, ext;
  } cases[] = {
      {repeat("\u6f22", 120) + ".txt", ".txt"},                               // 120 Chinese characters, 3 bytes each
      {repeat("\U0001F600", 70) + ".png", ".png"},                            // 70 emoji, 4 bytes each
      {repeat("\U0001F600", 70), ""},                                         // no extension
      {"CON." + repeat("\u00e9", 150), ""},                                   // a device name that also needs a cut
      {repeat("\u0928\u092e\u0938\u094d\u0924\u0947", 20) + ".pdf", ".pdf"},  // Devanagari
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string name = safe_file_name(c.in);
    // The suffix takes 12 bytes, which leaves at most 243 for the cleaned name.
    EXPECT_LE(name.size() + std::string_view(" (9999).part").size(), 255u) << c.in;
    EXPECT_TRUE(name.ends_with(c.ext)) << name;
    // Decoding replaces broken UTF-8 with U+FFFD, so these names, which hold no escapes, come back
    // unchanged only if no character was split.
    EXPECT_EQ(percent_decode_name(name), name) << "cut inside a character: " << name;
    EXPECT_FALSE(name.ends_with(" ") || (c.ext.empty() && name.ends_with("."))) << name;
    const std::string ext(name_extension(name));
    const std::string numbered = name.substr(0, name.size() - ext.size()) + " (9999)" + ext + ".part";
    for (const std::string& file : {name + ".part", numbered}) {
      testing::write_file(dir.path() / file, "x");
      EXPECT_TRUE(std::filesystem::exists(dir.path() / file)) << file;
    }
  }
}

TEST(SafeFileName, GuardsDevicesAndReorderingMarks) {
  // Blanks before the dot and superscript digits do not hide a device name, but CONSOLE is none.
  // Each mark that steers text direction becomes one underscore; left in place, U+202E would
  // display the invoice row as invoiceexe.pdf.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"CON .txt", "_CON .txt"},
      {"nul  ", "_nul"},
      {"com\u00b9.txt", "_com\u00b9.txt"},
      {"LPT\u00b2", "_LPT\u00b2"},
      {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
      {"a\u2066b\u2069\u200f\u061c.txt", "a_b___.txt"},
      {"\u202Dreport.pdf", "_report.pdf"},
      {"CONSOLE .txt", "CONSOLE .txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

TEST(PercentDecodeName, DecodesOnlyWholeEscapes) {
  // An escape needs two hex digits, so 100% and %4 stay as they are, and a plus sign does not turn
  // into a blank. Two escapes can form one character, as in %C3%A9.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a%20b.zip", "a b.zip"}, {"100%", "100%"}, {"%zz", "%zz"}, {"%C3%A9", "\u00e9"},
      {"%FF", "\ufffd"},        {"a+b", "a+b"},   {"%4", "%4"},   {"%4a%4A", "JJ"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_name(c.in), c.out) << c.in;
}

TEST(RiskyFileType, KnowsExecutableTypes) {
  for (auto name : {"Setup.EXE", "script.Js", "app.msix", ".exe", "x.tar.ps1"})
    EXPECT_TRUE(is_risky_file_type(name)) << name;
  // The last extension decides, so a.exe.txt is not risky while x.tar.ps1 above is. A bare exe
  // without a dot in front has no extension at all.
  for (auto name : {"readme", "archive.zip", "exe.", "exe", "a.exe.txt"})
    EXPECT_FALSE(is_risky_file_type(name)) << name;
}

TEST(RiskyFileType, KnowsLinuxProgramsByNameContentAndExecBit) {
  for (auto name : {"tool.desktop", "install.SH", "App-x86_64.AppImage"}) EXPECT_TRUE(is_risky_file_type(name)) << name;
  TempDir dir;
  // The ELF literal is written in two pieces because a hex escape takes in every hex digit that
  // follows, and E and F are hex digits.
  struct Case {
    const char* name;
    std::string_view content;
    bool executable;
    bool risky;
  } cases[] = {
      {"notes.txt", "plain words", false, false},
      {"binary",
       std::string_view("\x7F"
                        "ELF\x02\x01",
                        6),
       false, true},
      {"script", "#!/bin/sh\necho hi\n", false, true},
      {"data.bin", "\x01\x02", true, true},
      {"photo.jpg", "\xFF\xD8\xFF", false, false},
  };
  for (const Case& c : cases) {
    const auto path = dir.path() / c.name;
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the check reads it.
    std::ofstream(path, std::ios::binary) << c.content;
    if (c.executable)
      std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    EXPECT_EQ(is_risky_file(path, c.name), c.risky) << c.name;
  }
  EXPECT_FALSE(is_risky_file(dir.path() / "missing.txt", "missing.txt"));
}

TEST(DispositionFileName, ReadsBothForms) {
  // The filename* form wins over a plain filename behind it, unless its value is empty. Parameter
  // names match in any case, a missing end quote takes the rest of the header, and an empty name
  // counts as none.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"attachment; filename*=UTF-8''na%C3%AFve.txt; filename=\"x.txt\"", "na\u00efve.txt"},
      {"attachment; filename*=UTF-8''; filename=\"x.txt\"", "x.txt"},
      {"attachment; FILENAME=\"My File.pdf\"", "My File.pdf"},
      {"attachment; filename=plain.txt; size=5", "plain.txt"},
      {"attachment; filename*=whole%20name.bin", "whole name.bin"},
      {"attachment; filename=\"unterminated.txt", "unterminated.txt"},
      {"attachment; filename=\"\"", std::nullopt},
      {"inline", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(disposition_file_name(c.in), c.out) << c.in;
}

TEST(UniqueTargetName, NumbersAroundTakenNames) {
  TempDir dir;
  auto touch = [&](const char* name) { testing::write_file(dir.path() / name, "x"); };
  touch("report.pdf");
  touch("other.txt.part");
  touch("archive.tar.gz");
  touch(".bashrc");
  const std::string long_ext = "name.abcdefghijklm";  // 13-byte extension counts as none
  touch(long_ext.c_str());
  // A name is also taken when only its .part file exists, as with other.txt. The number goes
  // before the last extension; .bashrc has none, so there it goes at the end.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report (1).pdf"}, {"other.txt", "other (1).txt"}, {"archive.tar.gz", "archive.tar (1).gz"},
      {".bashrc", ".bashrc (1)"},       {long_ext, long_ext + " (1)"},  {"fresh.bin", "fresh.bin"},
  };
  for (const auto& c : cases) {
    auto paths = unique_target_name(dir.path(), c.in);
    EXPECT_EQ(paths.path, dir.path() / c.out) << c.in;
    EXPECT_EQ(paths.part_path, dir.path() / (c.out + ".part")) << c.in;
  }
}

TEST(ClaimTargetName, SameNameAtOnceNeverSharesAFile) {
  TempDir dir;
  std::vector<TargetPaths> got(8);
  std::vector<std::thread> threads;
  // Each thread gets its own copy of i and writes only its own element of a vector that never
  // grows, so the results need no lock.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = claim_target_name(dir.path(), "same.bin"); });
  for (auto& t : threads) t.join();
  std::set<std::filesystem::path> parts;
  for (const auto& p : got) {
    EXPECT_TRUE(std::filesystem::exists(p.part_path));
    parts.insert(p.part_path);
  }
  EXPECT_EQ(parts.size(), 8u);
}

}  // namespace
}  // namespace kelvarin::downloads
