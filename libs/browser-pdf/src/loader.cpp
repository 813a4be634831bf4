/*
 * Turns an address into the bytes of a PDF or a message to show the reader. The address is parsed,
 * its scheme picks a web fetch or a local read, and a failure either path detects comes back as
 * text in the same result type as the bytes. Both paths hold the document to the size limit in the
 * options. The outermost entry point runs all this on the calling thread, stores the result in a
 * shared slot under its lock, and then asks for a repaint.
 */
#include "kelvarin/pdf/loader.h"

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "kelvarin/base/url.h"

namespace kelvarin::pdf {

namespace {

LoadedMessage message(std::string text) { return LoadedMessage{std::move(text)}; }

ViewerLoadResult fetch(const base::Url& url, const LoaderOptions& options) {
  base::HttpRequest request;
  request.url = url.href();
  // A stalled server is dropped after the idle limit; one that trickles a
  // byte now and then is dropped at the whole-request limit, so it cannot
  // keep the loader (and up to 250 MiB of memory) for hours.
  request.timeout = options.whole_request_timeout;
  request.idle_timeout = options.idle_timeout;
  // Connecting has no limit of its own in the options, so it borrows the idle one.
  request.connect_timeout = options.idle_timeout;
  request.max_redirects = options.max_redirects;
  request.https_and_http_only = true;
  request.max_body_bytes = options.largest_document;
  request.ca_file = options.ca_file;
  request = viewer_user_agent(std::move(request));
  auto response = base::http_fetch(request);
  if (!response) {
    // A body over the size limit did arrive from a working server, so it is worded as a reading
    // failure, not a download failure.
    if (response.error().kind == base::HttpErrorKind::BodyTooLarge) {
      return message("Could not read the PDF: " + response.error().message);
    }
    return message("Could not download the PDF: " + response.error().message);
  }
  if (response->status >= 400) {
    return message("Could not download the PDF: HTTP status " + std::to_string(response->status));
  }
  // Errors from 400 up have already returned, so this catches 300 to 399, which are answers
  // without a document.
  if (response->status >= 300) {
    return message("Could not download the PDF: too many redirects or a redirect without a target");
  }
  return std::make_shared<const std::vector<std::uint8_t>>(response->body.begin(), response->body.end());
}

// Decoding comes before the checks, so an escaped zero byte (%00) is caught as well as a plain
// one. "/a%20b.pdf" gives "/a b.pdf"; an address that names a host gives nothing.
std::optional<std::filesystem::path> local_path(const base::Url& url) {
  if (!url.hostname().empty()) return std::nullopt;
  std::string path = base::percent_decode(url.pathname());
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

ViewerLoadResult read_local(const base::Url& url, const LoaderOptions& options) {
  auto path = local_path(url);
  if (!path) return message("That file address is not valid.");
  std::error_code error;
  auto status = std::filesystem::status(*path, error);
  if (error || !std::filesystem::exists(status)) return message(file_not_found_text(error));
  if (!std::filesystem::is_regular_file(status)) return message("That file is not a PDF Kelvarin can open.");
  auto size = std::filesystem::file_size(*path, error);
  if (error) return message(file_not_found_text(error));
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > options.largest_document) return message("That file is not a PDF Kelvarin can open.");

  std::ifstream in(*path, std::ios::binary);
  if (!in) return message(io_error_text(std::error_code(errno, std::generic_category())));
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  // Plain pages: the bytes are written once and read once, and under a
  // hypervisor a huge page's first touch can cost more than the small
  // pages' faults it saves.
  bytes->resize(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size));
  // A file that shrank after it was measured sets only the end and fail bits, so it passes here
  // and is trimmed below: 1000 bytes expected and 600 read leaves 600.
  if (in.bad()) return message(io_error_text(std::error_code(errno, std::generic_category())));
  bytes->resize(static_cast<std::size_t>(in.gcount()));
  return PdfBytes(std::move(bytes));
}

}  // namespace

base::HttpRequest viewer_user_agent(base::HttpRequest request) {
  request.user_agent = "Mozilla/5.0 Kelvarin-Browser";
  return request;
}

std::string file_not_found_text(const std::error_code&) { return "That file could not be found."; }

std::string io_error_text(const std::error_code& error) {
  std::string text = error.message();
  // Only these two categories carry operating system numbers; on Linux a value of 2 adds " (os
  // error 2)".
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    text += " (os error " + std::to_string(error.value()) + ")";
  }
  return text;
}

ViewerLoadResult load_document_bytes(std::string_view address, const LoaderOptions& options) {
  auto url = base::parse_url(address);
  if (!url) return message("That address is not valid.");
  std::string_view scheme = url->scheme();
  if (scheme == "http" || scheme == "https") return fetch(*url, options);
  if (scheme == "file") return read_local(*url, options);
  return message("Only web addresses and local files can be opened.");
}

void load_viewer_document(std::string address, std::shared_ptr<ViewerLoadSlot> slot, RepaintFn repaint,
                          LoaderOptions options) {
  ViewerLoadResult result = load_document_bytes(address, options);
  {
    // The lock is released before the repaint call, so a repaint that takes the same lock on this
    // thread cannot deadlock, and the result is already in place when it runs.
    std::lock_guard guard(slot->lock);
    slot->result = std::move(result);
  }
  if (repaint) repaint();
}

}  // namespace kelvarin::pdf
