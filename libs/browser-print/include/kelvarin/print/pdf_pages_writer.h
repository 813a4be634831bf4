#pragma once
// Writes a PDF made of one picture per page, page by page, so a job never
// holds more than one page: Flate-compressed RGB (lossless), each page its
// paper's size with the picture at its place.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kelvarin/print/page_source.h"

namespace kelvarin::print {

class PdfPagesWriter {
 public:
  // `sink` receives the bytes in order; a false return stops the writer.
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;
  explicit PdfPagesWriter(Sink sink);
  // Page of paper_w x paper_h mm with the picture at (x, y) mm from the top-left.
  bool add_page(const PagePicture& picture, float paper_w_mm, float paper_h_mm, float x_mm, float y_mm, float w_mm,
                float h_mm);
  // Pages tree, catalogue and cross-reference table.
  bool finish();

 private:
  bool emit(std::string_view text);
  bool emit_bytes(std::span<const std::uint8_t> bytes);
  int begin_object();
  Sink sink_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint64_t> object_offsets_;  // index = object number - 1
  std::vector<int> page_objects_;
  bool ok_ = true;
};

}  // namespace kelvarin::print
