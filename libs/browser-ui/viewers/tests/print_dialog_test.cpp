// The print dialog's steps over a printing system that answers from memory,
// held back at will to show that no frame waits for it. The printing
// system itself is tested against a real scheduler in browser-print.

#include "kelvarin/ui/viewers/print_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::ui {
namespace {

using print::PrinterCaps;
using print::PrinterInfo;

class HeldBackend final : public print::PrintBackend {
 public:
  // The mutex guards the released flag alone. The queries read printers and caps outside it, so a
  // test changes them only while no query is running.
  std::vector<PrinterInfo> printers;
  std::map<std::string, PrinterCaps> caps;
  std::mutex lock;
  std::condition_variable released_cv;
  bool released = true;

  void hold() {
    std::lock_guard g(lock);
    released = false;
  }
  void release() {
    {
      std::lock_guard g(lock);
      released = true;
    }
    // Notifies after the lock is given up, so a woken thread can take it at once. Both queries may
    // be waiting, hence all of them are woken.
    released_cv.notify_all();
  }
  void wait() {
    std::unique_lock g(lock);
    // The predicate covers spurious wake-ups and a release that came before the wait; with
    // released already true this returns at once.
    released_cv.wait(g, [&] { return released; });
  }
  std::vector<PrinterInfo> list_printers() override {
    wait();
    return printers;
  }
  PrinterCaps printer_capabilities(const std::string& name) override {
    wait();
    auto it = caps.find(name);
    return it == caps.end() ? PrinterCaps{} : it->second;
  }
  std::expected<std::unique_ptr<print::SpoolDocument>, std::string> start_document(const std::string& p,
                                                                                   const std::string&,
                                                                                   const print::PrintSettings&,
                                                                                   const PrinterCaps&, int) override {
    // Every job fails with a text that names the printer, so a test can tell that the backend's
    // own words reach the dialog.
    return std::unexpected("Could not connect to \"" + p + "\".");
  }
  std::string printer_settings_address(const std::string& p) override { return "http://localhost:631/printers/" + p; }
  std::string add_printer_address() override { return "http://localhost:631/admin"; }
};

// A blank page of A4 for jobs the dialog starts.
class BlankPage final : public print::PageSource {
 public:
  std::size_t page_count() const override { return 1; }
  std::optional<std::pair<float, float>> page_size_points(std::size_t) override { return std::pair{595.f, 842.f}; }
  std::optional<print::PagePicture> render_page_rgba(std::size_t, float) override {
    return print::PagePicture{1, 1, {255, 255, 255, 255}};
  }
};

// Ignores the document it is given, so jobs get one blank page whatever the file holds.
print::PageSourceOpener blank_opener() {
  return [](auto) -> std::expected<std::unique_ptr<print::PageSource>, std::string> {
    return std::make_unique<BlankPage>();
  };
}

class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<HeldBackend>();
    backend_->printers = {{"Office", true}, {"Attic", false}};
    backend_->caps["Office"] = PrinterCaps{{{"A4", 210, 297, 1, "iso_a4_210x297mm", {}}}, 99, true, true, 600, 1};
    backend_->caps["Attic"] = PrinterCaps{{}, 1, false, false, 300, 0};
    // The file has to exist, because opening a dialog on an unreadable path gives nothing.
    std::ofstream(tmp_.path() / "doc.pdf") << "%PDF-1.4 stand-in";
  }
  std::optional<PrintDialog> open(std::optional<std::string> remembered = {},
                                  ThreadStarter start = start_named_thread) {
    return open_print_dialog(backend_, blank_opener(), tmp_.path() / "doc.pdf", "Report", remembered, {}, start);
  }
  // Frames until `done` holds, as the window would draw them.
  template <typename F>
  void frames_until(PrintDialog& d, F done) {
    // At most 400 rounds with a 5 ms sleep, about two seconds of waiting. The condition is tested
    // before each step, so one that already holds draws no frame.
    for (int i = 0; i < 400 && !done(); ++i) {
      print_dialog_step(d);
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done());
  }
  std::shared_ptr<HeldBackend> backend_;
  kelvarin::testing::TempDir tmp_{"kelvarin-printdlg"};
};

TEST_F(Dialog, FramesNeverWaitForThePrintingSystem) {
  // Held before opening, so the listing cannot answer before the frames below have run.
  backend_->hold();
  auto start = std::chrono::steady_clock::now();
  auto d = open();
  ASSERT_TRUE(d);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(print_dialog_step(*d));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(d->printers_listed);
  // With no printers known yet, index 0 equals the size of the empty list, which is "Save as PDF".
  EXPECT_TRUE(save_as_pdf_chosen(*d));
  backend_->release();
  // The printer list and the capabilities of the chosen printer are separate answers, so both are
  // waited for.
  frames_until(*d, [&] { return d->printers_listed && !d->caps_pending; });
  EXPECT_EQ(d->settings.printer, "Office");
  EXPECT_TRUE(d->caps.two_sided_capable);
}

