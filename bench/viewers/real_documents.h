#pragma once
// Documents made the way users get them, for the PDF benchmark: a long
// article printed to PDF by Debian's Chromium (subset fonts, many short
// text runs), and photographs as JPEGs wrapped into a PDF by MuPDF's own
// tool. Our generated documents draw cheaper than these.

#include <expected>
#include <filesystem>
#include <string>

namespace kelvarin::bench {

inline constexpr int kArticleMinPages = 45;
inline constexpr int kAlbumPages = 20;

// `dir/article.pdf`: a generated long article (headings, paragraphs, a
// quotation, lists, code, a table) as a file page, printed by
// `chromium --headless --print-to-pdf` with a fresh data folder under `dir`.
std::expected<std::filesystem::path, std::string> print_article_with_chromium(const std::filesystem::path& dir);

// `dir/album.pdf`: kAlbumPages landscape A4 pages, each one photo-like JPEG
// of 2400x1700 pixels or more (soft gradients with grain, compressed by
// `cjpeg`) filling the page, put together by `mutool create`.
std::expected<std::filesystem::path, std::string> photo_album(const std::filesystem::path& dir);

// How many pages the document has and how many of its fonts are subsets,
// read by `pdfinfo` and `pdffonts`; for the benchmark's report.
struct DocumentFacts {
  int pages = 0;
  int fonts = 0;
  int subset_fonts = 0;
};
DocumentFacts document_facts(const std::filesystem::path& pdf);

}  // namespace kelvarin::bench
