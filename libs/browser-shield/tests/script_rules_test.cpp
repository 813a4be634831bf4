/*
 * Feeds short script and note texts to the two text checks and compares the findings they add to a
 * fresh verdict. Each finding is flattened to its sentence, with a danger mark appended where it
 * applies, so one comparison covers wording, order and severity. The cases sit on both sides of
 * each threshold. A last test searches the built library for the plain patterns.
 */
#include "kelvarin/shield/script_rules.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace kelvarin::shield {
namespace {

std::vector<std::string> texts(const FileVerdict& v) {
  std::vector<std::string> out;
  for (const Finding& f : v.findings) out.push_back(f.text + (f.level == WarningLevel::Danger ? " [danger]" : ""));
  return out;
}

std::vector<std::string> script_findings(const std::string& text, bool script_type) {
  FileVerdict v;
  check_script_rules(v, text, script_type);
  return texts(v);
}

TEST(ScriptRules, StrongAndWeakHits) {
  const std::string kOneStrong = "The script switches off Windows Defender.";
  const std::string kTwoStrong =
      "The script deletes Windows backup copies (a common step in attacks that lock files) and erases Windows event "
      "logs. [danger]";
  struct Case {
    const char* what;
    std::string text;
    bool script_type;
    std::vector<std::string> expected;
  };
  // One strong row gives a warning, and two give a single danger. The second case has the log
  // command first in the text, yet the backup deletion is named first, so the order comes from the
  // rule table. Weak behaviours need two hits in a script but three in plain text, and several
  // rows of one behaviour count once. At most three are named: the execution policy in the
  // four-way case goes unmentioned.
  const Case cases[] = {
      {"one strong row, in any case", "Set-MpPreference -DisableRealtimeMonitoring $true", true, {kOneStrong}},
      {"two strong rows name both in row order",
       "wevtutil cl System\r\nvssadmin delete shadows /all /quiet",
       false,
       {kTwoStrong}},
      {"three rows of one weak behaviour are one hit",
       "(New-Object Net.WebClient).DownloadFile(u,f); Invoke-WebRequest u; Start-BitsTransfer u",
       true,
       {}},
      {"two weak behaviours in a script",
       "Start-Process x -WindowStyle Hidden",
       true,
       {"The script does several risky things: starts other programs; runs hidden."}},
      {"two weak behaviours in plain text", "Start-Process x -WindowStyle Hidden", false, {}},
      {"three weak behaviours in plain text",
       "Start-Process x -WindowStyle Hidden; schtasks /create /tn x",
       false,
       {"The script does several risky things: starts other programs; runs hidden; installs itself to run later."}},
      {"four weak behaviours name the first three",
       "Invoke-Expression $a; certutil -decode a b; Start-Process x; -ExecutionPolicy Bypass",
       true,
       {"The script does several risky things: runs text as code; decodes hidden data with a system tool; starts "
        "other programs."}},
      {"harmless", "echo hello world", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(script_findings(c.text, c.script_type), c.expected);
  }
}

TEST(ScriptRules, ScrambledScriptNeedsALongLineAndAScriptType) {
  const std::string kScrambled = "The script is deliberately scrambled to hide what it does.";
  // The long line is second and the marker, in capitals, is third, so neither has to be on the
  // first line or share a line with the other. 30001 bytes is one past the limit.
  const std::string long_line = "var a = 1;\r\n" + std::string(30001, 'a') + "\nEVAL(x)";
  EXPECT_EQ(script_findings(long_line, true), std::vector<std::string>{kScrambled});
  EXPECT_EQ(script_findings(long_line, false), std::vector<std::string>{});
  // 30000 bytes plus the carriage return before the line feed is not long.
  EXPECT_EQ(script_findings(std::string(30000, 'a') + "\r\neval", true), std::vector<std::string>{});
  // Only the first long line is looked at; a marker anywhere in the text counts.
  EXPECT_EQ(script_findings("fromCharCode\n" + std::string(30001, 'b') + "\n" + std::string(30001, 'c'), true),
            std::vector<std::string>{kScrambled});
  EXPECT_EQ(script_findings(std::string(30001, 'b'), true), std::vector<std::string>{});
}

TEST(RansomNote, PhrasesAndCodeMarkers) {
  const std::string kNote = "Contains wording used in ransom notes.";
  const std::string kRansomware =
      "Contains a ransom note and file-encryption code: this looks like ransomware. [danger]";
  struct Case {
    const char* what;
    std::string head;
    std::vector<std::string> expected;
  };
  const std::string two = "YOUR FILES HAVE BEEN ENCRYPTED. Pay the ransom now.";
  // Two phrases alone would be a warning; it takes two code markers, or a third phrase, to make it
  // a danger. Markers cannot stand in for phrases: one phrase with four markers gives nothing. The
  // UTF-16LE texts hold a zero byte after each ASCII letter, so they match only once decoded, with
  // or without the byte order mark.
  const Case cases[] = {
      {"two phrases, one marker", two + " CryptEncrypt", {kNote}},
      {"two phrases, two markers", two + " CryptEncrypt CryptGenKey", {kRansomware}},
      {"three phrases, no marker", two + " Use the Tor Browser.", {kRansomware}},
      {"one phrase with every marker", "pay the ransom cryptencrypt cryptgenkey cryptimportkey chacha20", {}},
      {"a phrase counts once", "pay the ransom, pay the ransom, pay the ransom", {}},
      {"UTF-16LE note",
       testing::utf16le("Your files are encrypted! To decrypt your files buy the decryption key"),
       {kRansomware}},
      {"UTF-16LE note after a byte order mark",
       std::string("\xFF\xFE", 2) + testing::utf16le("your personal id: 7. restore your files via .onion"),
       {kRansomware}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileVerdict v;
    check_ransom_note(v, c.head);
    EXPECT_EQ(texts(v), c.expected);
  }
}

// The library itself must not read as a script that does these things.
TEST(ScriptRules, LibraryHoldsNoPlainPattern) {
  const std::string library = testing::read_whole(KELVARIN_BINARY_DIR "/libs/browser-shield/libbrowser-shield.a");
  // An empty read would make each search below pass without having looked at anything. The search
  // is case-sensitive, so it catches patterns stored as plain lower-case text.
  ASSERT_FALSE(library.empty());
  for (const char* plain :
       {"set-mppreference -disablerealtimemonitoring", "your files have been encrypted", "wbadmin delete catalog"}) {
    EXPECT_EQ(library.find(plain), std::string::npos) << plain;
  }
}

}  // namespace
}  // namespace kelvarin::shield
