/*
 * Exercises document loading from local files and from an in-process HTTP server, then the slot
 * that hands a result to the viewer. A load yields either bytes or a message for the user, and two
 * helpers flatten that into one string so a test can compare it directly. Size and time limits are
 * passed in through LoaderOptions where the defaults would make a test slow or large.
 */
#include "kelvarin/pdf/loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kelvarin/testing/http_server.h"
#include "pdf_fixtures.h"

namespace kelvarin::pdf {
namespace {

using kelvarin::testing::HttpTestServer;
using kelvarin::testing::TempDir;
using kelvarin::testing::TestRequest;
using kelvarin::testing::TestResponse;

// A load that unexpectedly succeeds shows up as "<bytes>", which matches none of the expected
// messages.
std::string message_of(const ViewerLoadResult& result) {
  auto* m = std::get_if<LoadedMessage>(&result);
  return m ? m->text : "<bytes>";
}

// A failed load comes back wrapped as "<message: ...>", so a failing comparison prints the reason
// for the failure.
std::string bytes_text(const ViewerLoadResult& result) {
  auto* b = std::get_if<PdfBytes>(&result);
  return b ? std::string((*b)->begin(), (*b)->end()) : "<message: " + message_of(result) + ">";
}

TEST(Loader, ReadsLocalFilesWithinTheLimit) {
  TempDir dir("kelvarin-pdf-load");
  auto file = dir.path() / "a doc.pdf";
  pdf::testing::write_all(file, "%PDF-1.7 bytes");
  auto text = dir.path() / "notes.txt";
  pdf::testing::write_all(text, "plain text loads too");
  auto exact = dir.path() / "exact.pdf";
  auto over = dir.path() / "over.pdf";
  // The comma expression creates the empty file first, because resize_file needs an existing one.
  // Growing it then gives the exact size without building the contents in memory. The limit is
  // inclusive: this file must load, and the next, one byte longer, must not.
  std::filesystem::resize_file((pdf::testing::write_all(exact, ""), exact), kLargestDocumentBytes);
  std::filesystem::resize_file((pdf::testing::write_all(over, ""), over), kLargestDocumentBytes + 1);

  // The address holds %20 where the file name has a space, so this passes only if the path is
  // percent-decoded.
  EXPECT_EQ(bytes_text(load_document_bytes("file://" + dir.path().string() + "/a%20doc.pdf")), "%PDF-1.7 bytes");
  EXPECT_EQ(bytes_text(load_document_bytes("file://" + text.string())), "plain text loads too");
  auto big = load_document_bytes("file://" + exact.string());
  // Stops here if the load failed, since std::get on the wrong alternative would throw. Only the
  // size is compared.
  ASSERT_TRUE(std::holds_alternative<PdfBytes>(big));
  EXPECT_EQ(std::get<PdfBytes>(big)->size(), kLargestDocumentBytes);

  struct Case {
    std::string address;
    std::string message;
  };
  // An oversized file and a directory share one message, while a missing file has its own. A file
  // address that names another host is refused as invalid.
  const Case cases[] = {
      {"file://" + over.string(), "That file is not a PDF Kelvarin can open."},
      {"file://" + dir.path().string(), "That file is not a PDF Kelvarin can open."},
      {"file://" + dir.path().string() + "/missing.pdf", "That file could not be found."},
      {"file://otherhost/share/a.pdf", "That file address is not valid."},
      {"not an address", "That address is not valid."},
      {"ftp://127.0.0.1/a.pdf", "Only web addresses and local files can be opened."},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(load_document_bytes(c.address)), c.message) << c.address;
}

TEST(Loader, FetchesOverHttpWithItsOwnUserAgentAndFollowsHttpRedirects) {
  // The first redirect stays on HTTP, with a relative Location that has to be resolved against the
  // server. The other two lead to a file and an FTP address, which must not be followed even
  // though a file address is accepted when given directly.
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/doc.pdf") return TestResponse{.body = "%PDF-1.7 web"};
    if (r.path == "/moved") return TestResponse{.status = 302, .headers = {{"Location", "/doc.pdf"}}};
    if (r.path == "/to-file") return TestResponse{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}};
    if (r.path == "/to-ftp") return TestResponse{.status = 302, .headers = {{"Location", "ftp://127.0.0.1/x"}}};
    return TestResponse{.status = 404, .body = "gone"};
  });
  EXPECT_EQ(bytes_text(load_document_bytes(server.base_url() + "/moved")), "%PDF-1.7 web");
  // The first recorded request is the one for /moved, so this checks the header before the
  // redirect is followed.
  EXPECT_EQ(server.requests().front().header("user-agent"), "Mozilla/5.0 Kelvarin-Browser");
  // The 404 belongs here too: its body, "gone", must not be handed over as a document.
  for (const char* path : {"/to-file", "/to-ftp", "/missing"}) {
    EXPECT_TRUE(message_of(load_document_bytes(server.base_url() + path)).starts_with("Could not download the PDF: "))
        << path << ": " << message_of(load_document_bytes(server.base_url() + path));
  }
}

