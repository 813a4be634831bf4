/*
 * Sends system commands (printing, saving PDFs, quarantine, clearing data, settings) to a whole
 * app without an engine and checks the status sentence together with what changed on disk or in
 * the app. The fixture gives each test its own profile, downloads folder and recording opener.
 * Print tests go in two steps: a command or an engine report queues work, and the next window
 * frame turns it into the print dialog. The file name helpers that saved PDFs depend on are tested
 * directly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app_test_support.h"
#include "kelvarin/base/files.h"
#include "kelvarin/print/print_backend.h"
#include "kelvarin/core/profile_database.h"
#include "kelvarin/shield/quarantine.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::app {
namespace {

using testing_support::TestProfile;
using testing_support::without_engine;

// Stands in for the desktop so that no program starts. Showing a folder reports success and is not
// recorded, as these tests only look at what was opened.
class RecordingOpener final : public DesktopOpener {
 public:
  std::vector<std::filesystem::path> opened;
  bool open_file(const std::filesystem::path& f) override {
    opened.push_back(f);
    return true;
  }
  bool show_in_folder(const std::filesystem::path&) override { return true; }
};

struct CommandWindow {
  TestProfile profile;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::unique_ptr<BrowserApp> app;
  std::filesystem::path downloads_dir;
  explicit CommandWindow(bool is_private = false) {
    auto services = without_engine();
    services.opener = opener;
    auto p = profile.open(is_private);
    // The folder is only named here, not created; a test that needs a file in it beforehand makes
    // the folder itself.
    downloads_dir = profile.dir.path() / "downloads";
    p.settings.download_dir = downloads_dir.string();
    app = create_app(std::move(p), StartOptions{}, nullptr, services);
  }
  // A missing status reads as empty text, so tests can compare and print it without checking the
  // optional first.
  std::string status() const { return app->profile.status.value_or(""); }
};

TEST(PdfNames, TitlesBecomeSafeFileNames) {
  struct Case {
    std::string_view title, stem;
  };
  // Characters unfit for a file name become one underscore each, and outer spaces are dropped: "
  // ***  " gives three underscores. In "../../etc/passwd" each "../" gives three, so six stand
  // before "etc". The Hindi title keeps its UTF-8 bytes, and an empty title falls back to "page".
  for (const Case c : {Case{"Q3 report: final/v2", "Q3 report_ final_v2"}, Case{"", "page"}, Case{"  ***  ", "___"},
                       Case{"\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\x82\xe0\xa4\xa6\xe0\xa5\x80 news",
                            "\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\x82\xe0\xa4\xa6\xe0\xa5\x80 news"},
                       Case{"../../etc/passwd", "______etc_passwd"}})
    EXPECT_EQ(pdf_stem_from_title(c.title), c.stem) << c.title;
  EXPECT_EQ(pdf_stem_from_title(std::string(80, 'a')), std::string(60, 'a'));
  // This helper also takes off the .pdf ending, in either case and more than once: "a.PDF.pdf "
  // loses its space, then .pdf, then .PDF, and leaves "a". When nothing is left the name is
  // "document". Dots that remain become underscores, so ".." cannot come out as a folder step.
  for (const Case c : {Case{"Invoice.pdf", "Invoice"}, Case{"a.PDF.pdf ", "a"}, Case{".pdf", "document"},
                       Case{"x/y\\z:w", "x_y_z_w"}, Case{"..", "__"}, Case{".hidden", "_hidden"}})
    EXPECT_EQ(saved_document_stem(c.title), c.stem) << c.title;
}

// Taken exclusively: an existing file moves the name on, and a link planted
// under the name is never written through.
TEST(PdfNames, AUniqueNameIsCreatedExclusivelyAndNeverThroughALink) {
  testing::TempDir dir("kelvarin-pdf");
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // next call looks at the folder.
  std::ofstream(dir.path() / "Q3 report_ final_v2.pdf") << "older";
  auto second = create_unique_pdf(dir.path(), "Q3 report_ final_v2");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "Q3 report_ final_v2 (2).pdf");
  EXPECT_EQ(*base::read_file(dir.path() / "Q3 report_ final_v2.pdf"), "older");

  std::ofstream(dir.path() / "victim") << "keep me";
  // The link makes page.pdf a taken name, so the result must move on to "page (2).pdf" and leave
  // the link's target with its old text.
  std::filesystem::create_symlink(dir.path() / "victim", dir.path() / "page.pdf");
  auto page = create_unique_pdf(dir.path(), "page", true);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->filename(), "page (2).pdf");
  EXPECT_EQ(*base::read_file(dir.path() / "victim"), "keep me");
  // The mask drops the set-id and sticky bits, so the comparison is on the nine access bits alone:
  // 0600, as expected when the third argument is true.
  EXPECT_EQ(std::filesystem::status(*page).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SystemCommands, APrintedDocumentIsSavedToTheDownloadsUnderAFreeName) {
  CommandWindow w;
  const auto source = w.profile.dir.path() / "printed.pdf";
  std::ofstream(source) << "%PDF-1.4 body";
  std::filesystem::create_directories(w.downloads_dir);
  std::ofstream(w.downloads_dir / "Invoice.pdf") << "older";
  // The title already ends in .pdf, and the ending must come off before numbering: Invoice is
  // taken, so the result is "Invoice (2).pdf" and not "Invoice.pdf (2).pdf".
  dispatch_command(*w.app, command::SavePrintedPdf{source.string(), "Invoice.pdf"});
  EXPECT_EQ(w.status(), "Saved Invoice (2).pdf to your downloads folder.");
  EXPECT_EQ(*base::read_file(w.downloads_dir / "Invoice (2).pdf"), "%PDF-1.4 body");
  EXPECT_EQ(*base::read_file(w.downloads_dir / "Invoice.pdf"), "older");

  // The name Gone is free, so the failure can only come from the missing source. Only the start of
  // the sentence is compared, because the reason after it may vary.
  dispatch_command(*w.app, command::SavePrintedPdf{(w.profile.dir.path() / "missing.pdf").string(), "Gone"});
  EXPECT_TRUE(w.status().starts_with("Could not save the PDF: ")) << w.status();
  EXPECT_FALSE(std::filesystem::exists(w.downloads_dir / "Gone.pdf")) << "no empty file is left behind";
}

TEST(SystemCommands, PrintingAndSavingRefuseWhatTheyCannotPrint) {
  CommandWindow w;
  struct Case {
    std::string address;
    UiCommand command;
    std::string status;
  };
  std::vector<Case> cases;
  cases.push_back({"kelvarin://home", command::PrintPage{}, "Only web pages and PDF documents can be printed."});
  // The src part is a percent-encoded web address. No viewer has fetched that document in this
  // test, so there is no copy to print.
  cases.push_back({"kelvarin://pdf?src=https%3A%2F%2Fexample.com%2Fa.pdf", command::PrintPage{},
                   "This document is not ready to print yet."});
  cases.push_back({"kelvarin://settings", command::SaveAsPdf{}, "Only web pages can be saved as a PDF."});
  for (Case& c : cases) {
    w.app->profile.tabs.tabs[0].address = c.address;
    // Cleared for each case, so a sentence left by the case before cannot satisfy this one.
    w.app->profile.status.reset();
    dispatch_command(*w.app, std::move(c.command));
    EXPECT_EQ(w.status(), c.status) << c.address;
  }
}

// One page, with a correct cross-reference table.
std::string one_page_pdf() {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::string_view object : {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                  "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>"}) {
    // The offset is noted before the object is added, and the new size of the list is then the
    // object's number. The header takes 9 bytes, so object 1 starts at 9; it is 43 bytes long, so
    // object 2 starts at 52.
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj" + std::string(object) + "endobj\n";
  }
  // Taken before the table is added, because startxref must give the position of the word "xref"
  // itself.
  const std::size_t xref = pdf.size();
  // "0 4" announces four entries from object 0: the head of the free list, written here, and the
  // three objects.
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[24];
    // PDF wants each entry to be exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter, a space and the newline. With the closing null that is 21, which fits the buffer of
    // 24.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer<</Root 1 0 R/Size 4>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A printing system with nothing to print on: the dialog can open against an empty list, and
// starting a job gives an error.
class NoPrinters final : public print::PrintBackend {
 public:
  std::vector<print::PrinterInfo> list_printers() override { return {}; }
  print::PrinterCaps printer_capabilities(const std::string&) override { return {}; }
  std::expected<std::unique_ptr<print::SpoolDocument>, std::string> start_document(
      const std::string&, const std::string&, const print::PrintSettings&, const print::PrinterCaps&, int) override {
    return std::unexpected(std::string("no printer"));
  }
  std::string printer_settings_address(const std::string&) override { return {}; }
  std::string add_printer_address() override { return {}; }
};

// A local PDF shown in the viewer goes to the print dialog with the tab
// that asked and its title, whatever tab is active when the dialog opens.
TEST(SystemCommands, APrintRequestKeepsTheTabThatAskedForIt) {
  CommandWindow w;
  testing_support::TestWindow window;
  // Replaced before the first frame, since the dialog is opened during a frame and should meet
  // this backend, not the machine's printers.
  w.app->printing.make_backend = [] { return std::make_shared<NoPrinters>(); };
  const auto pdf = w.profile.dir.path() / "doc.pdf";
  std::ofstream(pdf, std::ios::binary) << one_page_pdf();
  auto& tabs = w.app->profile.tabs;
  tabs.tabs[0].address = "kelvarin://pdf?src=" + file_uri(pdf);
  tabs.tabs[0].title = "The document";
  const std::uint64_t asking = tabs.tabs[0].id;
  dispatch_command(*w.app, command::PrintPage{});
  dispatch_command(*w.app, command::NewTab{});
  // The new tab must really have become active; otherwise the asking tab and the active tab would
  // be the same and the checks below would prove nothing.
  ASSERT_NE(w.app->profile.tabs.active, asking);
  ASSERT_EQ(w.app->printing.requests.size(), 1u) << w.status();
  EXPECT_EQ(w.app->printing.requests[0].tab, asking);
  EXPECT_EQ(w.app->printing.requests[0].title, "The document");
  EXPECT_EQ(w.app->printing.requests[0].pdf, pdf);

  // One frame takes the queued request and opens the dialog from it, which is why the queue is
  // checked before this line and found empty after it.
  window.frame(*w.app);
  ASSERT_TRUE(w.app->ui.print_dialog) << w.status();
  EXPECT_EQ(w.app->printing.dialog_tab, asking);
  EXPECT_EQ(w.app->ui.print_dialog->title, "The document");
  EXPECT_EQ(w.app->ui.print_dialog->pdf_path, pdf);
  EXPECT_TRUE(w.app->printing.requests.empty());
}

// A page the engine printed for tab A opens the dialog for A even when B
// is active by the time the file is written.
TEST(SystemCommands, APrintedPageOpensTheDialogForTheTabThatAsked) {
  CommandWindow w;
  testing_support::TestWindow window;
  w.app->printing.make_backend = [] { return std::make_shared<NoPrinters>(); };
  const auto page = w.profile.dir.path() / "page-1.pdf";
  std::ofstream(page, std::ios::binary) << one_page_pdf();
  auto& tabs = w.app->profile.tabs;
  tabs.tabs[0].title = "Asked here";
  const std::uint64_t asking = tabs.tabs[0].id;
  // What PrintPage leaves behind for a web page, then the engine's report.
  w.app->printing.pending[page] = PrintRequest{page, asking, "Asked here"};
  dispatch_command(*w.app, command::NewTab{});
  // A different title here makes a mix-up visible: a dialog built from the active tab would say
  // "Active now".
  w.app->profile.tabs.tabs.back().title = "Active now";
  w.app->printing.printed_pages.push_back(page);
  // This path has no entry in pending, so it belongs to no request. Though reported last, it must
  // not open a dialog or replace the one for page-1.pdf.
  w.app->printing.printed_pages.push_back(w.profile.dir.path() / "not-ours.pdf");
  window.frame(*w.app);
  ASSERT_TRUE(w.app->ui.print_dialog) << w.status();
  EXPECT_EQ(w.app->printing.dialog_tab, asking);
  EXPECT_EQ(w.app->ui.print_dialog->title, "Asked here");
  EXPECT_TRUE(w.app->printing.pending.empty());
  EXPECT_TRUE(w.app->printing.requests.empty());
}

TEST(SystemCommands, QuarantineItemsAreRestoredOrDeletedWithTheirSentences) {
  CommandWindow w;
  const auto file = w.profile.dir.path() / "bad.exe";
  std::ofstream(file) << "bad bytes";
  shield::FileVerdict verdict;
  verdict.findings.push_back({"Bad.", shield::WarningLevel::Danger});
  verdict.level = shield::WarningLevel::Danger;
  auto entry = shield::quarantine_file(w.app->shield.scan.quarantine_folder, file, verdict, "");
  ASSERT_TRUE(entry) << entry.error();
  // The same path is written and quarantined again to get a second entry, so one can be restored
  // and the other deleted.
  std::ofstream(file) << "other bad bytes";
  auto other = shield::quarantine_file(w.app->shield.scan.quarantine_folder, file, verdict, "");
  ASSERT_TRUE(other) << other.error();
  dispatch_command(*w.app, command::RestoreFromQuarantine{entry->id});
  // Restored files go to a subfolder of their own inside the downloads folder, under their former
  // name.
  const auto restored = w.downloads_dir / "Restored from quarantine" / "bad.exe";
  EXPECT_EQ(w.status(), "Restored to " + restored.string() + ". Be careful: Shield flagged this file.");
  EXPECT_TRUE(std::filesystem::exists(restored));
  dispatch_command(*w.app, command::DeleteFromQuarantine{other->id});
  EXPECT_EQ(w.status(), "Deleted for good.");
  // The item went with the first delete, so the same id must now give the failure sentence and not
  // a second success.
  dispatch_command(*w.app, command::DeleteFromQuarantine{other->id});
  EXPECT_EQ(w.status(), "That item could not be deleted.");
  // An id shaped like a path matches no item made here. The wording of the refusal is left open;
  // it only must not claim a restore.
  dispatch_command(*w.app, command::RestoreFromQuarantine{"../../etc"});
  EXPECT_FALSE(w.status().starts_with("Restored")) << w.status();
}

TEST(SystemCommands, DataAndSettingsCommands) {
  CommandWindow w;
  ASSERT_TRUE(core::record_visit(w.app->profile.database, "https://example.com/", "Example"));
  dispatch_command(*w.app, command::ClearHistory{});
  EXPECT_EQ(w.status(), "Browsing history cleared.");
  EXPECT_TRUE(core::search_history(w.app->profile.database, "")->empty());

  // Changing the setting does not by itself update the text on the settings page; the command is
  // what brings the two into step.
  w.app->profile.settings.download_dir = (w.profile.dir.path() / "elsewhere").string();
  dispatch_command(*w.app, command::ApplyDownloadFolder{});
  EXPECT_EQ(w.app->ui.pages.download_folder_text, (w.profile.dir.path() / "elsewhere").string());

  w.app->profile.settings.clear_cookies_on_exit = true;
  dispatch_command(*w.app, command::ResetSettings{});
  EXPECT_EQ(w.status(), "Settings were reset to their defaults.");
  EXPECT_FALSE(w.app->profile.settings.clear_cookies_on_exit);
  // The reset must refresh this text as well, without a separate ApplyDownloadFolder, or the page
  // would go on showing "elsewhere".
  EXPECT_EQ(w.app->ui.pages.download_folder_text, downloads::default_download_folder().string());

  // The data folder opens with the desktop's program, by argument vector.
  dispatch_command(*w.app, command::OpenDataFolder{});
  ASSERT_EQ(w.opener->opened.size(), 1u);
  EXPECT_EQ(w.opener->opened[0], *w.app->profile.folder);
  // This window has its own recorder, so an empty list here speaks for the private window alone,
  // whatever the first one opened.
  CommandWindow private_window(true);
  dispatch_command(*private_window.app, command::OpenDataFolder{});
  EXPECT_TRUE(private_window.opener->opened.empty());
}

TEST(SystemCommands, ClearAllDataEmptiesTheWindowAndAsksForARestart) {
  CommandWindow w;
  ASSERT_TRUE(core::record_visit(w.app->profile.database, "https://example.com/", "Example"));
  // A second tab is needed so that the later count of one shows tabs were closed, not that there
  // was only one from the start.
  dispatch_command(*w.app, command::OpenInNewTab{"https://example.com/"});
  ASSERT_EQ(w.app->profile.tabs.tabs.size(), 2u);
  dispatch_command(*w.app, command::ClearAllData{});
  EXPECT_TRUE(core::search_history(w.app->profile.database, "")->empty());
  EXPECT_EQ(w.app->profile.tabs.tabs.size(), 1u);
  // The file outlasts the process, while restart_requested lives only in memory, so the command
  // has to leave both.
  EXPECT_TRUE(std::filesystem::exists(*w.app->profile.folder / "fire.pending"));
  EXPECT_TRUE(w.app->window.restart_requested);
}

}  // namespace
}  // namespace kelvarin::app
