// The print dialog's steps. Everything here runs on the UI thread; printer
// queries and jobs run on threads it starts and come back through slots.

#include "kelvarin/ui/viewers/print_dialog.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "kelvarin/base/url.h"
#include "kelvarin/print/print_folder.h"
#include "kelvarin/search/viewer_address.h"
#include "kelvarin/ui/viewers/dialog_hosts.h"

namespace kelvarin::ui {
namespace {

// Holds the print dialog's logic apart from its drawing: finding the PDF, opening the dialog,
// asking for printers, starting a job and naming a saved copy. Query threads leave their answers
// in a locked slot shared with the dialog, and print_dialog_step takes them out on the UI thread.
// A printer list leads to select_printer, which asks for the chosen printer's capabilities, and
// these count only while that printer is still chosen. The same step polls a running job and turns
// its outcome into the dialog's message.
constexpr const char* kThreadFailed = "Printing could not start: the system could not make a new thread.";

void ask_for_printers(PrintDialog& d) {
  // Copied out of d because the thread may outlive the dialog, which the host also moves on each
  // frame; a reference to d would dangle.
  auto slot = d.queries;
  auto backend = d.backend;
  auto repaint = d.request_repaint;
  bool started = d.start_thread("print-printers", [slot, backend, repaint] {
    // Asked before the lock is taken, so a slow query does not hold up print_dialog_step, which
    // locks the same slot on the UI thread.
    auto printers = backend->list_printers();
    {
      std::lock_guard hold(slot->lock);
      slot->printers = std::move(printers);
    }
    if (repaint) repaint();
  });
  // No answer will come, so the list counts as done.
  if (!started) {
    d.printers_listed = true;
    d.message = "Could not look for printers: the system could not make a new thread.";
    d.message_ok = false;
  }
}

void ask_for_caps(PrintDialog& d, const std::string& name) {
  auto slot = d.queries;
  auto backend = d.backend;
  auto repaint = d.request_repaint;
  // Pending only if the thread started. The name travels with the answer, so the step can tell a
  // late one for another printer.
  d.caps_pending = d.start_thread("print-printers", [slot, backend, repaint, name] {
    auto caps = backend->printer_capabilities(name);
    {
      std::lock_guard hold(slot->lock);
      slot->caps = std::make_pair(name, std::move(caps));
    }
    if (repaint) repaint();
  });
}

// Withdraws choices the printer cannot carry out and keeps copies within 1 to 999: 0 gives 1 and
// 1200 gives 999.
void apply_caps(PrintDialog& d) {
  if (!d.caps.colour_capable) d.settings.colour = 0;
  if (!d.caps.two_sided_capable) d.settings.two_sided = 0;
  d.settings.copies = std::clamp<std::uint16_t>(d.settings.copies == 0 ? 1 : d.settings.copies, 1, 999);
}

// Not found gives the list's size, which is also the index for saving as a PDF, so select_printer
// can take the result as it is.
std::size_t index_of(const std::vector<print::PrinterInfo>& printers, const std::optional<std::string>& name) {
  if (name)
    for (std::size_t i = 0; i < printers.size(); ++i)
      if (printers[i].name == *name) return i;
  return printers.size();
}

}  // namespace

// The thread is detached, so the body must own whatever it uses. The name is kept as a pointer and
// must stay valid until the thread has read it, as a literal does; Linux refuses names over 15
// characters. False means no thread was made and the body will not run.
bool start_named_thread(const char* name, std::function<void()> body) {
  try {
    std::thread t([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    });
    t.detach();
    return true;
  } catch (const std::system_error&) { return false; }
}

// A file address gives its own path. For another source the downloaded bytes are looked up and
// written to a print file. The result is empty for an address outside the PDF viewer, when no
// bytes are found, or when writing fails.
std::optional<std::filesystem::path> printable_pdf_path(std::string_view address, const DownloadedBytes& lookup) {
  if (!address.starts_with(base::kInternalScheme)) return std::nullopt;
  auto viewer = search::unwrap_viewer_address(address.substr(base::kInternalScheme.size()));
  if (!viewer || viewer->viewer != search::kPdfViewer) return std::nullopt;
  if (auto url = base::parse_url(viewer->source); url && url->scheme() == "file") {
    std::string path = base::percent_decode(url->pathname());
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(path);
  }
  const std::vector<std::uint8_t>* bytes = lookup ? lookup(viewer->source) : nullptr;
  if (!bytes) return std::nullopt;
  auto written = print::write_print_file(print::print_file_name(viewer->source), *bytes);
  if (!written) return std::nullopt;
  return *written;
}

std::optional<PrintDialog> open_print_dialog(std::shared_ptr<print::PrintBackend> backend,
                                             print::PageSourceOpener open_pages, std::filesystem::path pdf_path,
                                             std::string title, std::optional<std::string> remembered_printer,
                                             std::function<void()> request_repaint, ThreadStarter start_thread) {
  std::ifstream in(pdf_path, std::ios::binary);
  if (!in) return std::nullopt;
  auto bytes =
      std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A file that opened can still fail while being read, so the stream is checked again after the
  // copy.
  if (in.bad()) return std::nullopt;
  PrintDialog d;
  d.title = std::move(title);
  d.pdf_path = std::move(pdf_path);
  d.document_bytes = std::move(bytes);
  d.backend = std::move(backend);
  d.open_pages = std::move(open_pages);
  d.request_repaint = std::move(request_repaint);
  d.start_thread = std::move(start_thread);
  d.wanted_printer = std::move(remembered_printer);
  d.printer_index = 0;  // "Save as PDF" while the list is empty
  // Both calls start threads that copy the backend, bytes and callbacks out of d, so those fields
  // must be set before.
  ask_for_printers(d);
  start_print_preview(d);
  return d;
}

// The index just past the last printer stands for saving: with three printers 0 to 2 print and 3
// saves; with an empty list 0 already saves.
bool save_as_pdf_chosen(const PrintDialog& d) { return d.printer_index >= d.printers.size(); }

// Driver settings and paper belong to the former printer, so they are dropped on each selection.
// An index past the end is cut to the saving entry.
void select_printer(PrintDialog& d, std::size_t index) {
  d.printer_index = std::min(index, d.printers.size());
  d.settings.driver_settings.reset();
  d.settings.paper.reset();
  d.default_paper = true;
  if (!save_as_pdf_chosen(d)) {
    d.settings.printer = d.printers[d.printer_index].name;
    // Until the printer answers, offer nothing it may not have; the choices
    // already made stay and are checked against its answer when it comes
    // (taking "unknown" for "no colour" turned colour printers grey).
    d.caps = {};
    d.settings.copies = std::clamp<std::uint16_t>(d.settings.copies == 0 ? 1 : d.settings.copies, 1, 999);
    ask_for_caps(d, d.settings.printer);
  } else {
    d.caps = print::PrinterCaps{{}, 0, false, false, 0, 0};
    d.caps_pending = false;
  }
}

void refresh_printers(PrintDialog& d) {
  // The choice is kept by name, as a new list may have another order. With saving chosen there is
  // no name, so the step finds no match and saving stays chosen.
  d.wanted_printer = save_as_pdf_chosen(d) ? std::nullopt : std::optional(d.settings.printer);
  ask_for_printers(d);
}

bool print_dialog_step(PrintDialog& d) {
  std::optional<std::vector<print::PrinterInfo>> printers;
  std::optional<std::pair<std::string, print::PrinterCaps>> caps;
  {
    std::lock_guard hold(d.queries->lock);
    // The exchange empties the slot, so each answer is applied once, and the lock is released
    // before any of the work below.
    printers = std::exchange(d.queries->printers, std::nullopt);
    caps = std::exchange(d.queries->caps, std::nullopt);
  }
  if (printers) {
    // Read before the flag is set, as only the first list may fall back to the default printer.
    bool first = !d.printers_listed;
    d.printers = std::move(*printers);
    d.printers_listed = true;
    std::size_t index = index_of(d.printers, d.wanted_printer);
    // At opening a missing remembered printer gives way to the default.
    if (first && index == d.printers.size())
      for (std::size_t i = 0; i < d.printers.size(); ++i)
        if (d.printers[i].is_default) {
          index = i;
          break;
        }
    d.wanted_printer.reset();
    select_printer(d, index);
  }
  // Caps of a printer no longer chosen are stale.
  if (caps && !save_as_pdf_chosen(d) && caps->first == d.settings.printer) {
    d.caps = std::move(caps->second);
    d.caps_pending = false;
    apply_caps(d);
  }
  if (!d.job) return false;
  auto outcome = print::print_outcome(*d.job);
  if (std::holds_alternative<print::JobRunning>(outcome)) return true;
  if (std::holds_alternative<print::JobFinished>(outcome)) {
    d.message = "Sent to the printer.";
    d.message_ok = true;
  } else {
    d.message = std::get<std::string>(outcome);
    d.message_ok = false;
  }
  // Clearing the job lets Escape close the dialog again; the message stays until the next press of
  // print.
  d.job.reset();
  return false;
}

// The checks come first and leave their reason in the message, with no job started. Ranges are
// tested against the page count, so the page sizes must have arrived.
void press_print(PrintDialog& d, std::optional<std::string>& remembered_printer) {
  d.message.reset();
  if (d.page_sizes.empty()) {
    d.message = "The document is still loading.";
    d.message_ok = false;
    return;
  }
  if (d.all_pages) {
    // A range typed earlier must not limit a job for all pages.
    d.settings.pages.clear();
  } else if (auto pages = print::parse_page_ranges(d.settings.pages, d.page_sizes.size()); !pages) {
    d.message = pages.error();
    d.message_ok = false;
    return;
  }
  print::PrintJob job;
  // The worker gets its own copies of the settings, title and document bytes, so later changes in
  // the dialog do not reach a running job.
  bool started =
      d.start_thread("print-job", [backend = d.backend, open = d.open_pages,
                                   bytes = std::make_shared<const std::vector<std::uint8_t>>(*d.document_bytes),
                                   title = d.title, settings = d.settings, job, repaint = d.request_repaint] {
        print::print_job_worker(backend, open, bytes, title, settings, job, repaint);
      });
  if (!started) {
    // No job exists, so nothing keeps the dialog locked.
    d.message = kThreadFailed;
    d.message_ok = false;
    return;
  }
  // Set only once the thread has started, so a failed start does not change the remembered
  // printer.
  remembered_printer = d.settings.printer;
  d.job = std::move(job);
}

// Keeps ASCII letters, digits, spaces, hyphens and multi-byte characters, up to 60, then trims the
// spaces at both ends: "Q3: Report/v2 " gives "Q3 Reportv2.pdf". A title with nothing to keep
// gives just ".pdf".
std::string saved_pdf_name(std::string_view title) {
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < title.size() && chars < 60;) {
    unsigned char c = static_cast<unsigned char>(title[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The first byte tells the character's length. A title cut off inside its last character has
    // fewer bytes left, so the length is limited to those.
    len = std::min(len, title.size() - i);
    if (len > 1 || std::isalnum(c) || c == ' ' || c == '-') {
      kept.append(title.substr(i, len));
      ++chars;
    }
    i += len;
  }
  auto first = kept.find_first_not_of(' ');
  auto last = kept.find_last_not_of(' ');
  std::string trimmed = first == std::string::npos ? std::string() : kept.substr(first, last - first + 1);
  return trimmed + ".pdf";
}

// Copies no file itself: it returns the source path and the name to save under, and marks the
// dialog for closing.
SavePrintedPdf press_save(PrintDialog& d) {
  d.close_requested = true;
  return {d.pdf_path.string(), saved_pdf_name(d.title)};
}

std::string print_dialog_subtitle(const PrintDialog& d) {
  std::string text = d.title;
  // The page count is added before the cut, so a title of 70 characters or more pushes it out of
  // the subtitle.
  if (std::size_t n = d.page_sizes.size(); n > 0)
    text += " \xC2\xB7 " + std::to_string(n) + (n == 1 ? " page" : " pages");
  // Cut at 70 characters, never inside one.
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < 70) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace kelvarin::ui
