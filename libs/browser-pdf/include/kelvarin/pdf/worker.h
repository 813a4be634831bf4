#pragma once
// The PDF worker: the thread that owns one opened document and serves the
// screen's render and find requests one at a time. The screen keeps the
// request sender and the reply receiver; the worker asks for a repaint after
// every reply, and ends once the last request sender is gone.

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvarin/pdf/channel.h"
#include "kelvarin/pdf/document.h"
#include "kelvarin/pdf/text.h"

namespace kelvarin::pdf {

struct RenderPage {
  std::size_t page = 0;
  float scale = 1;  // device pixels per point
};
struct FindText {
  std::string query{};
};
using PdfRequest = std::variant<RenderPage, FindText>;

struct DocumentOpened {
  std::vector<PageSize> page_sizes{};
  std::string title{};
};
struct PageImage {
  RenderedPage image{};
};
struct PageHits {
  std::size_t page = 0;
  std::vector<PageRect> rects{};
};
struct FindResults {
  std::string query{};  // as received, blanks included
  std::vector<PageHits> hits{};
};
struct WorkerError {
  std::string message{};
};
using PdfReply = std::variant<DocumentOpened, PageImage, FindResults, WorkerError>;

using RepaintFn = std::function<void()>;

struct WorkerOptions {
  RenderLimits limits{};
  // Counts page-text extractions (tests check that a page is read once).
  std::atomic<std::size_t>* text_extractions = nullptr;
};

void pdf_view_worker(PdfBytes bytes, Receiver<PdfRequest> requests, Sender<PdfReply> replies, RepaintFn repaint,
                     WorkerOptions options = {});
void print_preview_worker(PdfBytes bytes, Receiver<PdfRequest> requests, Sender<PdfReply> replies, RepaintFn repaint,
                          WorkerOptions options = {});

// Sends a find request; a closed channel drops it.
void request_find(const Sender<PdfRequest>& requests, std::string_view text);

// "This PDF could not be opened ({})." with the error kind.
std::string open_failure_text(PdfOpenError error);

// Starts a detached thread with that name; the error says why it could not.
std::expected<void, std::string> start_named_thread(const std::string& name, std::function<void()> body);

}  // namespace kelvarin::pdf
