/*
 * Wraps the kpdf C calls in owning types and turns PDF pages into RGBA pictures. ParsedPdf::open
 * yields the document, PageCaches is built from it, and PdfDocument joins the two for rendering.
 * Page size and drawing transform both start from effective_box and unrotated_size, so a picture's
 * dimensions and its content agree. The pixel buffer circulates: render_page_rgba takes the spare
 * one, and give_back_pixels returns a spent picture for the next call.
 */
#include "kelvarin/pdf/document.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kelvarin/pdf/large_bytes.h"
#include "mupdf_adapter.h"

namespace kelvarin::pdf {

std::string_view debug_form(PdfOpenError error) {
  switch (error) {
    case PdfOpenError::Invalid: return "Invalid";
    case PdfOpenError::MissingIdEntry: return "Decryption(MissingIDEntry)";
    case PdfOpenError::PasswordProtected: return "Decryption(PasswordProtected)";
    case PdfOpenError::InvalidEncryption: return "Decryption(InvalidEncryption)";
    case PdfOpenError::UnsupportedAlgorithm: return "Decryption(UnsupportedAlgorithm)";
  }
  return "Invalid";
}

// The bytes are stored before parsing, so the parser reads memory this object keeps alive. Moving
// the object moves only the shared pointer, so the data address stays valid. On an error, the
// local's destructor closes whatever doc_ holds.
std::expected<ParsedPdf, PdfOpenError> ParsedPdf::open(PdfBytes bytes) {
  if (!bytes) return std::unexpected(PdfOpenError::Invalid);
  ParsedPdf parsed;
  parsed.bytes_ = std::move(bytes);
  switch (kpdf_open(parsed.bytes_->data(), parsed.bytes_->size(), &parsed.doc_)) {
    case KPDF_OK: return parsed;
    case KPDF_MISSING_ID: return std::unexpected(PdfOpenError::MissingIdEntry);
    case KPDF_PASSWORD: return std::unexpected(PdfOpenError::PasswordProtected);
    case KPDF_INVALID_ENCRYPTION: return std::unexpected(PdfOpenError::InvalidEncryption);
    case KPDF_UNSUPPORTED: return std::unexpected(PdfOpenError::UnsupportedAlgorithm);
    default: return std::unexpected(PdfOpenError::Invalid);
  }
}

ParsedPdf::ParsedPdf(ParsedPdf&& other) noexcept
    : bytes_(std::move(other.bytes_)), doc_(std::exchange(other.doc_, nullptr)) {}

ParsedPdf& ParsedPdf::operator=(ParsedPdf&& other) noexcept {
  if (this != &other) {
    // The old document is closed while its bytes are still held; replacing bytes_ first could free
    // memory it refers to.
    kpdf_close(doc_);
    doc_ = std::exchange(other.doc_, nullptr);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

ParsedPdf::~ParsedPdf() { kpdf_close(doc_); }

std::size_t ParsedPdf::page_count() const {
  int n = doc_ ? kpdf_page_count(doc_) : 0;
  // A negative count becomes 0; cast directly, -1 would turn into a huge page count.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::optional<PageGeometry> ParsedPdf::page_geometry(std::size_t index) const {
  // Also covers a moved-from object, whose page count is 0, and keeps the cast of index to int
  // below in range.
  if (index >= page_count()) return std::nullopt;
  double media[4], crop[4];
  int rotation = 0;
  PageGeometry g;
  if (kpdf_page_geometry(doc_, static_cast<int>(index), media, crop, &rotation) == 0) {
    g.media_box = {media[0], media[1], media[2], media[3]};
    g.crop_box = {crop[0], crop[1], crop[2], crop[3]};
    g.rotation = rotation;
  }
  // A page the parser cannot read keeps the empty boxes, which size as A4.
  return g;
}

std::string ParsedPdf::title_bytes() const {
  std::size_t len = 0;
  char* bytes = kpdf_title(doc_, &len);
  // The explicit length keeps zero bytes inside the title, which UTF-16 titles contain. The copy
  // is made before the C buffer is freed.
  std::string title = bytes ? std::string(bytes, len) : std::string();
  kpdf_free(bytes);
  return title;
}

PageCaches::PageCaches(const ParsedPdf& document) : cache_(kpdf_cache_new(document.raw())) {}
PageCaches::PageCaches(PageCaches&& other) noexcept : cache_(std::exchange(other.cache_, nullptr)) {}
PageCaches::~PageCaches() { kpdf_cache_drop(cache_); }

namespace {

// The effective box: the crop box within the media box; fmax and fmin take
// the other side of a NaN.
PdfBox effective_box(const PageGeometry& g) {
  // A crop of -10 to 500 on a media box of 0 to 612 gives 0 to 500. Boxes that do not overlap come
  // out inverted, which unrotated_size turns into A4.
  return {std::fmax(g.crop_box.left, g.media_box.left), std::fmax(g.crop_box.bottom, g.media_box.bottom),
          std::fmin(g.crop_box.right, g.media_box.right), std::fmin(g.crop_box.top, g.media_box.top)};
}

struct UnrotatedSize {
  double width, height;
};

UnrotatedSize unrotated_size(const PdfBox& box) {
  double w = std::fmax(box.right, box.left) - box.left;
  double h = std::fmax(box.top, box.bottom) - box.bottom;
  constexpr float kTiny = 1.0f / 4096.0f;
  // The negated comparisons are also true for NaN. One degenerate side replaces both with A4,
  // while a merely thin box of 0.5 by 100 becomes 1 by 100.
  if (!(std::fabs(static_cast<float>(w)) > kTiny) || !(std::fabs(static_cast<float>(h)) > kTiny)) {
    return {kA4Points.width, kA4Points.height};
  }
  return {std::max(w, 1.0), std::max(h, 1.0)};
}

bool quarter_turned(int rotation) { return rotation == 90 || rotation == 270; }

}  // namespace

PageSize page_size_for(const PageGeometry& geometry) {
  UnrotatedSize s = unrotated_size(effective_box(geometry));
  PageSize size{static_cast<float>(s.width), static_cast<float>(s.height)};
  if (quarter_turned(geometry.rotation)) std::swap(size.width, size.height);
  return size;
}

Affine display_transform(const PageGeometry& geometry, double scale) {
  PdfBox box = effective_box(geometry);
  UnrotatedSize s = unrotated_size(box);
  // Right and top come from the adjusted size, not the box, so the A4 fallback and the one-point
  // minimum move the origin consistently with page_size_for.
  double l = box.left, b = box.bottom, r = l + s.width, t = b + s.height;
  Affine m;
  switch (geometry.rotation) {
    case 90: m = {0, 1, 1, 0, -b, -l}; break;   // (y - B, x - L)
    case 180: m = {-1, 0, 0, 1, r, -b}; break;  // (R - x, y - B)
    case 270: m = {0, -1, -1, 0, t, r}; break;  // (T - y, R - x)
    default: m = {1, 0, 0, -1, -l, t}; break;   // (x - L, T - y)
  }
  m.a *= scale, m.b *= scale, m.c *= scale, m.d *= scale, m.e *= scale, m.f *= scale;
  return m;
}

double fitted_render_scale(PageSize size, double scale, const RenderLimits& limits) {
  // Zero, negative, infinite and NaN scales give 0, which render_page_rgba turns into an empty
  // picture.
  if (!(scale > 0) || !std::isfinite(scale)) return 0;
  double w = size.width, h = size.height;
  double s = scale;
  double side = std::max(1.0, static_cast<double>(std::min<std::uint32_t>(limits.max_side, 65535)));
  s = std::min(s, side / std::max(w, 1.0));
  s = std::min(s, side / std::max(h, 1.0));
  // A 612 by 792 page at scale 100 is first lowered to 82.7 by the side limit, then to about 9.08
  // here, giving 5559 by 7194 pixels. A max_pixels of 0 turns this limit off.
  if (limits.max_pixels > 0) s = std::min(s, std::sqrt(static_cast<double>(limits.max_pixels) / std::max(w * h, 1.0)));
  return s;
}

std::optional<PageSize> page_size_points(const PdfDocument& document, std::size_t page_index) {
  auto geometry = document.document->page_geometry(page_index);
  if (!geometry) return std::nullopt;
  return page_size_for(*geometry);
}

std::optional<RenderedPage> render_page_rgba(PdfDocument& document, std::size_t page_index, float scale,
                                             const RenderLimits& limits) {
  auto geometry = document.document->page_geometry(page_index);
  if (!geometry) return std::nullopt;
  PageSize size = page_size_for(*geometry);
  double s = fitted_render_scale(size, scale, limits);
  auto pixels_along = [&](double points) {
    // Truncating keeps the product within the pixel limit: 595.2756 points at scale 2 give 1190
    // pixels.
    double px = std::trunc(points * s);
    double side = std::min<std::uint32_t>(limits.max_side, 65535);
    return static_cast<std::size_t>(std::clamp(std::isfinite(px) ? px : 0.0, 0.0, side));
  };
  RenderedPage page;
  page.page_index = page_index;
  page.width = pixels_along(size.width);
  page.height = pixels_along(size.height);
  // The renderer clears the picture itself, so a given-back buffer of the
  // same size is not written twice.
  page.pixels = std::exchange(document.spare_pixels, {});
  resize_large(page.pixels, page.width * page.height * 4);
  // An existing page that scales to nothing returns an empty picture; nullopt is kept for a page
  // index out of range.
  if (page.width == 0 || page.height == 0) return page;
  Affine m = display_transform(*geometry, s);
  const double ctm[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
  const int two_threads = page.width * page.height >= limits.two_threads_from_pixels ? 1 : 0;
  kpdf_render(document.render_caches.raw(), static_cast<int>(page_index), ctm, static_cast<int>(page.width),
              static_cast<int>(page.height), two_threads, page.pixels.data());
  return page;
}

void give_back_pixels(PdfDocument& document, std::vector<std::uint8_t> pixels) {
  // Keeps the larger buffer by capacity; a smaller one is freed on return. After a render has
  // taken the spare, its capacity is 0, so the next non-empty buffer is accepted.
  if (pixels.capacity() > document.spare_pixels.capacity()) document.spare_pixels = std::move(pixels);
}

}  // namespace kelvarin::pdf
