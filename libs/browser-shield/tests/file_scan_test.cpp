/*
 * Tests scan_file end to end by writing small files into a temporary directory, scanning them and
 * comparing the digest, level and finding texts of the verdict. ScanFixture links the steps: put
 * writes the bytes, and scan passes the resulting path on and unwraps the verdict. Several tests
 * run a table of names and contents against the exact list of expected findings, so an extra
 * finding fails just as a missing one does. The counters and the defender_disabled flag live
 * outside the fixture, so tests that use them first read or set a starting value.
 */
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false alarm on string + literal (its bug 105329)

#include "kelvarin/shield/file_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "kelvarin/base/hash.h"
#include "kelvarin/testing/temp_dir.h"
#include "support/fixtures.h"

namespace kelvarin::shield {
namespace {

using namespace kelvarin::shield::testing;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture object for each test, so dir starts fresh and file names may
// repeat between tests.
struct ScanFixture : ::testing::Test {
  kelvarin::testing::TempDir dir{"kelvarin-shield"};

  // The name matters as well as the bytes, because the scan also judges the extension. Loops that
  // reuse one name, such as eicar.com, rely on write_file replacing what the previous round left
  // there.
  std::filesystem::path put(std::string_view name, std::string_view bytes) {
    const std::filesystem::path path = dir.path() / std::string(name);
    write_file(path, bytes);
    return path;
  }
  FileVerdict scan(std::string_view name, std::string_view bytes, const ScanServices& services = {}) {
    // The second argument stays false, so scans made through this helper do not ask for the ClamAV
    // second opinion.
    auto verdict = scan_file(put(name, bytes), false, services);
    // The message is evaluated only when the check fails, so error() is not called on a result
    // that holds a verdict. The check is non-fatal; value_or then supplies a default verdict and
    // the test carries on.
    EXPECT_TRUE(verdict.has_value()) << verdict.error();
    return verdict.value_or(FileVerdict{});
  }
};

const std::string kEicarFinding = "This is the EICAR antivirus test file (harmless, but every scanner flags it).";

TEST_F(ScanFixture, HashCoversEveryByteWhileChecksSeeOnlyTheHead) {
  FileVerdict empty = scan("empty", "");
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty.level, WarningLevel::None);
  EXPECT_TRUE(empty.findings.empty());

