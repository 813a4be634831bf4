// PdfPages: a PageSource over the parsed document and its caches.
#include "kelvarin/print/pdf_pages.h"

#include <memory>

#include "kelvarin/pdf/document.h"

namespace kelvarin::print {
namespace {

// Serves page counts, sizes and rendered pictures from one parsed PDF. The opener parses the
// shared bytes, turns a parse error into a message, and moves the result into this class, which
// keeps it on the heap so its address stays fixed for the document built over it. Pixel buffers
// move out with each picture and can be handed back to the same document.
class PdfPages final : public PageSource {
 public:
  explicit PdfPages(pdf::ParsedPdf parsed)
      : parsed_(std::make_unique<pdf::ParsedPdf>(std::move(parsed))), document_(*parsed_) {}
  std::size_t page_count() const override { return parsed_->page_count(); }
  std::optional<std::pair<float, float>> page_size_points(std::size_t index) override {
    auto size = pdf::page_size_points(document_, index);
    if (!size) return std::nullopt;
    return std::make_pair(size->width, size->height);
  }
  std::optional<PagePicture> render_page_rgba(std::size_t index, float scale) override {
    auto page = pdf::render_page_rgba(document_, index, scale);
    if (!page) return std::nullopt;
    return PagePicture{static_cast<std::uint32_t>(page->width), static_cast<std::uint32_t>(page->height),
                       std::move(page->pixels)};
  }
  void give_back(PagePicture picture) override { pdf::give_back_pixels(document_, std::move(picture.rgba)); }

 private:
  std::unique_ptr<pdf::ParsedPdf> parsed_;  // the caches point into it
  // Must stay declared after `parsed_`: it is built from it and has to be destroyed before it.
  pdf::PdfDocument document_;
};

}  // namespace

PageSourceOpener pdf_page_opener() {
  return [](std::shared_ptr<const std::vector<std::uint8_t>> bytes)
             -> std::expected<std::unique_ptr<PageSource>, std::string> {
    auto parsed = pdf::ParsedPdf::open(std::move(bytes));
    if (!parsed)
      return std::unexpected("This PDF could not be opened (" + std::string(pdf::debug_form(parsed.error())) + ").");
    return std::make_unique<PdfPages>(std::move(*parsed));
  };
}

}  // namespace kelvarin::print
