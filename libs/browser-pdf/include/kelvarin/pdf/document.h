#pragma once
// PDF documents: opening bytes with the error kinds the viewer reports, page
// sizes in points and rendering a page to RGBA, all in page display space:
// points, origin at the top-left corner of the page as displayed, y down.
//
// A parsed document and everything made from it belong to the one thread
// that opened it (a PDF worker or a print job); nothing here is shared.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
typedef struct kpdf_doc kpdf_doc;
typedef struct kpdf_cache kpdf_cache;
}

namespace kelvarin::pdf {

using PdfBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

enum class PdfOpenError { Invalid, MissingIdEntry, PasswordProtected, InvalidEncryption, UnsupportedAlgorithm };
// "Invalid", "Decryption(PasswordProtected)", ...
std::string_view debug_form(PdfOpenError error);

// A box in PDF user space.
struct PdfBox {
  double left = 0, bottom = 0, right = 0, top = 0;
};

struct PageGeometry {
  PdfBox media_box{};
  PdfBox crop_box{};
  int rotation = 0;  // 0, 90, 180 or 270, clockwise
};

struct PageSize {
  float width = 0, height = 0;
  friend bool operator==(const PageSize&, const PageSize&) = default;
};

inline constexpr PageSize kA4Points{595.2756f, 841.8898f};

// The parser's document. Move-only; it keeps the bytes alive.
class ParsedPdf {
 public:
  static std::expected<ParsedPdf, PdfOpenError> open(PdfBytes bytes);
  ParsedPdf(ParsedPdf&& other) noexcept;
  ParsedPdf& operator=(ParsedPdf&& other) noexcept;
  ~ParsedPdf();

  std::size_t page_count() const;
  std::optional<PageGeometry> page_geometry(std::size_t index) const;
  // The information dictionary's Title as stored, or empty.
  std::string title_bytes() const;
  kpdf_doc* raw() const { return doc_; }

 private:
  ParsedPdf() = default;
  PdfBytes bytes_;
  kpdf_doc* doc_ = nullptr;
};

// Interpreter caches of one document (loaded pages; fonts and images stay in
// the parser's store). Made once after opening, reused for every page call.
class PageCaches {
 public:
  explicit PageCaches(const ParsedPdf& document);
  PageCaches(PageCaches&& other) noexcept;
  PageCaches& operator=(PageCaches&&) = delete;
  ~PageCaches();
  kpdf_cache* raw() const { return cache_; }

 private:
  kpdf_cache* cache_ = nullptr;
};

struct PdfDocument {
  const ParsedPdf* document = nullptr;  // not owned; outlives this
  PageCaches render_caches;
  // A spent picture's pixels, drawn into by the next render: a 300 dpi page
  // is larger than what the allocator keeps for reuse, so a fresh buffer
  // would be mapped and faulted in anew for every page.
  std::vector<std::uint8_t> spare_pixels;
  explicit PdfDocument(const ParsedPdf& parsed) : document(&parsed), render_caches(parsed) {}
};

struct RenderedPage {
  std::vector<std::uint8_t> pixels;  // RGBA, rows from the top, alpha 255
  std::size_t page_index = 0;
  std::size_t width = 0, height = 0;
};

// The size rule: crop box within the media box, A4 for a degenerate box,
// each side at least one point, swapped for 90 and 270.
PageSize page_size_for(const PageGeometry& geometry);

// Row-vector affine map (x', y') = (a x + c y + e, b x + d y + f) from user
// space to display space times `scale`.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
Affine display_transform(const PageGeometry& geometry, double scale);

// No picture is larger than this: a page as wide as the 65535-pixel limit
// would otherwise take gigabytes; the scale is lowered to fit instead.
inline constexpr std::uint64_t kMaxRenderPixels = 40'000'000;

// Pages of pictures of this many pixels and more get a second thread that
// clears and spreads their rows beside the drawing: at 300 dpi those passes
// over a 35 MB picture are a fifth of a page's time, and a reader waits for
// the whole page. Smaller pages would spend more on the thread than it saves.
inline constexpr std::uint64_t kTwoThreadsFromPixels = 4'000'000;

struct RenderLimits {
  std::uint32_t max_side = 65535;  // the GPU's texture limit where lower
  std::uint64_t max_pixels = kMaxRenderPixels;
  std::uint64_t two_threads_from_pixels = kTwoThreadsFromPixels;
};

// The scale actually rendered: `scale` lowered until both sides fit
// `max_side` and their product fits `max_pixels`.
double fitted_render_scale(PageSize size, double scale, const RenderLimits& limits);

std::optional<PageSize> page_size_points(const PdfDocument& document, std::size_t page_index);
std::optional<RenderedPage> render_page_rgba(PdfDocument& document, std::size_t page_index, float scale,
                                             const RenderLimits& limits = {});
// Hands a picture that is no longer needed back for the next render.
void give_back_pixels(PdfDocument& document, std::vector<std::uint8_t> pixels);

}  // namespace kelvarin::pdf
