/*
 * Serves blank test pages from a list of sizes in points, painting each on request at the caller's
 * scale; the opener wraps the same list for code that expects to open a document.
 */
#pragma once
// Pages for the job to print: each page white with a pure red block over
// its middle third, so position, turning and grey show in the output.

#include <vector>

#include "kelvarin/print/page_source.h"

namespace kelvarin::print::testing {

class RedBlockPages final : public PageSource {
 public:
  explicit RedBlockPages(std::vector<std::pair<float, float>> sizes) : sizes_(std::move(sizes)) {}
  std::size_t page_count() const override { return sizes_.size(); }
  std::optional<std::pair<float, float>> page_size_points(std::size_t i) override {
    if (i >= sizes_.size()) return std::nullopt;
    return sizes_[i];
  }
  std::optional<PagePicture> render_page_rgba(std::size_t i, float scale) override {
    if (i >= sizes_.size()) return std::nullopt;
    PagePicture p;
    // The cast drops fractions: 595.3 points at scale 2 give 1190 pixels.
    p.width = static_cast<std::uint32_t>(sizes_[i].first * scale);
    p.height = static_cast<std::uint32_t>(sizes_[i].second * scale);
    p.rgba.assign(static_cast<std::size_t>(p.width) * p.height * 4, 255);
    // Integer thirds, end excluded: a height of 10 paints rows 3 to 5.
    for (std::uint32_t y = p.height / 3; y < p.height * 2 / 3; ++y)
      for (std::uint32_t x = p.width / 3; x < p.width * 2 / 3; ++x) {
        auto* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
        // Red and alpha keep the 255 from the fill, so the block is opaque.
        px[1] = px[2] = 0;
      }
    // Not reached for an index out of range, which leaves the earlier value.
    last_scale = scale;
    return p;
  }
  float last_scale = 0;

 private:
  std::vector<std::pair<float, float>> sizes_;
};

// The document bytes are ignored; every call builds a new source with its own copy of the sizes.
inline PageSourceOpener opener_for(std::vector<std::pair<float, float>> sizes) {
  return
      [sizes](
          std::shared_ptr<const std::vector<std::uint8_t>>) -> std::expected<std::unique_ptr<PageSource>, std::string> {
        return std::make_unique<RedBlockPages>(sizes);
      };
}

}  // namespace kelvarin::print::testing
