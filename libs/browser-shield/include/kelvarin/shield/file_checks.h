#pragma once

// Content checks of the file scan for files whose leading bytes show their
// type: Windows and ELF programs, ZIP archives, old-style Office files and
// PDFs. They look at the kept head only (a Windows program's section beyond
// it is read from the open file) and add warnings, never dangers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/shield/verdict.h"

namespace kelvarin::shield {

// `fd` is the scan's open file, read with pread for sections beyond the head.
void check_windows_program(FileVerdict& verdict, std::string_view head, std::string_view ext, std::uint64_t size,
                           int fd);
void check_elf_program(FileVerdict& verdict, std::string_view ext);
void check_zip_archive(FileVerdict& verdict, std::string_view ext, std::string_view head);
void check_office_file(FileVerdict& verdict, std::string_view head);
void check_pdf(FileVerdict& verdict, std::string_view head);

// Bits per byte, 0 to 8.
double byte_entropy(std::string_view bytes);

struct ArchiveEntry {
  std::string name;  // UTF-8, invalid sequences replaced
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  bool encrypted = false;
};

// The local file headers that lie wholly inside `head`, at most 4000.
std::vector<ArchiveEntry> walk_zip_entries(std::string_view head);

}  // namespace kelvarin::shield
