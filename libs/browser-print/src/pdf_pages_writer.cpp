// A PDF of page pictures, written as it goes.

#include <fmt/format.h>

#include <zlib.h>

#include "kelvarin/print/pdf_pages_writer.h"

namespace kelvarin::print {
namespace {
// Objects 1 and 2 are the pages tree and the catalogue, written last, so
// every page can name its parent before the tree exists.
constexpr int kPagesObject = 1;
constexpr int kCatalogObject = 2;
// PDF lengths are in points, 72 to the inch: 210 mm becomes about 595.28.
constexpr float kPointsPerMm = 72.0f / 25.4f;
}  // namespace

// The two zero offsets hold the places of objects 1 and 2 until `finish` fills them in, so the
// first object begun gets number 3. The bytes above 127 in the header mark the file as binary.
PdfPagesWriter::PdfPagesWriter(Sink sink) : sink_(std::move(sink)), object_offsets_(2, 0) {
  emit("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

// Once the sink fails, `ok_` stays false and nothing more is sent, so callers may emit several
// pieces and check only at the end. `offset_` must count every byte sent, as the cross-reference
// table is built from it.
bool PdfPagesWriter::emit_bytes(std::span<const std::uint8_t> bytes) {
  if (!ok_) return false;
  ok_ = sink_(bytes);
  offset_ += bytes.size();
  return ok_;
}

bool PdfPagesWriter::emit(std::string_view text) {
  return emit_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Object n has its offset at index n - 1, so the size after the push is the new number. Call it
// only when the previous object is closed.
int PdfPagesWriter::begin_object() {
  object_offsets_.push_back(offset_);
  int number = static_cast<int>(object_offsets_.size());
  emit(fmt::format("{} 0 obj\n", number));
  return number;
}

// Writes three objects in turn: the image, the drawing instructions and the page that refers to
// both. Positions are in millimetres from the paper's top-left corner.
bool PdfPagesWriter::add_page(const PagePicture& picture, float paper_w_mm, float paper_h_mm, float x_mm, float y_mm,
                              float w_mm, float h_mm) {
  // RGB rows, compressed in pieces so a 35 MB page never exists twice.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width) * 3);
  std::vector<std::uint8_t> packed;
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  std::vector<std::uint8_t> chunk(1 << 16);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* src = picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4;
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // The fourth source byte, alpha, is dropped; the picture's colours are used as they are.
      row[x * 3] = src[x * 4];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 2];
    }
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    int flush = y + 1 == picture.height ? Z_FINISH : Z_NO_FLUSH;
    // A full chunk may mean deflate holds more output, so it is called again until space is left
    // over. That also uses up the whole row before its buffer is overwritten by the next one.
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      packed.insert(packed.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  }
  // With no rows the loop never passes Z_FINISH, so the empty stream is ended here.
  if (picture.height == 0) {
    z.avail_in = 0;
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    deflate(&z, Z_FINISH);
    packed.insert(packed.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
  }
  deflateEnd(&z);

  // Begun only after compression, because the dictionary before the data must state the packed
  // length.
  int image = begin_object();
  emit(
      fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8 /Filter /FlateDecode /Length {} >>\nstream\n",
                  picture.width, picture.height, packed.size()));
  emit_bytes(packed);
  emit("\nendstream\nendobj\n");
  packed = {};

  float pw = paper_w_mm * kPointsPerMm, ph = paper_h_mm * kPointsPerMm;
  float iw = w_mm * kPointsPerMm, ih = h_mm * kPointsPerMm;
  // PDF measures up from the bottom edge. On 297 mm paper, a picture at y 10 with height 277 has
  // its lower edge 297 - 287 = 10 mm up, about 28.35 points.
  float ix = x_mm * kPointsPerMm, iy = ph - (y_mm + h_mm) * kPointsPerMm;
  std::string content = fmt::format("q {:.4f} 0 0 {:.4f} {:.4f} {:.4f} cm /Im Do Q\n", iw, ih, ix, iy);
  int contents = begin_object();
  emit(fmt::format("<< /Length {} >>\nstream\n{}endstream\nendobj\n", content.size(), content));
  int page = begin_object();
  emit(
      fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 {:.4f} {:.4f}] "
                  "/Resources << /XObject << /Im {} 0 R >> >> /Contents {} 0 R >>\nendobj\n",
                  kPagesObject, pw, ph, image, contents));
  page_objects_.push_back(page);
  return ok_;
}

// Call once, after the last page: the page tree needs the number of every page, and the table
// needs every offset.
bool PdfPagesWriter::finish() {
  object_offsets_[kPagesObject - 1] = offset_;
  std::string kids;
  for (int p : page_objects_) kids += fmt::format("{} 0 R ", p);
  emit(fmt::format("{} 0 obj\n<< /Type /Pages /Kids [{}] /Count {} >>\nendobj\n", kPagesObject, kids,
                   page_objects_.size()));
  object_offsets_[kCatalogObject - 1] = offset_;
  emit(fmt::format("{} 0 obj\n<< /Type /Catalog /Pages {} 0 R >>\nendobj\n", kCatalogObject, kPagesObject));
  std::uint64_t xref = offset_;
  // The extra entry is object 0, the head of the free list. One page makes objects 1 to 5, so the
  // size is 6.
  std::string table = fmt::format("xref\n0 {}\n0000000000 65535 f \n", object_offsets_.size() + 1);
  // Each entry must be exactly 20 bytes, hence the zero padding and the space before the line end.
  for (auto o : object_offsets_) table += fmt::format("{:010} 00000 n \n", o);
  table += fmt::format("trailer\n<< /Size {} /Root {} 0 R >>\nstartxref\n{}\n%%EOF\n", object_offsets_.size() + 1,
                       kCatalogObject, xref);
  emit(table);
  return ok_;
}

}  // namespace kelvarin::print
