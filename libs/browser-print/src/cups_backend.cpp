// CUPS behind PrintBackend: destinations, their supported values, and a PDF
// job streamed to the scheduler.

#include <algorithm>
#include <fmt/format.h>

#include <cups/cups.h>

#include "kelvarin/print/cups_backend.h"

namespace kelvarin::print {
namespace {

// libcups keeps one default connection per thread; every call here runs on
// the thread that asked, so nothing is shared between threads.
struct Dests {
  int count = 0;
  cups_dest_t* list = nullptr;
  // When the printing system does not answer, the count stays 0 and the list null, so loops over
  // it do nothing and `find` returns null.
  Dests() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &list); }
  ~Dests() { cupsFreeDests(count, list); }
  // The result points into `list`, so it is valid only while this Dests lives. The null instance
  // asks for the queue itself, not a saved variant of it.
  cups_dest_t* find(const std::string& name) { return cupsGetDest(name.c_str(), nullptr, count, list); }
};

// Works on bytes, so a character outside ASCII becomes one escape for each of its UTF-8 bytes.
// "Office 2" gives "Office%202". The loop variable is unsigned because isalnum is undefined for
// negative values.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string web_root() {
  // A socket path means the local scheduler, whose pages are on port 631.
  std::string server = cupsServer();
  if (server.empty() || server.front() == '/') return "http://localhost:631";
  return fmt::format("http://{}:{}", server, ippPort());
}

// Owns the connection, the destination copy and its info from construction on. The connection
// stays inside one request body from the first `write` until `finish`, so nothing else may be sent
// over it in between.
class CupsDocument final : public SpoolDocument {
 public:
  CupsDocument(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, int job)
      : http_(http), dest_(dest), info_(info), job_(job) {}
  ~CupsDocument() override {
    if (!finished_) {
      // Closing mid-request drops the half-sent document; the cancel goes on
      // a connection of its own because this one is in the middle of a body.
      httpClose(http_);
      // Keeps the close at the end of the destructor from closing the same connection twice.
      http_ = nullptr;
      cupsCancelDestJob(CUPS_HTTP_DEFAULT, dest_, job_);
    }
    // The info and the destination are freed last because the cancel above still needs the
    // destination.
    cupsFreeDestInfo(info_);
    cupsFreeDests(1, dest_);
    if (http_) httpClose(http_);
  }
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
    // HTTP_STATUS_CONTINUE means the server is still taking the body; every other status ends the
    // document as a failure.
    if (cupsWriteRequestData(http_, reinterpret_cast<const char*>(bytes.data()), bytes.size()) != HTTP_STATUS_CONTINUE)
      return std::unexpected(std::string("The printer stopped responding."));
    return {};
  }
  std::expected<void, std::string> finish() override {
    // Set before the outcome is known: a refused document is cancelled right here, on a connection
    // whose body has ended, so the destructor must not cancel it again.
    finished_ = true;
    ipp_status_t status = cupsFinishDestDocument(http_, dest_, info_);
    // IPP success codes run up to IPP_STATUS_OK_CONFLICTING, so a job accepted with some options
    // ignored or replaced still counts as accepted.
    if (status > IPP_STATUS_OK_CONFLICTING) {
      cupsCancelDestJob(http_, dest_, job_);
      return std::unexpected(fmt::format("The printer did not accept the document ({}).", cupsLastErrorString()));
    }
    return {};
  }
  int job_id() const override { return job_; }

 private:
  http_t* http_;
  cups_dest_t* dest_;
  cups_dinfo_t* info_;
  int job_;
  bool finished_ = false;
};

class CupsBackend final : public PrintBackend {
 public:
  // Names are copied into strings, so the result outlives the CUPS list that is freed on return.
  std::vector<PrinterInfo> list_printers() override {
    Dests dests;
    std::vector<PrinterInfo> out;
    for (int i = 0; i < dests.count; ++i) {
      if (dests.list[i].instance) continue;  // lpoptions instances are one queue
      out.push_back({dests.list[i].name, dests.list[i].is_default != 0});
    }
    if (out.size() > 1) sort_printers(out);
    return out;
  }

