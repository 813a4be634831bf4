#pragma once
// The printing system on Linux: CUPS through libcups, at the server the
// environment names (CUPS_SERVER) or the local default.

#include <memory>

#include "kelvarin/print/print_backend.h"

namespace kelvarin::print {

std::unique_ptr<PrintBackend> make_cups_backend();

}  // namespace kelvarin::print
