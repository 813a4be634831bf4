#pragma once
// A real backend passed through, noting the scheduler's number of the last
// job it started, so tests and the benchmark can find what was kept.

#include "kelvarin/print/print_backend.h"

namespace kelvarin::print::testing {

class JobIdSpy final : public PrintBackend {
 public:
  explicit JobIdSpy(PrintBackend& real) : real_(real) {}
  int last_job = 0;
  std::vector<PrinterInfo> list_printers() override { return real_.list_printers(); }
  PrinterCaps printer_capabilities(const std::string& n) override { return real_.printer_capabilities(n); }
  std::expected<std::unique_ptr<SpoolDocument>, std::string> start_document(const std::string& p, const std::string& t,
                                                                            const PrintSettings& s,
                                                                            const PrinterCaps& c, int copies) override {
    auto d = real_.start_document(p, t, s, c, copies);
    if (d) last_job = (*d)->job_id();
    return d;
  }
  std::string printer_settings_address(const std::string& p) override { return real_.printer_settings_address(p); }
  std::string add_printer_address() override { return real_.add_printer_address(); }

 private:
  PrintBackend& real_;
};

}  // namespace kelvarin::print::testing
