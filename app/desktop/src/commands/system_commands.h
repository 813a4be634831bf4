// The print, Shield and data families' records and file names: what the
// print dialog waits for, and the PDF files printing and saving make.
// UI thread.
#pragma once

#include "state/print_state.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvarin/ui/foundation/ui_command.h"
#include "common/ui_names.h"

namespace kelvarin::app {

struct BrowserApp;

// The file name of a page saved as a PDF: the title's first 60
// characters, letters and digits of any script, spaces and "-" kept, every
// other character "_", trimmed; "page" when nothing is left.
std::string pdf_stem_from_title(std::string_view title);
// The file name of a printed document saved: trailing ".pdf" endings
// dropped, trimmed, "document" when empty, and no character a file name on
// any desktop may not hold.
std::string saved_document_stem(std::string_view title);

// Creates "{stem}.pdf", else "{stem} (2).pdf", "(3)", ... in `folder`,
// exclusively (O_EXCL, never through a link), so two saves never pick the
// same file and an existing file is never overwritten. Owner-only when
// `private_file`.
std::expected<std::filesystem::path, std::string> create_unique_pdf(const std::filesystem::path& folder,
                                                                    std::string_view stem, bool private_file = false);

}  // namespace kelvarin::app
