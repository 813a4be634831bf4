#pragma once
// The printing system behind the dialog and the job: the printers it knows,
// what each can do, and one spooled document at a time. CUPS backs it on
// Linux (cups_backend.h); the job and the dialog see only this.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kelvarin/print/print_settings.h"

namespace kelvarin::print {

// A document being sent; `write` may be called many times, then `finish`
// once. Dropping it without `finish` cancels the job at the printer.
class SpoolDocument {
 public:
  virtual ~SpoolDocument() = default;
  virtual std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
  // Succeeds only when the printing system accepted the whole job.
  virtual std::expected<void, std::string> finish() = 0;
  // The job's number at the printing system (0 before it has one).
  virtual int job_id() const = 0;
};

class PrintBackend {
 public:
  virtual ~PrintBackend() = default;
  // Never fails: a printing system that does not answer gives no printers.
  virtual std::vector<PrinterInfo> list_printers() = 0;
  // Never fails: an unknown printer can do nothing special.
  virtual PrinterCaps printer_capabilities(const std::string& name) = 0;
  // Starts a PDF document on `printer` with the settings as job options.
  virtual std::expected<std::unique_ptr<SpoolDocument>, std::string> start_document(const std::string& printer,
                                                                                    const std::string& title,
                                                                                    const PrintSettings& settings,
                                                                                    const PrinterCaps& caps,
                                                                                    int job_copies) = 0;
  // The printer's own administration page, for "Printer settings…".
  virtual std::string printer_settings_address(const std::string& printer) = 0;
  // Where printers are added, for "Add printer…".
  virtual std::string add_printer_address() = 0;
};

}  // namespace kelvarin::print