TEST(Loader, RefusesBodiesOverTheLimit) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/declared") return TestResponse{.body = std::string(kLargestDocumentBytes + 1, 'x')};
    // A chunked response states no total length, so the excess, 5000 bytes against a limit of
    // 4000, shows only as the body arrives. The other path exceeds the default limit by one byte.
    return TestResponse{.body = std::string(5000, 'x'), .chunked = true};
  });
  // Going over the limit is worded as a read failure, unlike the "Could not download" of refused
  // redirects and timeouts.
  EXPECT_TRUE(message_of(load_document_bytes(server.base_url() + "/declared")).starts_with("Could not read the PDF: "));
  LoaderOptions small{.largest_document = 4000};
  EXPECT_TRUE(
      message_of(load_document_bytes(server.base_url() + "/chunked", small)).starts_with("Could not read the PDF: "));
}

// A stalled server times out; a slow body that keeps coming never does,
// however long it takes in all.
TEST(Loader, TimesOutWhenIdleButNotWhileBytesMove) {
  HttpTestServer server([](const TestRequest& r) {
    if (r.path == "/stalled") return TestResponse{.body = "late", .delay_ms = 8000};
    // Eighteen bytes sent singly, 250 ms apart, take about 4.5 s: longer than the 3 s idle limit
    // in all, though each pause is a twelfth of it. The stalled path stays silent for 8 s and must
    // fail.
    return TestResponse{.body = std::string(18, 'y'), .chunk_delay_ms = 250, .chunk_bytes = 1};
  });
  // The slow body takes longer in all than the idle limit, with pauses far
  // below it, so a loaded machine still tells the two apart.
  LoaderOptions quick{.idle_timeout = std::chrono::seconds(3)};
  EXPECT_EQ(bytes_text(load_document_bytes(server.base_url() + "/slow", quick)), std::string(18, 'y'));
  EXPECT_TRUE(message_of(load_document_bytes(server.base_url() + "/stalled", quick))
                  .starts_with("Could not download the PDF: "));
}

// A server that trickles a byte now and then never looks idle; the
// whole-request limit still ends it, long before the body is done.
TEST(Loader, ATricklingServerIsCutOffAtTheWholeRequestLimit) {
  HttpTestServer server([](const TestRequest&) {
    return TestResponse{.body = std::string(400, 'z'), .chunk_delay_ms = 100, .chunk_bytes = 1};
  });
  // With bytes 100 ms apart, a 30 s idle limit can't be what ends this load; only the 2 s
  // whole-request limit can.
  LoaderOptions options{.idle_timeout = std::chrono::seconds(30), .whole_request_timeout = std::chrono::seconds(2)};
  const auto started = std::chrono::steady_clock::now();
  const std::string text = message_of(load_document_bytes(server.base_url() + "/trickle.pdf", options));
  // Bytes received before the cut-off are not returned as a partial document.
  EXPECT_TRUE(text.starts_with("Could not download the PDF: ")) << text;
  // The body alone would take 40 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // Pins the default, which the shortened limit above leaves untested.
  EXPECT_EQ(LoaderOptions{}.whole_request_timeout, std::chrono::seconds(180));
}

TEST(Loader, FillsTheSlotOnceAndAsksForARepaint) {
  auto slot = std::make_shared<ViewerLoadSlot>();
  int repaints = 0;
  // The result is read straight after this call with no waiting, so the slot must be filled before
  // it returns. The FTP address is refused by its scheme, so no server is needed.
  load_viewer_document("ftp://127.0.0.1/x", slot, [&] { ++repaints; });
  // The slot's lock guards its result, so it is held for the reads below.
  std::lock_guard guard(slot->lock);
  ASSERT_TRUE(slot->result.has_value());
  EXPECT_EQ(message_of(*slot->result), "Only web addresses and local files can be opened.");
  EXPECT_EQ(repaints, 1);
}

TEST(Loader, IoErrorTextCarriesTheSystemCode) {
  // EACCES is 13 on Linux; the text before the brackets is the system's own wording for that code.
  EXPECT_EQ(io_error_text(std::error_code(EACCES, std::generic_category())), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kelvarin::pdf