  // A launch marker just inside the head is seen; one just past it is not,
  // but its bytes are still in the digest. Sizes are not chunk multiples.
  for (std::size_t at : {kScanHeadBytes - 7, kScanHeadBytes}) {
    // With the nine-byte prefix the file runs 0x4012C bytes past the head, so the digest must
    // cover a long tail that the checks do not read.
    std::string pdf = "%PDF-1.7\n" + random_bytes(kScanHeadBytes + 0x40123, 11);
    // The marker is seven bytes long, so the replacement keeps the file size. At kScanHeadBytes -
    // 7 its last byte is the last byte of the head; at kScanHeadBytes its first byte is already
    // outside.
    pdf.replace(at, 7, "/Launch");
    const FileVerdict v = scan("doc.pdf", pdf);
    EXPECT_EQ(v.sha256, base::to_hex(base::sha256(pdf)));
    EXPECT_EQ(v.size, pdf.size());
    EXPECT_EQ(v.findings.size(), at < kScanHeadBytes ? 1u : 0u) << at;
  }
}

TEST_F(ScanFixture, EicarOnlyInSmallFiles) {
  struct Case {
    std::size_t size;
    bool flagged;
  };
  for (const Case c : {Case{68, true}, Case{1023, true}, Case{1024, false}, Case{4096, false}}) {
    std::string bytes = eicar();
    // Centres the 68-byte test string in spaces. For size 1023 that puts (1023 - 68) / 2 = 477
    // spaces in front, and the resize adds 478 behind. A size below 68 would wrap the unsigned
    // subtraction, so 68 is the smallest usable case.
    bytes.insert(0, (c.size - bytes.size()) / 2, ' ');
    bytes.resize(c.size, ' ');
    const FileVerdict v = scan("eicar.com", bytes);
    EXPECT_EQ(v.level, c.flagged ? WarningLevel::Danger : WarningLevel::None) << c.size;
    EXPECT_EQ(finding_texts(v), c.flagged ? std::vector<std::string>{kEicarFinding} : std::vector<std::string>{})
        << c.size;
  }
}

TEST_F(ScanFixture, TricksInTheName) {
  const std::string kDouble = "A program pretending to be a .pdf file (double extension).";
  const std::string kPadded = "The file name is padded with spaces to hide its real extension.";
  const std::string kReversed = "The file name uses a hidden right-to-left character to disguise its real type.";
  struct Case {
    std::string name;
    std::vector<std::string> expected;
  };
  // The content is harmless, so each finding comes from the name alone. The double-extension rule
  // ignores case and needs a document extension right before a program one: .PDF.exe counts,
  // .final.exe and .pdf.txt do not. Nine spaces pass and ten are reported. U+202E makes the text
  // after it display backwards, so the name ending in gpj.exe shows as photoexe.jpg.
  const Case cases[] = {
      {"Invoice.PDF.exe", {kDouble}},
      {"report.final.exe", {}},
      {"invoice.pdf.txt", {}},
      {"invoice.pdf.", {}},
      {"photo" + std::string(9, ' ') + ".exe", {}},
      {"photo" + std::string(10, ' ') + ".exe", {kPadded}},
      {"photo\u202Egpj.exe", {kReversed}},
      {"ANNUAL.PDF.\u202Egpj.exe", {kReversed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finding_texts(scan(c.name, "plain words")), c.expected);
  }
}

TEST_F(ScanFixture, ContentTypeDecidesTheChecks) {
  PeSpec spec;
  spec.sections = {{".text", std::string(0x1000, 'c')}};
  const std::string program = build_pe(spec);
  // Sits exactly on the size limit: 64 bytes starting with MZ are not treated as a program, while
  // one more byte makes it one. The filler is no valid header, so the 65-byte case also reports
  // damage.
  std::string mz64(64, 'x');
  mz64[0] = 'M';
  mz64[1] = 'Z';
  // The explicit length keeps the embedded zero bytes; without it the string would end at the
  // first one, after a single character.
  const std::string shortcut = std::string("\x4C\0\0\0\x01\x14\x02\0", 8) + "target";
  // The literal is split after \x7F because a hex escape takes in every hex digit that follows,
  // and the E of ELF is one.
  const std::string elf = std::string(
                              "\x7F"
                              "ELF\x02\x01\x01",
                              7) +
                          std::string(64, '\0');
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> expected;
  };
  // A program is called disguised only when the name does not fit it: the same bytes are reported
  // as photo.jpg and pass as setup.exe. The two archive rows at the end show that the general
  // archive warning needs matching content, not just the extension.
  const Case cases[] = {
      {"photo.jpg", program, {"A Windows program disguised as a .jpg file."}},
      {"setup.exe", program, {}},
      {"a.txt", mz64, {}},  // 64 bytes is not yet a program
      {"a.txt",
       mz64 + "!",
       {"A Windows program disguised as a .txt file.", "The program header is damaged or has been altered."}},
      {"tool.png", elf, {"A program disguised as a .png file."}},
      {"link.lnk",
       shortcut,
       {"A shortcut file: shortcuts can start hidden commands. Only open it if you trust the source."}},
      {"files.zip", build_zip({{"run.exe", "MZ"}}), {"The archive contains programs or scripts: run.exe."}},
      {"old.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "Macros", {"This Office file contains macros."}},
      {"a.pdf", "%PDF /JS /OpenAction", {"The PDF runs JavaScript as soon as it opens."}},
      {"a.rar", "Rar!", {"Archives can hide programs. Scan what is inside after extracting it."}},
      {"a.7z", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(finding_texts(scan(c.name, c.content)), c.expected);
  }
}

// Which files get the script rules: by extension, by zero bytes, by content type.
TEST_F(ScanFixture, ScriptRulesRunOnScriptsAndPlainText) {
  const std::string script = "wevtutil cl Security; wbadmin delete catalog -quiet";
  PeSpec spec;
  // Puts the script text inside a real program image, so the same bytes can be scanned under a
  // script name and a program name.
  spec.sections = {{".text", script + std::string(0x1000, ' ')}};
  const std::string program = build_pe(spec);
  struct Case {
    const char* name;
    std::string content;
    bool rules;
  };
  // A script extension wins over zero bytes and even over program content, as run.bat and run.ps1
  // show. Plain text must be free of zero bytes near its start. In the last row the zero sits at
  // offset 4096 and no longer counts, yet the script behind it is still found.
  const Case cases[] = {
      {"run.ps1", script, true},        {"notes.txt", script, true},
      {"README", script, true},         {"page.html", script, true},
      {"data.dat", script, false},      {"notes.txt", script + '\0', false},
      {"run.bat", script + '\0', true}, {"run.ps1", program, true},
      {"setup.exe", program, false},    {"notes.txt", std::string(4096, 'a') + '\0' + script, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.rules ? " runs" : " skips"));
    const FileVerdict v = scan(c.name, c.content);
    // Asks only whether some script finding is present, because a row may bring other findings
    // too.
    const bool ran =
        std::ranges::any_of(v.findings, [](const Finding& f) { return f.text.starts_with("The script "); });
    EXPECT_EQ(ran, c.rules);
  }
}

TEST_F(ScanFixture, RansomNoteInUtf16AndKnownSampleSeam) {
  // UTF-16 puts a zero byte after each ASCII letter, so searching the raw bytes for these phrases
  // would miss them.
  const FileVerdict note = scan("README.txt", utf16le("Your files have been encrypted. Pay the ransom. Tor Browser."));
  EXPECT_EQ(verdict_summary(note), "Contains a ransom note and file-encryption code: this looks like ransomware.");

  std::string asked;
  ScanServices services;
  // The callback receives the digest as hex text. Assigning it to a std::string copies the
  // characters, so they can be compared after the scan has returned.
  services.is_malware_hash = [&](std::string_view sha256) {
    asked = sha256;
    return true;
  };
  const FileVerdict known = scan("x.bin", "sample", services);
  EXPECT_EQ(asked, base::to_hex(base::sha256(std::string_view("sample"))));
  EXPECT_EQ(finding_texts(known),
            std::vector<std::string>{"This exact file is a known malware sample (bazaar.abuse.ch MalwareBazaar)."});
  EXPECT_EQ(known.level, WarningLevel::Danger);
}

// Only regular files: nothing blocks on a pipe, follows a link or reads a device.
TEST_F(ScanFixture, RefusesWhatIsNotARegularFile) {
  const std::filesystem::path target = put("real.txt", "hello");
  std::filesystem::create_symlink(target, dir.path() / "link.txt");
  std::filesystem::create_directory(dir.path() / "folder");
  // Opening a pipe for reading normally blocks until a writer appears, and this one has none.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const std::uint64_t scanned = shield_counters().files_scanned.load();

  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const Case cases[] = {
      {dir.path() / "link.txt", "That is not a file."},
      {dir.path() / "folder", "That is not a file."},
      {dir.path() / "pipe", "That is not a file."},
      {"/dev/zero", "That is not a file."},
      {dir.path() / "missing", "The file could not be opened: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Runs on its own thread so the wait below can have a time limit. The explicit async policy
    // matters: a deferred task would never report ready.
    auto result = std::async(std::launch::async, [&] { return scan_file(c.path, false); });
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    auto verdict = result.get();
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error(), c.error);
  }
  EXPECT_EQ(shield_counters().files_scanned.load(), scanned);
  // Root ignores permission bits, so removing them would not make the open fail.
  if (::geteuid() != 0) {
    ::chmod(target.c_str(), 0);
    EXPECT_EQ(scan_file(target, false).error(), "The file could not be opened: Permission denied (os error 13)");
  }
}

TEST_F(ScanFixture, CountersFollowVerdicts) {
  ShieldCounters& counters = shield_counters();
  // Earlier tests in the same process may have raised the counters, so only the differences are
  // checked: two scans, one of them a threat because of its double extension.
  const std::uint64_t scanned = counters.files_scanned.load();
  const std::uint64_t threats = counters.file_threats_found.load();
  scan("clean.txt", "hello");
  scan("Invoice.pdf.exe", "hello");
  EXPECT_EQ(counters.files_scanned.load(), scanned + 2);
  EXPECT_EQ(counters.file_threats_found.load(), threats + 1);
}

// The second opinion through real clamscan and a database made for the test.
TEST_F(ScanFixture, SecondOpinionOnlyForFilesThatQualify) {
  defender_disabled().store(false);
  const std::string program = "MZ" + random_bytes(200, 21);
  const std::string picture = "\xFF\xD8\xFF\xE0" + random_bytes(200, 22);
  // These copies only feed the hash database. The files scanned later have the same bytes under
  // other names, and the match is by content.
  const std::filesystem::path sample_program = put("sample1", program);
  const std::filesystem::path sample_picture = put("sample2", picture);
  ScanServices services;
  services.scanner.search_path = "/usr/bin";
  services.scanner.database =
      write_hash_database(dir.path() / "db", {{sample_program, "Test.Program"}, {sample_picture, "Test.Picture"}});
  // Marks each file as a known sample, which shows that this finding does not decide whether a
  // file goes to ClamAV.
  services.is_malware_hash = [](std::string_view) { return true; };

  struct Case {
    const char* name;
    const std::string& content;
    bool sent;
  };
  // Both contents are in the database, so a missing ClamAV name means the file was not sent. A
  // picture named .jpg stays out; the same picture without an extension goes in.
  const Case cases[] = {
      {"photo.jpg", program, true},
      {"photo.jpg", picture, false},
      {"picture", picture, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = scan_file(put(c.name, c.content), true, services);
    ASSERT_TRUE(v.has_value());
    const bool named = verdict_summary(*v).starts_with("ClamAV detected Test.");
    EXPECT_EQ(named, c.sent) << verdict_summary(*v);
  }
  // The scanner's finding comes after the known-sample one, so it is the summary.
  auto both = scan_file(put("x.exe", program), true, services);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->findings.front().text, "This exact file is a known malware sample (bazaar.abuse.ch MalwareBazaar).");
  // ClamAV adds .UNOFFICIAL to names that come from a database it has not signed.
  EXPECT_EQ(verdict_summary(*both), "ClamAV detected Test.Program.UNOFFICIAL.");
  EXPECT_FALSE(defender_disabled().load());
}

}  // namespace
}  // namespace kelvarin::shield
