// The window's record of printing: pages the engine prints into the print
// folder, documents waiting for the print dialog, the tab the open dialog
// prints and the printing system. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvarin/print/print_backend.h"

namespace kelvarin::app {

// A page or document waiting for the print dialog, with the tab that asked
// and its title at that moment, so the dialog prints what it was opened
// for whatever tab is active when the file is ready.
struct PrintRequest {
  std::filesystem::path pdf;
  std::uint64_t tab = 0;
  std::string title;
};

struct PrintingState {
  // Pages the engine is printing into the print folder, by file.
  std::map<std::filesystem::path, PrintRequest> pending;
  // Documents ready for the print dialog, oldest first.
  std::vector<PrintRequest> requests;
  // The tab the open print dialog (kept in `ui`, where the window draws it)
  // prints, whatever tab is active.
  std::uint64_t dialog_tab = 0;
  std::function<std::shared_ptr<print::PrintBackend>()> make_backend;
  std::shared_ptr<print::PrintBackend> backend;  // made when first needed
  // Pages the engine printed into the print folder, for the print dialog.
  std::vector<std::filesystem::path> printed_pages;
};

}  // namespace kelvarin::app