TEST_F(Dialog, DestinationAtOpening) {
  struct Case {
    std::vector<PrinterInfo> printers;
    std::optional<std::string> remembered;
    std::size_t want;
  };
  // A remembered name that is listed wins, here "Attic" at 1. An unknown name falls back to the
  // printer whose flag is true, "Office" at 0. With no such flag the index is the list size, 2,
  // which is "Save as PDF"; for an empty list that is 0.
  const std::vector<Case> cases = {
      {{{"Office", true}, {"Attic", false}}, "Attic", 1},
      {{{"Office", true}, {"Attic", false}}, "Gone", 0},
      {{{"Office", false}, {"Attic", false}}, "Gone", 2},
      {{}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    backend_->printers = c.printers;
    auto d = open(c.remembered);
    ASSERT_TRUE(d);
    frames_until(*d, [&] { return d->printers_listed && !d->caps_pending; });
    EXPECT_EQ(d->printer_index, c.want) << c.printers.size();
  }
}

TEST_F(Dialog, ChoosingAPrinterFollowsWhatItCanDo) {
  auto d = open();
  frames_until(*d, [&] { return d->printers_listed && !d->caps_pending; });
  // These values suit Office but not Attic, and zero copies is below the least allowed. Each
  // differs from the value expected later, so a setting left untouched would fail its check.
  d->settings.colour = 1;
  d->settings.two_sided = 2;
  d->settings.paper = 1;
  d->default_paper = false;
  d->settings.copies = 0;
  select_printer(*d, 1);  // Attic: grey, one-sided
  frames_until(*d, [&] { return !d->caps_pending; });
  EXPECT_EQ(d->settings.colour, 0);
  EXPECT_EQ(d->settings.two_sided, 0);
  EXPECT_FALSE(d->settings.paper);
  EXPECT_TRUE(d->default_paper);
  EXPECT_EQ(d->settings.copies, 1);

  // Refresh after Attic was removed: "Save as PDF"; refresh there keeps it.
  backend_->printers = {{"Office", true}};
  refresh_printers(*d);
  frames_until(*d, [&] { return save_as_pdf_chosen(*d); });
  // The list has shrunk to one printer, so index 1 is now one past its end.
  EXPECT_EQ(d->printer_index, 1u);
  refresh_printers(*d);
  // The second refresh should change nothing, so there is no condition to wait for. Twenty steps
  // with short sleeps give its answer time to arrive and be taken in.
  for (int i = 0; i < 20; ++i) {
    print_dialog_step(*d);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(save_as_pdf_chosen(*d));
}

TEST_F(Dialog, PrintChecksBeforeStartingAndReportsTheOutcome) {
  std::optional<std::string> remembered;
  auto d = open();
  frames_until(*d, [&] { return d->printers_listed && !d->caps_pending; });
  // No page sizes are known yet, and that is refused before the page range is looked at. The sizes
  // are then filled in by hand to get past this check.
  press_print(*d, remembered);
  EXPECT_EQ(d->message, "The document is still loading.");
  d->page_sizes = {{595, 842}, {595, 842}};
  d->all_pages = false;
  // Separators without a number count as no pages at all.
  d->settings.pages = ",,";
  press_print(*d, remembered);
  EXPECT_EQ(d->message, "Enter the pages to print.");
  // A refused press leaves no trace: no job is started and the printer is not remembered.
  EXPECT_FALSE(d->job);
  EXPECT_FALSE(remembered);

  d->all_pages = true;
  press_print(*d, remembered);
  // Printing all pages clears the ",," left in the field, so the old range does not reach the job.
  // The printer is remembered as soon as the job starts, even though this one fails later.
  EXPECT_EQ(d->settings.pages, "");
  EXPECT_EQ(remembered, "Office");
  ASSERT_TRUE(d->job);
  // The job is cleared by a later step, once its thread has reported back.
  frames_until(*d, [&] { return !d->job.has_value(); });
  // The job failed, and says so: never "Sent to the printer.".
  EXPECT_EQ(d->message, "Could not connect to \"Office\".");
  EXPECT_FALSE(d->message_ok);
}

TEST_F(Dialog, AThreadThatCannotStartUnlocksTheDialog) {
  // The starter captures this flag by reference, so turning it off later also affects the dialog
  // that is already open. The first list and capabilities need working threads, so it begins as
  // true.
  bool allow = true;
  ThreadStarter start = [&](const char* name, std::function<void()> body) {
    return allow && start_named_thread(name, std::move(body));
  };
  std::optional<std::string> remembered;
  auto d = open(std::nullopt, start);
  frames_until(*d, [&] { return d->printers_listed && !d->caps_pending; });
  d->page_sizes = {{595, 842}};
  allow = false;
  press_print(*d, remembered);
  EXPECT_FALSE(d->job);  // no job, so Escape, Close and Print stay available
  EXPECT_FALSE(print_dialog_step(*d));
  ASSERT_TRUE(d->message);
  EXPECT_FALSE(d->message_ok);
  EXPECT_NE(d->message->find("could not start"), std::string::npos);
  EXPECT_FALSE(remembered);

  refresh_printers(*d);
  // A refresh that cannot start leaves the dialog marked as listed, otherwise it would wait for an
  // answer that no thread will send.
  EXPECT_TRUE(d->printers_listed);
  EXPECT_NE(d->message->find("Could not look for printers"), std::string::npos);
  select_printer(*d, 1);
  EXPECT_FALSE(d->caps_pending);  // nothing is left waiting for an answer
}

TEST(PrintDialogTexts, SavedNameAndSubtitle) {
  // Punctuation is dropped and not replaced, so "Q3/2026" becomes "Q32026". Outer spaces are
  // trimmed, and the title is cut to 60 characters before ".pdf" is added, giving 64 in the last
  // case.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Quarterly report: Q3/2026", "Quarterly report Q32026.pdf"},
      {"!!!", ".pdf"},
      {"  spaced  ", "spaced.pdf"},
      {std::string(70, 'x'), std::string(60, 'x') + ".pdf"},
  };
  for (const auto& [title, want] : names) EXPECT_EQ(saved_pdf_name(title), want) << title;
  PrintDialog d;
  d.title = "Report";
  EXPECT_EQ(print_dialog_subtitle(d), "Report");
  // The page count appears only once sizes are known, with the singular for exactly one; the sizes
  // themselves do not matter here.
  d.page_sizes = {{1, 1}};
  EXPECT_EQ(print_dialog_subtitle(d), "Report \xC2\xB7 1 page");
  d.page_sizes.resize(12);
  EXPECT_EQ(print_dialog_subtitle(d), "Report \xC2\xB7 12 pages");
}

TEST(PrintablePath, FileSourcesAndDownloadedCopies) {
  kelvarin::testing::TempDir tmp{"kelvarin-printpath"};
  std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  // Copies of downloaded documents are written below TMPDIR, so it points into this test's own
  // folder and is put back at the end.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  std::vector<std::uint8_t> bytes = {'%', 'P', 'D', 'F'};
  // Answers for the address inside src after one round of decoding. Null means that no bytes are
  // held for it.
  auto lookup = [&](const std::string& inner) -> const std::vector<std::uint8_t>* {
    return inner == "https://example.com/docs/" || inner == "https://example.com/a%20b.pdf" ? &bytes : nullptr;
  };
  // A file source gives its own path without needing any bytes; the percent codes are decoded and
  // the plus becomes a space.
  EXPECT_EQ(printable_pdf_path("kelvarin://pdf?src=file%3A%2F%2F%2Fhome%2Fme%2Fa+b.pdf", lookup),
            std::filesystem::path("/home/me/a b.pdf"));
  auto copy = printable_pdf_path("kelvarin://pdf?src=https%3A%2F%2Fexample.com%2Fdocs%2F", lookup);
  ASSERT_TRUE(copy);
  // An address ending in a slash has no file name to offer, so only the extension is left. The
  // four bytes from the lookup are written to a folder named after the user id.
  EXPECT_EQ(copy->filename(), ".pdf");
  EXPECT_EQ(std::filesystem::file_size(*copy), 4u);
  EXPECT_EQ(copy->parent_path().filename(), "kelvarin-print-" + std::to_string(getuid()));
  // Still loading, not a PDF viewer, not ours.
  EXPECT_FALSE(printable_pdf_path("kelvarin://pdf?src=https%3A%2F%2Fexample.com%2Fother.pdf", lookup));
  EXPECT_FALSE(printable_pdf_path("kelvarin://player?src=file%3A%2F%2F%2Fa.pdf", lookup));
  EXPECT_FALSE(printable_pdf_path("https://example.com/a.pdf", lookup));
  if (old.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", old.c_str(), 1);
}

TEST(PrintDialogOpening, UnreadableFileOpensNothing) {
  // The missing file alone decides the result, so neither a backend nor a page opener is supplied.
  EXPECT_FALSE(open_print_dialog(nullptr, {}, "/nonexistent/kelvarin.pdf", "x", {}, {}));
}

}  // namespace
}  // namespace kelvarin::ui
