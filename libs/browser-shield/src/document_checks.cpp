// Checks of containers and documents: ZIP archives (Office Open XML, Java and
// Android archives among them), old-style Office files and PDFs. A small
// strict walk of ZIP local headers over the kept head, since the limits here
// (entries inside the head only, 4000 at most, stop at a data descriptor)
// are ours to control and a library would want the central directory.

#include <algorithm>

#include "byte_search.h"
#include "file_util.h"
#include "kelvarin/base/text.h"
#include "kelvarin/shield/file_checks.h"

namespace kelvarin::shield {

namespace {

constexpr std::size_t kMaxArchiveEntries = 4000;

bool contains(std::string_view text, std::string_view marker) { return contains_bytes(text, marker); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> markers) {
  return std::ranges::any_of(markers, [&](std::string_view m) { return contains(text, m); });
}

// Reads a little-endian number: the bytes 34 12 (hex) give 0x1234. There is no bounds check here,
// so the caller must know that `width` bytes follow `offset`. The cast to unsigned char keeps
// bytes above 0x7F from being sign-extended.
std::uint64_t le(std::string_view head, std::uint64_t offset, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) { value |= std::uint64_t{static_cast<unsigned char>(head[offset + i])} << (8 * i); }
  return value;
}

// The text after the last dot, ASCII lower-cased; empty without one.
std::string extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A name that ends in a dot has no extension either.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return base::ascii_lowercase(name.substr(dot + 1));
}

}  // namespace

std::vector<ArchiveEntry> walk_zip_entries(std::string_view head) {
  std::vector<ArchiveEntry> entries;
  std::uint64_t offset = 0;
  const std::uint64_t size = head.size();
  // A header's claimed sizes can carry `offset` past the end of the head, so that is tested before
  // the subtraction, which would wrap.
  while (offset <= size && size - offset >= 4 && head.substr(offset, 4) == std::string_view("PK\3\4", 4)) {
    // The fixed part of a local header takes 30 bytes, and the reads below stay inside it.
    if (size - offset < 30) break;
    const std::uint64_t flags = le(head, offset + 6, 2);
    const std::uint64_t compressed = le(head, offset + 18, 4);
    const std::uint64_t uncompressed = le(head, offset + 22, 4);
    const std::uint64_t name_length = le(head, offset + 26, 2);
    const std::uint64_t extra_length = le(head, offset + 28, 2);
    if (size - offset - 30 < name_length) break;
    // The entry is stored before the stop conditions are tested, so one with unknown sizes is
    // still listed; only the walk beyond it ends.
    entries.push_back(
        {base::sanitize_utf8(head.substr(offset + 30, name_length)), compressed, uncompressed, (flags & 1) != 0});
    // Sizes in a trailing descriptor, or in a ZIP64 record: the next
    // header's place is unknown.
    if ((flags & 8) || compressed == 0xFFFFFFFF || entries.size() == kMaxArchiveEntries) break;
    // With an 8-byte name, no extra field and 100 bytes of data, the next header is expected 138
    // bytes further on.
    offset += 30 + name_length + extra_length + compressed;
  }
  return entries;
}

void check_zip_archive(FileVerdict& verdict, std::string_view ext, std::string_view head) {
  const std::vector<ArchiveEntry> entries = walk_zip_entries(head);
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  bool encrypted = false;
  // These are views of the names held in `entries`, which must stay alive and unchanged until the
  // warning text is built.
  std::vector<std::string_view> programs;
  for (const ArchiveEntry& entry : entries) {
    compressed += entry.compressed_size;
    uncompressed += entry.uncompressed_size;
    encrypted = encrypted || entry.encrypted;
    const std::string entry_ext = extension_of(entry.name);
    // Disk images and `one` files are left out of the list, even where the extension counts as
    // risky elsewhere.
    if (!entry_ext.empty() && is_risky_extension(entry_ext) && !one_of(entry_ext, {"iso", "img", "one"})) {
      programs.push_back(entry.name);
    }
  }
  const bool office = one_of(ext, {"docx", "docm", "xlsx", "xlsm", "pptx", "pptm", "dotm", "xlam", "odt", "ods"});

  // This looks at the content whatever the extension, so a macro project inside a file named .docx
  // or .zip is reported too. Matching the end of the name lets it sit in any folder of the
  // archive.
  auto macros = std::ranges::find_if(
      entries, [](const ArchiveEntry& e) { return base::ascii_iends_with(e.name, "vbaproject.bin"); });
  if (macros != entries.end()) {
    add_warning(verdict, "This document contains macros (small programs that can run when it is opened).");
  }
  if (one_of(ext, {"docm", "xlsm", "pptm", "dotm", "xlam"})) {
    add_warning(verdict, "Macro-enabled Office file: macros are a common way to install malware.");
  }
  // Office names skip both the program list and the password warning. A jar or apk skips only the
  // list, since code is what such a file is for.
  if (!office) {
    if (ext != "jar" && ext != "apk" && !programs.empty()) {
      std::string names;
      // At most three names are shown, which keeps the message short for an archive full of
      // programs.
      for (std::size_t i = 0; i < programs.size() && i < 3; ++i) {
        if (i) names += ", ";
        names += programs[i];
      }
      add_warning(verdict, "The archive contains programs or scripts: " + names + ".");
    }
    if (encrypted) add_warning(verdict, "The archive is password-protected, which hides its contents from scanners.");
  }
  // The first test also protects the division. The division drops fractions, so the ratio must
  // reach 1001: 2,000,000 bytes growing to 2,002,000,000 are reported, growing to 2,000,000,000
  // they are not.
  if (compressed > 0 && uncompressed > 1'000'000'000 && uncompressed / compressed > 1000) {
    add_warning(verdict, "The archive expands to a huge size (a possible zip bomb).");
  }
  if (ext == "jar") add_warning(verdict, "Java programs run with your account's rights. Only open ones you trust.");
}

// Works on marker strings in the raw bytes, upper and lower case distinct, without parsing the
// container. Self-starting names count only next to a macro marker, and the stronger warning needs
// a command marker as well; macros lacking either part get the plain one.
void check_office_file(FileVerdict& verdict, std::string_view head) {
  const bool macros = contains_any(head, {"VBA", "Macros"});
  const bool auto_start =
      macros && contains_any(head, {"AutoOpen", "Auto_Open", "Document_Open", "Workbook_Open", "AutoExec"});
  const bool runs_commands =
      contains_any(head, {"Shell", "CreateObject", "WScript", "powershell", "URLDownloadToFile"});
  if (auto_start && runs_commands) {
    add_warning(verdict, "An old-style Office file with macros that start by themselves and run commands.");
  } else if (macros) {
    add_warning(verdict, "This Office file contains macros.");
  }
}

void check_pdf(FileVerdict& verdict, std::string_view head) {
  const bool javascript = contains_any(head, {"/JavaScript", "/JS"});
  const bool opens = contains_any(head, {"/OpenAction", "/AA"});
  const bool launch = contains(head, "/Launch");
  const bool embedded = contains(head, "/EmbeddedFile");
  // At most one of these two warnings is given, with launching a program taking precedence over
  // JavaScript.
  if (launch) {
    add_warning(verdict, "The PDF can launch other programs when opened.");
  } else if (javascript && opens) {
    add_warning(verdict, "The PDF runs JavaScript as soon as it opens.");
  }
  // An attachment alone is not reported; it needs a launch action or JavaScript beside it.
  if (embedded && (launch || javascript)) add_warning(verdict, "The PDF hides another file inside it.");
}

}  // namespace kelvarin::shield
