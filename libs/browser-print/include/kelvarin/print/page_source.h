#pragma once
// Where printed pages come from: whoever prints (the PDF viewer, the page
// engine) hands the job an opener for its document, and the job asks it for
// page sizes and pictures one page at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvarin::print {

// Opaque RGBA, rows from the top, 4 bytes a pixel.
struct PagePicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba{};
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual std::size_t page_count() const = 0;
  // Width and height in PDF points of page `index` as displayed.
  virtual std::optional<std::pair<float, float>> page_size_points(std::size_t index) = 0;
  // The page drawn at `scale` pixels per point on white.
  virtual std::optional<PagePicture> render_page_rgba(std::size_t index, float scale) = 0;
  // A picture the job is done with, for the next page to be drawn into.
  virtual void give_back(PagePicture picture) { (void)picture; }
};

// Opens the document bytes; the error is the whole sentence to show
// (e.g. "This PDF could not be opened (…).").
using PageSourceOpener = std::function<std::expected<std::unique_ptr<PageSource>, std::string>(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes)>;

}  // namespace kelvarin::print
