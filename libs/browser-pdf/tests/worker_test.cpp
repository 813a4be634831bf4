/*
 * Runs the PDF view worker on a real thread and checks its replies through the same channels a
 * viewer would use. Each test builds a PDF in memory, starts a RunningWorker on it, sends requests
 * and reads replies in order with next(). The first reply tells whether the document opened; a
 * worker whose reply channel has closed shows up as a "<closed>" error. Reading the wrong kind of
 * reply makes std::get throw, which fails the test.
 */
#include "kelvarin/pdf/worker.h"

#include <gtest/gtest.h>

#include <thread>

#include "pdf_fixtures.h"

namespace kelvarin::pdf {
namespace {

using namespace kelvarin::pdf::testing;

// A worker on its own thread; the test plays the screen.
struct RunningWorker {
  Sender<PdfRequest> requests;
  Receiver<PdfReply> replies;
  // Atomic, like repaints, because the worker thread changes it while the test reads it. The
  // thread holds pointers into this object, so it must be joined before these fields go away.
  std::atomic<std::size_t> extractions{0};
  std::atomic<int> repaints{0};
  std::thread thread;

  explicit RunningWorker(const std::string& pdf) {
    auto [req_tx, req_rx] = make_channel<PdfRequest>();
    auto [rep_tx, rep_rx] = make_channel<PdfReply>();
    requests = std::move(req_tx);
    replies = std::move(rep_rx);
    thread = std::thread([this, bytes = bytes_of(pdf), rx = std::move(req_rx), tx = std::move(rep_tx)]() mutable {
      pdf_view_worker(bytes, std::move(rx), std::move(tx), [this] { ++repaints; }, {.text_extractions = &extractions});
    });
  }
  ~RunningWorker() {
    // Dropping the sender comes before the join: it is what tells an idle worker to finish, and
    // the join would otherwise wait forever.
    requests = {};
    if (thread.joinable()) thread.join();
  }
  // Polls once a millisecond with no time limit, so a test expecting a reply that never comes
  // hangs while the worker lives.
  PdfReply next() {
    for (;;) {
      std::optional<PdfReply> reply;
      auto state = replies.try_receive(reply);
      if (state == TryReceive::Value) return std::move(*reply);
      if (state == TryReceive::Closed) return WorkerError{"<closed>"};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST(Worker, OpensThenAnswersEachRequestInOrder) {
  TestPdf pdf;
  pdf.title = "  Report \xFF\xFE draft \t";
  pdf.pages.push_back({.content = text_at(72, 700, "abc and Abc")});
  pdf.pages.push_back({.media_box = "0 0 0 0", .content = text_at(72, 700, "nothing here")});
  pdf.pages.push_back({.content = text_at(72, 700, "ABC")});
  RunningWorker worker(make_pdf(pdf));

  auto opened = std::get<DocumentOpened>(worker.next());
  // The empty media box of the second page falls back to A4.
  EXPECT_EQ(opened.page_sizes, (std::vector<PageSize>{{612, 792}, kA4Points, {612, 792}}));
  EXPECT_EQ(opened.title, "Report \uFFFD\uFFFD draft");

  worker.requests.send(RenderPage{3, 1.0f});  // out of range: no reply
  worker.requests.send(RenderPage{1, 0.5f});
  request_find(worker.requests, "  ABC ");
  request_find(worker.requests, " \t ");
  request_find(worker.requests, "abc");

  auto image = std::get<PageImage>(worker.next()).image;
  EXPECT_EQ(image.page_index, 1u);
  // Half of A4's 595 points and a fraction, truncated.
  EXPECT_EQ(image.width, 297u);
  EXPECT_EQ(image.pixels.size(), image.width * image.height * 4);

  auto found = std::get<FindResults>(worker.next());
  EXPECT_EQ(found.query, "  ABC ");
  ASSERT_EQ(found.hits.size(), 2u);
  EXPECT_EQ(found.hits[0].page, 0u);
  // Hits are grouped by page: "abc and Abc" gives two rectangles in one hit, and the page without
  // a match gives none.
  EXPECT_EQ(found.hits[0].rects.size(), 2u);
  EXPECT_EQ(found.hits[1].page, 2u);
  EXPECT_EQ(worker.extractions.load(), 3u);

  auto blank = std::get<FindResults>(worker.next());
  EXPECT_EQ(blank.query, " \t ");
  EXPECT_TRUE(blank.hits.empty());

  // The second search reads no page again.
  auto again = std::get<FindResults>(worker.next());
  EXPECT_EQ(again.hits.size(), 2u);
  EXPECT_EQ(worker.extractions.load(), 3u);
  // Five replies have arrived by now: the opening, one picture and three searches.
  EXPECT_GE(worker.repaints.load(), 5);
}

TEST(Worker, UnusableDocumentsEndWithOneError) {
  std::string protected_pdf = qpdf_encrypted(one_page_text("x"), "pw", 256);
  ASSERT_FALSE(protected_pdf.empty());
  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {make_pdf({}), "This PDF has no pages."},
      {protected_pdf, "This PDF could not be opened (Decryption(PasswordProtected))."},
      {"<html>not a pdf</html>", "This PDF could not be opened (Invalid)."},
  };
  for (const Case& c : cases) {
    RunningWorker worker(c.bytes);
    EXPECT_EQ(std::get<WorkerError>(worker.next()).message, c.message);
    // The sender is still held here, so the join returns because of the error and not a closed
    // channel.
    worker.thread.join();                // it ends by itself
    request_find(worker.requests, "x");  // dropped silently
    EXPECT_EQ(std::get<WorkerError>(worker.next()).message, "<closed>");
  }
}

TEST(Worker, ServesQueuedRequestsAfterTheLastSenderIsGone) {
  RunningWorker worker(one_page_text("hello"));
  std::get<DocumentOpened>(worker.next());
  request_find(worker.requests, "hello");
  worker.requests = {};
  worker.thread.join();
  // The reply outlives the worker thread and is read before the channel reports closed.
  EXPECT_EQ(std::get<FindResults>(worker.next()).hits.size(), 1u);
  EXPECT_EQ(std::get<WorkerError>(worker.next()).message, "<closed>");
}

}  // namespace
}  // namespace kelvarin::pdf
