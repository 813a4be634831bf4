#pragma once
// The printer side's shared records: what a printer is and can do, the
// user's choices for one job, and the "Pages" text with its grammar.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::print {

struct PaperSize {
  std::string name{};
  float width_mm = 0;
  float height_mm = 0;
  // Position in the destination's media list, plus one (CUPS has no paper
  // numbers of its own); `media` is the keyword sent with the job.
  std::uint16_t paper_code = 0;
  std::string media{};
  // The media's unprintable edges in mm: top, right, bottom, left.
  float margins_mm[4] = {0, 0, 0, 0};
};

struct PrinterInfo {
  std::string name{};
  bool is_default = false;
};

struct PrinterCaps {
  std::vector<PaperSize> papers{};
  std::uint16_t max_copies = 1;
  bool colour_capable = false;
  bool two_sided_capable = false;
  // Highest resolution the destination offers (0 when it names none).
  int max_dpi = 0;
  // The `paper_code` of the destination's default media (0: none known).
  std::uint16_t default_paper_code = 0;
};

struct PrintSettings {
  std::string printer{};
  std::string pages{};
  // Driver settings: CUPS has no driver dialog, so nothing ever fills this;
  // kept so a job carries the record whole.
  std::optional<std::vector<std::uint8_t>> driver_settings{};
  std::optional<std::uint16_t> paper{};
  std::uint8_t margins = 0;                    // 0 Default, 1 None, 2 Custom
  float custom_margins[4] = {10, 10, 10, 10};  // top, right, bottom, left
  std::uint16_t copies = 1;
  std::uint8_t colour = 1;       // 0 black and white, 1 colour
  std::uint8_t scale = 0;        // 0 fit to paper, 1 actual size
  std::uint8_t orientation = 2;  // 0 portrait, 1 landscape, 2 auto
  std::uint8_t two_sided = 0;    // 0 off, 1 long edge, 2 short edge
};

// The pages a "Pages" text selects, as 0-based indices in the order written.
std::expected<std::vector<std::size_t>, std::string> parse_page_ranges(std::string_view text, std::size_t page_count);

// Sorts printers default first, then by lower-cased name; stable.
void sort_printers(std::vector<PrinterInfo>& printers);

}  // namespace kelvarin::print
