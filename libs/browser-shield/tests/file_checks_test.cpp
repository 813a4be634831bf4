// GCC 12 warns falsely on string + literal at -O3 (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include "kelvarin/shield/file_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "kelvarin/os/process.h"
#include "kelvarin/testing/temp_dir.h"
#include "support/fixtures.h"

namespace kelvarin::shield {
namespace {

using namespace kelvarin::shield::testing;

// Hands over at most head_limit bytes as the head but reports the full size, as for a large file
// of which only the start was kept. With -1 there is no open file, so a section past the head
// cannot be read.
FileVerdict check_pe_bytes(const std::string& bytes, std::string_view ext, std::size_t head_limit = 0x600000) {
  FileVerdict v;
  check_windows_program(v, std::string_view(bytes).substr(0, std::min(bytes.size(), head_limit)), ext, bytes.size(),
                        -1);
  return v;
}

// Stands in for ordinary code. The text uses 12 different characters, so its entropy is at most
// about 3.6 bits per byte, far from the 8 of random data. The cut at the end gives exactly n
// bytes.
std::string text_section(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "mov rax, rbx; ret; ";
  return s.substr(0, n);
}

// The findings are compared word for word, so a change to a text in the checker has to be made
// here as well. The name in brackets is the packer section that was found.
const std::string kPacked = "Packed with a runtime packer (UPX1). Installers use these too; malware often does.";
const std::string kWx = "A part of this program is both writable and executable, which malware uses to unpack itself.";
const std::string kScrambled =
    "The program's code is scrambled (very high entropy), a sign of packed or encrypted malware.";
const std::string kNoImports = "The program lists no libraries it needs, so it likely loads them by hand.";
const std::string kEntry = "The program starts in a place that is not marked as code.";
const std::string kDamaged = "The program header is damaged or has been altered.";

// Our fixture builder and entropy must agree with an independent PE reader.
TEST(WindowsProgram, FixtureSectionsAndEntropyMatchPefile) {
  kelvarin::testing::TempDir dir("kelvarin-shield");
  PeSpec spec;
  // One section of plain text, one of random bytes and one of a single repeated byte, whose
  // entropy is zero, so the comparison covers both ends of the scale.
  spec.sections = {{".text", text_section(0x1400)},
                   {"UPX1", random_bytes(0x2000, 7), kWriteExecute},
                   {".data", std::string(0x600, 'A'), kData}};
  const std::filesystem::path file = dir.path() / "setup.exe";
  write_file(file, build_pe(spec));

  // Prints the entry point and import table size on one line, then a line per section. Directory 1
  // is the import table. Section names are padded with zero bytes, which are stripped so that the
  // stream below can read them as words.
  const char* script =
      "import pefile,sys\n"
      "pe=pefile.PE(sys.argv[1])\n"
      "print(pe.OPTIONAL_HEADER.AddressOfEntryPoint, pe.OPTIONAL_HEADER.DATA_DIRECTORY[1].Size)\n"
      "for s in pe.sections:\n"
      "  print(s.Name.rstrip(b'\\0').decode(), s.VirtualAddress, s.SizeOfRawData, s.PointerToRawData,"
      " s.Characteristics, '%.9f' % s.get_entropy())\n";
  // Needs python3 with the pefile module; without it the test stops here and shows the script's
  // output.
  auto run = os::run_process("/usr/bin/python3", {"-c", script, file.string()}, {.capture_output = true});
  ASSERT_TRUE(run.has_value()) << run.error().message;
  ASSERT_EQ(run->exit_code, 0) << run->output;

  const std::string image = read_whole(file);
  std::istringstream lines(run->output);
  std::uint32_t entry = 0, imports = 0;
  lines >> entry >> imports;
  EXPECT_EQ(entry, spec.entry_point);
  EXPECT_EQ(imports, spec.import_size);
  for (std::size_t i = 0; i < spec.sections.size(); ++i) {
    std::string name;
    std::uint64_t va = 0, raw_size = 0, raw_pointer = 0, characteristics = 0;
    double entropy = 0;
    // Must read the fields in the order in which the script prints them.
    lines >> name >> va >> raw_size >> raw_pointer >> characteristics >> entropy;
    SCOPED_TRACE(spec.sections[i].name);
    EXPECT_EQ(name, spec.sections[i].name);
    // The builder places section i at 0x1000 * (i + 1), so these three start at 0x1000, 0x2000 and
    // 0x3000. The entry points chosen in the next test rely on this.
    EXPECT_EQ(va, 0x1000 * (i + 1));
    EXPECT_EQ(raw_size, spec.sections[i].raw.size());
    EXPECT_EQ(characteristics, spec.sections[i].characteristics);
    // The script rounds to nine decimals, so the tolerance leaves room for that but not for a
    // different formula.
    EXPECT_NEAR(byte_entropy(std::string_view(image).substr(raw_pointer, raw_size)), entropy, 1e-6);
  }
  // All three findings come from the UPX1 section: its flags, its random bytes and its name. The
  // order is part of the check.
  EXPECT_EQ(finding_texts(check_pe_bytes(image, "exe")), (std::vector<std::string>{kWx, kScrambled, kPacked}));
}

TEST(WindowsProgram, FindingsByNameHeaderAndSections) {
  // A program that raises no finding. The variants below start from it and change only what their
  // row is about, so an unexpected text points to that change.
  auto sound = [] {
    PeSpec spec;
    spec.sections = {{".text", text_section(0x1200)}, {".data", std::string(0x400, 'x'), kData}};
    return spec;
  };
  struct Case {
    const char* what;
    PeSpec spec;
    const char* ext;
    std::vector<std::string> expected;
  };
  PeSpec upx = sound();
  // Both names belong to the packer, and the expected text names UPX1, the later one.
  upx.sections = {{"UPX0", text_section(0x1000)}, {"UPX1", std::string(0x200, 'y'), kData}};
  PeSpec library = sound();
  // Zero means that there is no entry point, which is normal for a library and must not be taken
  // for an address outside the code.
  library.entry_point = 0;
  PeSpec outside = sound();
  // The two sections start at 0x1000 and 0x2000, so 0x9000 lies past both.
  outside.entry_point = 0x9000;
  PeSpec in_data = sound();
  // Falls 0x10 bytes into .data, which is a real section but not marked as code.
  in_data.entry_point = 0x2010;
  PeSpec no_imports = sound();
  no_imports.import_size = 0;
  PeSpec pe32 = sound();
  pe32.pe32plus = false;
  // In a PE32 header the data directories start 96 bytes into the optional header, in PE32+ 112.
  // Reading the empty import entry here shows that the right offset is used.
  pe32.import_size = 0;
  PeSpec random4096 = sound();
  // Exactly 4096 bytes is the smallest section that is measured; the next variant is one byte
  // short and stays silent.
  random4096.sections.push_back({".enc", random_bytes(4096, 3)});
  PeSpec random4095 = sound();
  random4095.sections.push_back({".enc", random_bytes(4095, 3)});
  PeSpec random_data = sound();
  // Large and random enough to be measured, but marked as data. Resources are often compressed, so
  // only code is judged by its entropy.
  random_data.sections.push_back({".rsrc", random_bytes(8192, 3), kData});
  PeSpec past_end = sound();
  past_end.sections.push_back({".enc", random_bytes(4096, 3)});
  // Claims 0x10000 bytes where only 4096 follow. The same random bytes with an honest size are
  // reported as scrambled; with this claim the section is not measured.
  past_end.sections.back().raw_size_override = 0x10000;
  const Case cases[] = {
      {"sound program", sound(), "exe", {}},
      {"disguised", sound(), "jpg", {"A Windows program disguised as a .jpg file."}},
      {"no extension", sound(), "", {}},
      {"packer names keep their case, last one wins", upx, "exe", {kPacked}},
      {"library without entry point", library, "dll", {}},
      {"entry point in no section", outside, "exe", {kEntry}},
      {"entry point in a data section", in_data, "exe", {kEntry}},
      {"no imports", no_imports, "exe", {kNoImports}},
      {"PE32 directories", pe32, "exe", {kNoImports}},
      {"4096 random code bytes", random4096, "exe", {kScrambled}},
      {"4095 random code bytes are not measured", random4095, "exe", {}},
      {"random data that is not code", random_data, "exe", {}},
      {"section claiming bytes past the end", past_end, "exe", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole list is compared, so an empty expectation means no finding of any kind.
    EXPECT_EQ(finding_texts(check_pe_bytes(build_pe(c.spec), c.ext)), c.expected);
  }
}

TEST(WindowsProgram, DamagedOrShortHeaders) {
  std::string tiny(100, '\0');
  tiny[0] = 'M';
  tiny[1] = 'Z';
  // The field at 0x3C gives the position of the PE header, low byte first. With the other bytes
  // zero it reads 240, past the 100 bytes there are.
  tiny[0x3C] = static_cast<char>(0xF0);  // e_lfanew past the head
  EXPECT_EQ(finding_texts(check_pe_bytes(tiny, "scr")), std::vector<std::string>{kDamaged});
  // The disguise is reported first and does not stop the header check, so both findings appear.
  EXPECT_EQ(finding_texts(check_pe_bytes(tiny, "pdf")),
            (std::vector<std::string>{"A Windows program disguised as a .pdf file.", kDamaged}));

  // A head that ends inside the optional header: what cannot be read does not fire.
  PeSpec spec;
  // An empty import table would be reported if it could be read, so silence below shows that
  // unread fields are not taken for zeros.
  spec.import_size = 0;
  spec.sections = {{".text", text_section(0x1000)}};
  const std::string image = build_pe(spec);
  // The signature and file header take 24 bytes. A cut 30 bytes past 0x80 leaves 6 bytes of the
  // optional header; the next cut, at 20, falls inside the file header.
  EXPECT_EQ(finding_texts(check_pe_bytes(image, "exe", 0x80 + 30)), std::vector<std::string>{});
  EXPECT_EQ(finding_texts(check_pe_bytes(image, "exe", 0x80 + 20)), std::vector<std::string>{});
}

// A section beyond the kept head is read from the open file for its entropy.
TEST(WindowsProgram, SectionBeyondTheHeadIsReadFromTheFile) {
  kelvarin::testing::TempDir dir("kelvarin-shield");
  PeSpec spec;
  // The padding alone is larger than the 0x600000-byte head, so .enc lies wholly beyond it. The
  // padding is marked as data and raises nothing itself.
  spec.sections = {
      {".text", text_section(0x1000)}, {".pad", std::string(0x680000, 'p'), kData}, {".enc", random_bytes(0x8000, 9)}};
  const std::string image = build_pe(spec);
  ASSERT_GT(image.size(), 0x600000u + 0x8000u);
  const std::filesystem::path file = dir.path() / "big.exe";
  write_file(file, image);
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  FileVerdict v;
  // The true size and the open file go along with the shortened head; without the descriptor the
  // last section could not be measured.
  check_windows_program(v, std::string_view(image).substr(0, 0x600000), "exe", image.size(), fd);
  EXPECT_EQ(finding_texts(v), std::vector<std::string>{kScrambled});
  // The file shrank after its size was taken: the read comes up short and is skipped.
  FileVerdict shrunk;
  // Leaves 0x100 bytes past the head, well before .enc begins, while image.size() still claims the
  // old length.
  ASSERT_EQ(::truncate(file.c_str(), 0x600000 + 0x100), 0);
  check_windows_program(shrunk, std::string_view(image).substr(0, 0x600000), "exe", image.size(), fd);
  EXPECT_EQ(finding_texts(shrunk), std::vector<std::string>{});
  ::close(fd);
}

// Every prefix of a program and an archive, each in an allocation of exactly
// its size, so the sanitizer build catches any read past the head.
TEST(ContentChecks, TruncatedHeadsNeverReadPastTheirEnd) {
  PeSpec spec;
  // A packer name, a writable and executable section and random bytes lead the checks down several
  // paths while the head is being cut.
  spec.sections = {{"UPX0", text_section(0x1000)}, {".enc", random_bytes(0x1000, 2), kWriteExecute}};
  const std::string image = build_pe(spec);
  const std::string zip = build_zip({{"a.exe", "MZ"}, {"word/vbaProject.bin", "x", true}, {"c.js", "y"}});
  // Copies into a block of just the needed size. A std::string keeps a terminator and often spare
  // room behind its text, where a read past the end could go unnoticed.
  auto exact = [](std::string_view bytes) {
    std::unique_ptr<char[]> copy(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
  };
  // Starts one byte past the 64-byte DOS header and grows to 0x600, so the cut passes through each
  // later header field it reaches.
  for (std::size_t n = 65; n <= 0x600; ++n) {
    auto copy = exact(std::string_view(image).substr(0, n));
    FileVerdict v;
    check_windows_program(v, {copy.get(), n}, "exe", image.size(), -1);
    EXPECT_LE(v.findings.size(), 5u);
  }
  for (std::size_t n = 0; n <= zip.size(); ++n) {
    auto copy = exact(std::string_view(zip).substr(0, n));
    FileVerdict v;
    check_zip_archive(v, "zip", {copy.get(), n});
    // The archive has three entries, so no shortened copy may yield more.
    EXPECT_LE(walk_zip_entries({copy.get(), n}).size(), 3u);
  }
}

TEST(ElfProgram, DisguiseByExtension) {
  // No extension, or one that programs and libraries commonly carry, is no disguise.
  for (const char* ok : {"", "o", "so", "elf", "bin", "out"}) {
    FileVerdict v;
    check_elf_program(v, ok);
    EXPECT_TRUE(v.findings.empty()) << ok;
  }
  FileVerdict v;
  check_elf_program(v, "pdf");
  EXPECT_EQ(finding_texts(v), std::vector<std::string>{"A program disguised as a .pdf file."});
}

// The names found follow this text, joined by commas and closed with a full stop, as in "a.exe,
// dir/b.JS, c.dll."
const std::string kPrograms = "The archive contains programs or scripts: ";
const std::string kLocked = "The archive is password-protected, which hides its contents from scanners.";
const std::string kBomb = "The archive expands to a huge size (a possible zip bomb).";
const std::string kJava = "Java programs run with your account's rights. Only open ones you trust.";
const std::string kMacros = "This document contains macros (small programs that can run when it is opened).";
const std::string kMacroFile = "Macro-enabled Office file: macros are a common way to install malware.";

TEST(ZipArchive, FindingsByEntriesAndExtension) {
  struct Case {
    const char* what;
    std::vector<ZipEntrySpec> entries;
    const char* ext;
    std::vector<std::string> expected;
  };
  // Four programs, of which the finding lists the first three. The upper-case JS shows that case
  // does not matter for the match, while the name is printed as written.
  const std::vector<ZipEntrySpec> four = {{"a.exe", "MZ"}, {"dir/b.JS", "x"}, {"c.dll", "y"}, {"d.vbs", "z"}};
  const std::vector<ZipEntrySpec> locked = {{"word/document.xml", "secret", true}};
  // Two macro entries that differ in folder and case must lead to a single macro finding.
  const std::vector<ZipEntrySpec> macros = {
      {"word/document.xml", "<w/>"}, {"word/vbaProject.bin", "VBA"}, {"x/VBAPROJECT.BIN", "VBA"}};
  // The walk follows the real compressed sizes; only the expanded sizes are claimed.
  const std::string k1000(1000, 'z');
  // The claimed sizes add up to exactly 1,000,000,000 bytes, the most that passes whatever the
  // ratio.
  const std::vector<ZipEntrySpec> bomb_edge = {{"a.txt", k1000, false, false, 0, 500'000'000},
                                               {"b.txt", "y", false, false, 0, 500'000'000}};
  // One claimed byte more, against about 1,000 real ones, gives a ratio of nearly a million to
  // one, and both conditions for a bomb are met.
  const std::vector<ZipEntrySpec> bomb = {{"a.txt", k1000, false, false, 0, 500'000'000},
                                          {"b.txt", "y", false, false, 0, 500'000'001}};
  // Over the size limit, but 1,000,000,001 claimed bytes against 1,000,001 real ones is a ratio
  // just under 1000, so it passes.
  const std::vector<ZipEntrySpec> dense = {{"a.txt", std::string(1'000'001, 'd'), false, false, 0, 1'000'000'001}};
  // With a data descriptor the sizes follow the data instead of standing in the header. The walk
  // cannot tell where the next header starts, so b.exe is not reached.
  const std::vector<ZipEntrySpec> descriptor = {{"a.txt", "x", false, true}, {"b.exe", "MZ"}};
  // What is reported depends on the extension too: the same encrypted entry is a finding in an apk
  // but not in a docx, and a jar gets the Java text instead of a list of its programs.
  const Case cases[] = {
      {"first three programs, in order", four, "zip", {kPrograms + "a.exe, dir/b.JS, c.dll."}},
      {"disk images are left out", {{"disk.iso", "i"}, {"x.img", "i"}, {"n.one", "o"}}, "zip", {}},
      {"no extension or a trailing dot", {{"exe", "x"}, {"run.", "x"}}, "zip", {}},
      {"office container hides neither list", locked, "docx", {}},
      {"encrypted apk", locked, "apk", {kLocked}},
      {"jar: encrypted and java", {{"A.class", "c", true}, {"run.bat", "b"}}, "jar", {kLocked, kJava}},
      {"macros in an Open XML file, once", macros, "docm", {kMacros, kMacroFile}},
      {"exactly 1,000,000,000 bytes never is a bomb", bomb_edge, "zip", {}},
      {"one byte more with a huge ratio", bomb, "zip", {kBomb}},
      {"huge but ratio 1000 or less", dense, "zip", {}},
      {"a data descriptor ends the walk", descriptor, "zip", {}},
      {"empty archive", {}, "zip", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileVerdict v;
    check_zip_archive(v, c.ext, build_zip(c.entries));
    EXPECT_EQ(finding_texts(v), c.expected);
  }
}

TEST(ZipArchive, WalkStopsAtEntryLimitAndHeadEnd) {
  std::vector<ZipEntrySpec> many;
  // With last.exe this makes 4000 entries, so the program is the last one the walk still looks at.
  for (int i = 0; i < 3999; ++i) many.push_back({"f" + std::to_string(i) + ".txt"});
  many.push_back({"last.exe"});
  FileVerdict at_limit;
  check_zip_archive(at_limit, "zip", build_zip(many));
  EXPECT_EQ(finding_texts(at_limit), std::vector<std::string>{kPrograms + "last.exe."});

  // Renamed so that the only program left is entry 4001, one past the limit; any finding would
  // come from there.
  many.back().name = "f3999.txt";
  many.push_back({"beyond.exe"});
  EXPECT_EQ(walk_zip_entries(build_zip(many)).size(), 4000u);
  FileVerdict past_limit;
  check_zip_archive(past_limit, "zip", build_zip(many));
  EXPECT_TRUE(past_limit.findings.empty());

  // A header whose name runs past the head ends the walk before that entry.
  const std::string zip = build_zip({{"a.txt", "abc"}, {"long-name.exe", "MZ"}});
  // A local header is 30 bytes, then come the name "a.txt" with 5 and the data "abc" with 3, so
  // the second header starts at 38.
  const std::size_t second = 30 + 5 + 3;
  EXPECT_EQ(walk_zip_entries(std::string_view(zip).substr(0, second + 30 + 4)).size(), 1u);
  // All 13 bytes of the second name fit but none of its data. The name is enough for an entry to
  // count.
  EXPECT_EQ(walk_zip_entries(std::string_view(zip).substr(0, second + 30 + 13)).size(), 2u);
}

// Real archives made by the zip tool: encryption is seen, a nested archive's
// entries are not (only the outer headers are walked).
TEST(ZipArchive, RealArchivesFromTheZipTool) {
  kelvarin::testing::TempDir dir("kelvarin-shield");
  write_file(dir.path() / "tool.exe", "MZ not really");
  write_file(dir.path() / "notes.txt", "hello");
  // Runs the zip tool inside the test folder, so the archives hold bare file names. A failed
  // ASSERT leaves only this helper; the test itself goes on.
  auto zip = [&](std::vector<std::string> args) {
    auto run = os::run_process("zip", args, {.working_dir = dir.path(), .capture_output = true});
    ASSERT_TRUE(run.has_value()) << run.error().message;
    ASSERT_EQ(run->exit_code, 0) << run->output;
  };
  zip({"-q", "-P", "secret", "locked.zip", "notes.txt"});
  zip({"-q", "inner.zip", "tool.exe"});
  // With -0 the inner archive is stored uncompressed, so its own headers lie readable inside the
  // outer one. The walk has to step over them by size; a plain search for header marks would find
  // tool.exe.
  zip({"-q", "-0", "outer.zip", "inner.zip", "notes.txt"});

  FileVerdict locked;
  check_zip_archive(locked, "zip", read_whole(dir.path() / "locked.zip"));
  EXPECT_EQ(finding_texts(locked), std::vector<std::string>{kLocked});
  FileVerdict inner;
  check_zip_archive(inner, "zip", read_whole(dir.path() / "inner.zip"));
  EXPECT_EQ(finding_texts(inner), std::vector<std::string>{kPrograms + "tool.exe."});
  const auto outer = walk_zip_entries(read_whole(dir.path() / "outer.zip"));
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[0].name, "inner.zip");
  EXPECT_EQ(outer[1].name, "notes.txt");
}

TEST(OfficeAndPdf, MarkerRules) {
  // The mark at the start of old binary Office files, put before each sample so that only the
  // words after it differ.
  const std::string ole(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  struct Case {
    std::string content;
    std::vector<std::string> expected;
  };
  const std::string kOldMacros = "This Office file contains macros.";
  const std::string kAutoRun = "An old-style Office file with macros that start by themselves and run commands.";
  // A macro storage marker, VBA or Macros, is needed for any finding. If a self-starting macro
  // name and a command marker are there too, the stronger text replaces the plain one; the first
  // row lacks the command and keeps the plain text.
  const Case office[] = {
      {ole + "VBA AutoOpen", {kOldMacros}},
      {ole + "Macros Document_Open CreateObject", {kAutoRun}},
      {ole + "AutoOpen Shell", {}},      // no macro storage
      {ole + "vba autoopen shell", {}},  // markers are case-sensitive
      {ole + "plain", {}},
  };
  for (const Case& c : office) {
    FileVerdict v;
    check_office_file(v, c.content);
    EXPECT_EQ(finding_texts(v), c.expected) << c.content;
  }
  const std::string kLaunch = "The PDF can launch other programs when opened.";
  const std::string kScript = "The PDF runs JavaScript as soon as it opens.";
  const std::string kHidden = "The PDF hides another file inside it.";
  // A launch action takes the place of the script finding, which by itself needs both a script and
  // an action on opening. An embedded file is reported only beside a script or a launch action, so
  // /EmbeddedFile with just /OpenAction gives nothing.
  const Case pdf[] = {
      {"%PDF /Launch /JavaScript /OpenAction", {kLaunch}},
      {"%PDF /Launch /JavaScript /OpenAction /EmbeddedFile", {kLaunch, kHidden}},
      {"%PDF /JS /AA", {kScript}},
      {"%PDF /JavaScript", {}},
      {"%PDF /EmbeddedFile /OpenAction", {}},
      {"%PDF /EmbeddedFile /JS", {kHidden}},
  };
  for (const Case& c : pdf) {
    FileVerdict v;
    check_pdf(v, c.content);
    EXPECT_EQ(finding_texts(v), c.expected) << c.content;
  }
}

}  // namespace
}  // namespace kelvarin::shield
