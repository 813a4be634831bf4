// The pages of a PDF document for printing, drawn by our PDF renderer.
#pragma once

#include "kelvarin/print/page_source.h"

namespace kelvarin::print {

// Opens the bytes as a PDF; the error is the sentence the dialog shows.
PageSourceOpener pdf_page_opener();

}  // namespace kelvarin::print
