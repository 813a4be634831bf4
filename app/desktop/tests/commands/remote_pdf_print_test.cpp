// A PDF opened in the viewer from a web address prints from the copy the
// viewer downloaded: the document comes from a loopback server, the print
// file is made in our private folder, and the job receives every page.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app_test_support.h"
#include "kelvarin/pdf/document.h"
#include "kelvarin/pdf/testing/pdf_writer.h"
#include "kelvarin/print/print_backend.h"
#include "kelvarin/print/print_folder.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/testing/http_server.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::TestWindow;
using testing_support::without_engine;

// What reached the printer, so the test can read the job back.
struct Spooled {
  std::mutex lock;
  std::string bytes;  // guarded by lock; written by the job thread
  bool finished = false;
};

class KeepingDocument final : public print::SpoolDocument {
 public:
  explicit KeepingDocument(std::shared_ptr<Spooled> out) : out_(std::move(out)) {}
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard hold(out_->lock);
    out_->bytes.append(bytes.begin(), bytes.end());
    return {};
  }
  std::expected<void, std::string> finish() override {
    std::lock_guard hold(out_->lock);
    out_->finished = true;
    return {};
  }
  int job_id() const override { return 1; }

 private:
  std::shared_ptr<Spooled> out_;
};

// The printing system is not what this test is about (the end-to-end
// script prints to a real scheduler); this one keeps what it is sent.
class KeepingPrinter final : public print::PrintBackend {
 public:
  std::shared_ptr<Spooled> spooled = std::make_shared<Spooled>();
  std::vector<print::PrinterInfo> list_printers() override { return {{"Desk", true}}; }
  print::PrinterCaps printer_capabilities(const std::string&) override {
    print::PrinterCaps caps;
    caps.papers = {{"A4", 210, 297, 1, "iso_a4_210x297mm", {}}};
    caps.default_paper_code = 1;
    caps.max_dpi = 72;
    return caps;
  }
  std::expected<std::unique_ptr<print::SpoolDocument>, std::string> start_document(
      const std::string&, const std::string&, const print::PrintSettings&, const print::PrinterCaps&, int) override {
    return std::make_unique<KeepingDocument>(spooled);
  }
  std::string printer_settings_address(const std::string&) override { return {}; }
  std::string add_printer_address() override { return {}; }
};

std::string two_page_pdf() {
  pdf::testing::TestPdf doc;
  doc.pages.push_back({.content = pdf::testing::text_at(72, 720, "First sheet", 24)});
  doc.pages.push_back({.media_box = "0 0 842 595", .content = pdf::testing::text_at(72, 500, "Second sheet", 24)});
  return pdf::testing::make_pdf(doc);
}

template <typename Done>
bool frames_until(TestWindow& window, BrowserApp& app, Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    window.frame(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The system's temporary folder is the test's own while it runs: the print
// folder the program makes there goes with it.
struct OwnTemporaryFolder {
  kelvarin::testing::TempDir folder{"kelvarin-remote-print"};
  std::optional<std::string> before;
  OwnTemporaryFolder() {
    if (const char* t = std::getenv("TMPDIR")) before = t;
    ::setenv("TMPDIR", folder.path().c_str(), 1);
  }
  ~OwnTemporaryFolder() {
    if (before)
      ::setenv("TMPDIR", before->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
};

TEST(RemotePdfPrint, TheViewersDownloadedCopyIsPrintedWithEveryPage) {
  OwnTemporaryFolder temporary;
  const std::string served = two_page_pdf();
  kelvarin::testing::HttpTestServer site([&](const kelvarin::testing::TestRequest& r) {
    kelvarin::testing::TestResponse out;
    if (r.path != "/papers/two%20pages.pdf") return kelvarin::testing::TestResponse{.status = 404};
    out.headers = {{"Content-Type", "application/pdf"}};
    out.body = served;
    return out;
  });
  const std::string inner = site.base_url() + "/papers/two%20pages.pdf";

  TestProfile profile;
  auto backend = std::make_shared<KeepingPrinter>();
  auto services = without_engine();
  services.print_backend = [backend] { return backend; };
  auto app = create_app(profile.open(), StartOptions{}, nullptr, services);
  TestWindow window;
  core::Tab& tab = app->profile.tabs.tabs[0];
  tab.address = search::viewer_address("pdf", inner);
  tab.title = "PDF: two pages";

  // Until the viewer has the document, there is nothing to print.
  dispatch_command(*app, command::PrintPage{});
  EXPECT_EQ(app->profile.status.value_or(""), "This document is not ready to print yet.");
  EXPECT_TRUE(app->printing.requests.empty());

  auto& viewers = app->ui.viewers.pdf_viewers;
  ASSERT_TRUE(frames_until(window, *app, [&] {
    return viewers.contains(inner) && viewers.at(inner).downloaded_bytes && !viewers.at(inner).page_sizes.empty();
  }));
  app->profile.status.reset();
  dispatch_command(*app, command::PrintPage{});
  ASSERT_EQ(app->printing.requests.size(), 1u) << app->profile.status.value_or("");
  const std::filesystem::path file = app->printing.requests[0].pdf;
  // In our own folder, named from the address, readable by us alone.
  EXPECT_EQ(file.parent_path(), print::print_folder().value());
  EXPECT_EQ(file.filename(), "two_20pages.pdf");
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), served);
  }

  ASSERT_TRUE(frames_until(window, *app, [&] {
    return app->ui.print_dialog && app->ui.print_dialog->printers_listed && !app->ui.print_dialog->caps_pending &&
           app->ui.print_dialog->page_sizes.size() == 2;
  }));
  ui::PrintDialog& dialog = *app->ui.print_dialog;
  EXPECT_EQ(dialog.settings.printer, "Desk");
  ui::press_print(dialog, app->ui.remembered_printer);
  ASSERT_TRUE(frames_until(window, *app, [&] { return app->ui.print_dialog && app->ui.print_dialog->message; }));
  EXPECT_EQ(*app->ui.print_dialog->message, "Sent to the printer.");

  // The job is a PDF of both pages.
  std::string sent;
  {
    std::lock_guard hold(backend->spooled->lock);
    EXPECT_TRUE(backend->spooled->finished);
    sent = backend->spooled->bytes;
  }
  auto parsed = pdf::ParsedPdf::open(std::make_shared<std::vector<std::uint8_t>>(sent.begin(), sent.end()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->page_count(), 2u);
}

}  // namespace
}  // namespace kelvarin::app