  // Returns the defaults (one copy, no colour, one-sided, no papers) when the printer is unknown
  // or gives no information. Later queries each fill in one part and leave its default when the
  // attribute is absent.
  PrinterCaps printer_capabilities(const std::string& name) override {
    PrinterCaps caps;
    Dests dests;
    cups_dest_t* dest = dests.find(name);
    if (!dest) return caps;
    cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    if (!info) return caps;
    if (ipp_attribute_t* a = cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest, info, "copies")) {
      int upper = 1;
      // The return value is the lower bound; only the upper one matters. A range of 1-9999 gives
      // 9999, and the clamp keeps the value within the 16-bit field and at least 1.
      ippGetRange(a, 0, &upper);
      caps.max_copies = static_cast<std::uint16_t>(std::clamp(upper, 1, 65535));
    }
    caps.colour_capable = cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest, info, "print-color-mode", "color");
    caps.two_sided_capable = cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest, info, "sides", "two-sided-long-edge");
    if (ipp_attribute_t* a = cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution")) {
      for (int i = 0; i < ippGetCount(a); ++i) {
        int y = 0;
        ipp_res_t units;
        int x = ippGetResolution(a, i, &y, &units);
        // Brings dots per centimetre to dots per inch in whole numbers: 118 per cm becomes 118 *
        // 254 / 100 = 299.
        if (units == IPP_RES_PER_CM) x = x * 254 / 100, y = y * 254 / 100;
        // An uneven resolution counts by its weaker direction, so 1200x600 is taken as 600; the
        // highest such value wins.
        caps.max_dpi = std::max(caps.max_dpi, std::min(x, y));
      }
    }
    // The queue's own "media" choice, then its "media-default"; libcups's
    // media-default helper prefers the locale's paper over the queue's.
    std::string default_media;
    if (const char* chosen = cupsGetOption("media", dest->num_options, dest->options))
      default_media = chosen;
    else if (ipp_attribute_t* m = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "media"))
      default_media = ippGetString(m, 0, nullptr) ? ippGetString(m, 0, nullptr) : "";
    int n = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest, info, CUPS_MEDIA_FLAGS_DEFAULT);
    // The bound keeps i + 1 within the 16-bit paper code, whose value 0 is reserved for "none
    // known".
    for (int i = 0; i < n && i < 65535; ++i) {
      cups_size_t size{};
      if (!cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, dest, info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size)) continue;
      const char* localized = cupsLocalizeDestMedia(CUPS_HTTP_DEFAULT, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size);
      PaperSize paper;
      paper.name = localized && *localized ? localized : size.media;
      if (paper.name.empty()) continue;
      // CUPS gives sizes and margins in hundredths of a millimetre: a width of 21000 is 210 mm.
      paper.width_mm = size.width / 100.0f;
      paper.height_mm = size.length / 100.0f;
      // Taken from the media index, not from the place in `papers`, so skipped entries leave gaps
      // in the codes. Look papers up by code, never by using the code as an index.
      paper.paper_code = static_cast<std::uint16_t>(i + 1);
      paper.media = size.media;
      paper.margins_mm[0] = size.top / 100.0f;
      paper.margins_mm[1] = size.right / 100.0f;
      paper.margins_mm[2] = size.bottom / 100.0f;
      paper.margins_mm[3] = size.left / 100.0f;
      // Needs an exact keyword match; if no listed paper has the default's keyword, the code stays
      // 0.
      if (paper.media == default_media) caps.default_paper_code = paper.paper_code;
      caps.papers.push_back(std::move(paper));
    }
    cupsFreeDestInfo(info);
    return caps;
  }

  // Connects, creates the job, then opens its single document. Each step that fails must release
  // what the earlier ones acquired, because CupsDocument takes ownership only at the last line.
  // `caps` must come from the same printer, as paper codes are positions in that printer's media
  // list.
  std::expected<std::unique_ptr<SpoolDocument>, std::string> start_document(const std::string& printer,
                                                                            const std::string& title,
                                                                            const PrintSettings& settings,
                                                                            const PrinterCaps& caps,
                                                                            int copies) override {
    std::string cannot_connect = fmt::format("Could not connect to \"{}\".", printer);
    Dests dests;
    cups_dest_t* found = dests.find(printer);
    if (!found) return std::unexpected(cannot_connect);
    cups_dest_t* dest = nullptr;
    // The found entry is freed with `dests` on return, but the document needs its destination
    // until it is destroyed, so it gets a copy.
    cupsCopyDest(found, 0, &dest);
    // A connection of its own, since the document body occupies it until `finish`. Connecting
    // gives up after 30000 ms.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (!http) {
      cupsFreeDests(1, dest);
      return std::unexpected(cannot_connect);
    }
    cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
    if (!info) {
      cupsFreeDests(1, dest);
      httpClose(http);
      return std::unexpected(std::string("The printer did not report its settings."));
    }
    int num = 0;
    cups_option_t* options = nullptr;
    num = cupsAddOption("copies", std::to_string(std::max(copies, 1)).c_str(), num, &options);
    num = cupsAddOption("print-color-mode", settings.colour == 0 ? "monochrome" : "color", num, &options);
    const char* sides = settings.two_sided == 1   ? "two-sided-long-edge"
                        : settings.two_sided == 2 ? "two-sided-short-edge"
                                                  : "one-sided";
    num = cupsAddOption("sides", sides, num, &options);
    // Pages are already placed on the paper; the scheduler must not scale again.
    num = cupsAddOption("print-scaling", "none", num, &options);
    // With no paper chosen, or a code that `caps` does not hold, no media option is sent.
    for (const auto& p : caps.papers)
      if (settings.paper && p.paper_code == *settings.paper)
        num = cupsAddOption("media", p.media.c_str(), num, &options);
    // The IPP values are 3 for portrait and 4 for landscape; auto (2) sends no orientation at all.
    if (settings.orientation == 1)
      num = cupsAddOption("orientation-requested", "4", num, &options);
    else if (settings.orientation == 0)
      num = cupsAddOption("orientation-requested", "3", num, &options);
    int job = 0;
    ipp_status_t created = cupsCreateDestJob(http, dest, info, &job, title.c_str(), num, options);
    // The job number is checked as well, because the document and any later cancel refer to the
    // job by it.
    if (created > IPP_STATUS_OK_CONFLICTING || job <= 0) {
      cupsFreeOptions(num, options);
      cupsFreeDestInfo(info);
      cupsFreeDests(1, dest);
      httpClose(http);
      return std::unexpected(fmt::format("Could not open \"{}\" for printing.", printer));
    }
    // The final 1 marks this as the job's last document, so the job can be processed once the
    // document is finished.
    http_status_t started = cupsStartDestDocument(http, dest, info, job, title.c_str(), CUPS_FORMAT_PDF, 0, nullptr, 1);
    cupsFreeOptions(num, options);
    if (started != HTTP_STATUS_CONTINUE) {
      // The job already exists at the scheduler here, so it is cancelled rather than left without
      // a document.
      cupsCancelDestJob(http, dest, job);
      cupsFreeDestInfo(info);
      cupsFreeDests(1, dest);
      httpClose(http);
      return std::unexpected(std::string("The printer did not accept the document."));
    }
    return std::make_unique<CupsDocument>(http, dest, info, job);
  }

  std::string printer_settings_address(const std::string& printer) override {
    return fmt::format("{}/printers/{}", web_root(), percent_encode(printer));
  }
  std::string add_printer_address() override { return web_root() + "/admin"; }
};

}  // namespace

std::unique_ptr<PrintBackend> make_cups_backend() { return std::make_unique<CupsBackend>(); }

}  // namespace kelvarin::print
