#pragma once
// Helpers shared by this library's tests: PDFs as shared byte buffers and
// encrypted copies made by qpdf.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kelvarin/pdf/document.h"
#include "kelvarin/pdf/testing/pdf_writer.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::pdf::testing {

inline PdfBytes bytes_of(const std::string& text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Encrypts `plain` with qpdf ("--encrypt user owner bits"); empty on failure.
inline std::string qpdf_encrypted(const std::string& plain, const std::string& user, int bits,
                                  const std::string& extra = "") {
  kelvarin::testing::TempDir dir("kelvarin-pdf-qpdf");
  auto in = dir.path() / "in.pdf", out = dir.path() / "out.pdf";
  write_all(in, plain);
  std::string cmd = "qpdf " + extra + " --encrypt '" + user + "' owner " + std::to_string(bits) + " -- '" +
                    in.string() + "' '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_all(out);
}

// Overwrites the first `from` with `to` of the same length, keeping offsets.
inline bool patch_same_length(std::string& bytes, const std::string& from, const std::string& to) {
  auto at = bytes.find(from);
  if (at == std::string::npos || from.size() != to.size()) return false;
  bytes.replace(at, from.size(), to);
  return true;
}

inline std::string one_page_text(const std::string& text) {
  TestPdf pdf;
  pdf.pages.push_back({.content = text_at(72, 700, text)});
  return make_pdf(pdf);
}

}  // namespace kelvarin::pdf::testing
