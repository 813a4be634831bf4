#pragma once
// The viewer's document loader: fetches a web document or reads a local
// file into memory on a thread of its own and leaves either the bytes or
// one sentence for the user in a shared slot, then asks for a repaint.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "kelvarin/base/http_client.h"
#include "kelvarin/pdf/document.h"
#include "kelvarin/pdf/worker.h"

namespace kelvarin::pdf {

inline constexpr std::size_t kLargestDocumentBytes = 262'144'000;

struct LoadedMessage {
  std::string text{};
};
using ViewerLoadResult = std::variant<PdfBytes, LoadedMessage>;

struct ViewerLoadSlot {
  std::mutex lock;  // guards `result`: the loader writes once, the UI takes it
  std::optional<ViewerLoadResult> result;
};

struct LoaderOptions {
  std::size_t largest_document = kLargestDocumentBytes;
  // A download fails once nothing has arrived for this long, and in any case
  // once the whole request (connection to last byte) has taken this long.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds whole_request_timeout{std::chrono::seconds(180)};
  int max_redirects = 10;
  std::string ca_file{};  // tests against a loopback TLS server
};

// The program's own fetches name themselves "Mozilla/5.0 Kelvarin-Browser".
base::HttpRequest viewer_user_agent(base::HttpRequest request);

std::string file_not_found_text(const std::error_code& error);
// The system's message for the error and " (os error N)".
std::string io_error_text(const std::error_code& error);

// The loading itself, without the slot (runs on the calling thread).
ViewerLoadResult load_document_bytes(std::string_view address, const LoaderOptions& options = {});

// The loader thread's body: one write into the slot, then one repaint.
void load_viewer_document(std::string address, std::shared_ptr<ViewerLoadSlot> slot, RepaintFn repaint,
                          LoaderOptions options = {});

}  // namespace kelvarin::pdf
