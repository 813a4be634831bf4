/*
 * Serves one PDF from a blocking loop on the calling thread: it opens the bytes, sends page sizes
 * and title, then answers render and find requests one at a time until the request channel yields
 * nothing more. A document that can't be opened or has no pages gets a single error reply, and the
 * loop never starts. Page text is extracted on the first find that reaches it and kept, so later
 * finds only search.
 */
#include "kelvarin/pdf/worker.h"

#include <pthread.h>

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "kelvarin/base/text.h"

namespace kelvarin::pdf {

namespace {

// A page's text, read on the first find that needs it.
struct PageText {
  // Boxes are in display space, and the list includes the spaces added between words and lines.
  std::vector<PageGlyph> glyphs;
  // Entry i is the lower-case form of glyphs[i].code. The lengths must match, or find_text_boxes
  // returns no hits.
  std::vector<char32_t> lowered;
};

class Worker {
 public:
  Worker(Receiver<PdfRequest> requests, Sender<PdfReply> replies, RepaintFn repaint, WorkerOptions options)
      : requests_(std::move(requests)), replies_(std::move(replies)), repaint_(std::move(repaint)), options_(options) {}

  void run(PdfBytes bytes) {
    auto opened = ParsedPdf::open(std::move(bytes));
    if (!opened) return finish_with(open_failure_text(opened.error()));
    ParsedPdf parsed = std::move(*opened);
    const std::size_t count = parsed.page_count();
    if (count == 0) return finish_with("This PDF has no pages.");

    DocumentOpened first;
    first.page_sizes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) first.page_sizes.push_back(page_size_for(*parsed.page_geometry(i)));
    // The copy is made within this statement, while the temporary string from sanitize_utf8 still
    // exists.
    first.title = std::string(base::trim_unicode_whitespace(base::sanitize_utf8(parsed.title_bytes())));
    reply(std::move(first));

    PdfDocument document(parsed);
    TextCaches text_caches(parsed);
    std::vector<std::optional<PageText>> texts(count);
    while (auto request = requests_.receive()) {
      if (auto* render = std::get_if<RenderPage>(&*request)) {
        // Pages count from zero. A page out of range, like a render that fails, gets no reply.
        if (render->page >= count) continue;
        auto image = render_page_rgba(document, render->page, render->scale, options_.limits);
        if (image) reply(PageImage{std::move(*image)});
      } else if (auto* find = std::get_if<FindText>(&*request)) {
        // The reply carries the query as it was sent, not its prepared form. A blank query still
        // gets a reply, with no hits.
        FindResults results{find->query, {}};
        std::u32string query = prepare_query(find->query);
        if (!query.empty()) {
          for (std::size_t i = 0; i < count; ++i) {
            if (!texts[i]) {
              PageText text;
              text.glyphs = extract_page_glyphs(parsed, text_caches, i);
              text.lowered = lowered_codes(text.glyphs);
              texts[i] = std::move(text);
              if (options_.text_extractions) options_.text_extractions->fetch_add(1);
            }
            // One match can give several boxes: a phrase broken over two lines adds two, so the
            // number of boxes is not the number of matches.
            auto rects = find_text_boxes(texts[i]->glyphs, texts[i]->lowered, query);
            if (!rects.empty()) results.hits.push_back({i, std::move(rects)});
          }
        }
        reply(std::move(results));
      }
    }
  }

 private:
  void reply(PdfReply message) {
    replies_.send(std::move(message));  // a screen that has gone is no error
    // Repaint comes after the send, so the redraw it triggers can find the reply waiting.
    if (repaint_) repaint_();
  }
  void finish_with(std::string message) { reply(WorkerError{std::move(message)}); }

  Receiver<PdfRequest> requests_;
  Sender<PdfReply> replies_;
  RepaintFn repaint_;
  WorkerOptions options_;
};

}  // namespace

// PasswordProtected, for example, gives "This PDF could not be opened
// (Decryption(PasswordProtected))."
std::string open_failure_text(PdfOpenError error) {
  return "This PDF could not be opened (" + std::string(debug_form(error)) + ").";
}

void pdf_view_worker(PdfBytes bytes, Receiver<PdfRequest> requests, Sender<PdfReply> replies, RepaintFn repaint,
                     WorkerOptions options) {
  Worker(std::move(requests), std::move(replies), std::move(repaint), options).run(std::move(bytes));
}

void print_preview_worker(PdfBytes bytes, Receiver<PdfRequest> requests, Sender<PdfReply> replies, RepaintFn repaint,
                          WorkerOptions options) {
  pdf_view_worker(std::move(bytes), std::move(requests), std::move(replies), std::move(repaint), options);
}

void request_find(const Sender<PdfRequest>& requests, std::string_view text) {
  requests.send(FindText{std::string(text)});
}

// Only a failure to start the thread is returned. The body runs outside this try, so an exception
// leaving it ends the process, and since the thread is detached, the body must own or share
// whatever it uses.
std::expected<void, std::string> start_named_thread(const std::string& name, std::function<void()> body) {
  try {
    std::thread thread([name, body = std::move(body)] {
      // Linux allows 15 bytes plus the terminator; a longer name would be rejected whole, not
      // shortened.
      if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      body();
    });
    thread.detach();
    return {};
  } catch (const std::system_error& e) { return std::unexpected(std::string(e.what())); }
}

}  // namespace kelvarin::pdf
