#pragma once
// The print dialog's state and the steps that change it: opening, choosing a
// destination, the per-frame step, Print and Save. Printer queries and the
// job run on threads of their own; the UI thread only looks into slots.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvarin/print/page_source.h"
#include "kelvarin/print/print_backend.h"
#include "kelvarin/print/print_job.h"
#include "kelvarin/print/print_settings.h"
#include "kelvarin/ui/viewers/print_preview.h"

namespace kelvarin::ui {

// Starts a named thread running `body`; false when no thread could be made.
using ThreadStarter = std::function<bool(const char* name, std::function<void()> body)>;
bool start_named_thread(const char* name, std::function<void()> body);

// What a printer query thread hands back: the list, or one printer's caps.
struct PrinterQuerySlot {
  std::mutex lock;
  // Guarded by lock; written by the query threads, taken by the UI thread.
  std::optional<std::vector<print::PrinterInfo>> printers;
  std::optional<std::pair<std::string, print::PrinterCaps>> caps;
};

// What the dialog asks the application to do.
struct SavePrintedPdf {
  std::string source_path;
  std::string file_name;
};
struct OpenPrinterPage {
  std::string address;  // the printing system's web page
};
using PrintDialogAction = std::variant<SavePrintedPdf, OpenPrinterPage>;

struct PrintDialog {
  std::string title;
  std::filesystem::path pdf_path;
  std::shared_ptr<const std::vector<std::uint8_t>> document_bytes;
  // Filled from the preview worker's DocumentOpened by the window body.
  std::vector<std::pair<float, float>> page_sizes;
  std::size_t preview_page = 0;
  std::vector<print::PrinterInfo> printers;
  bool printers_listed = false;  // the first list has arrived
  std::size_t printer_index = 0;
  print::PrinterCaps caps;
  bool caps_pending = false;
  print::PrintSettings settings;
  bool all_pages = true;
  bool default_paper = true;
  std::uint8_t layout_choice = 0;
  std::optional<print::PrintJob> job;
  std::optional<std::string> message;
  bool message_ok = false;
  bool close_requested = false;

  std::shared_ptr<print::PrintBackend> backend;
  print::PageSourceOpener open_pages;
  std::function<void()> request_repaint;
  ThreadStarter start_thread = start_named_thread;
  std::shared_ptr<PrinterQuerySlot> queries = std::make_shared<PrinterQuerySlot>();
  // The printer to choose once the list arrives (the window's remembered one).
  std::optional<std::string> wanted_printer;
  // The preview worker's ends and its latest picture.
  PrintPreviewLink preview;
};

// The local PDF file to print for a "kelvarin://pdf?src=…" address: a file
// source itself, or the viewer's downloaded bytes (looked up by the inner
// address) written to the private print folder. Nothing when not ready.
using DownloadedBytes = std::function<const std::vector<std::uint8_t>*(const std::string& inner_address)>;
std::optional<std::filesystem::path> printable_pdf_path(std::string_view address, const DownloadedBytes& lookup);

// Reads the file and builds the dialog; nothing when it cannot be read.
// The printer list is asked for on a thread; until it comes the
// destination is "Save as PDF".
std::optional<PrintDialog> open_print_dialog(std::shared_ptr<print::PrintBackend> backend,
                                             print::PageSourceOpener open_pages, std::filesystem::path pdf_path,
                                             std::string title, std::optional<std::string> remembered_printer,
                                             std::function<void()> request_repaint,
                                             ThreadStarter start_thread = start_named_thread);

bool save_as_pdf_chosen(const PrintDialog& dialog);
void select_printer(PrintDialog& dialog, std::size_t index);
// Asks for the list again; the chosen printer stays when it is still there.
void refresh_printers(PrintDialog& dialog);
// The per-frame step: takes query results and the job's outcome. Returns
// true while a job runs (the caller then asks for a frame in 200 ms).
bool print_dialog_step(PrintDialog& dialog);
// Print pressed with a printer chosen; sets `remembered_printer` on start.
void press_print(PrintDialog& dialog, std::optional<std::string>& remembered_printer);
// Save pressed with "Save as PDF" chosen: the action to push, and the dialog closes.
SavePrintedPdf press_save(PrintDialog& dialog);
std::string saved_pdf_name(std::string_view title);
// The heading's subtitle: "{title} · {n} page{s}", cut to 70 characters.
std::string print_dialog_subtitle(const PrintDialog& dialog);

}  // namespace kelvarin::ui
