#pragma once
// The allocator every MuPDF context of ours is made with: small blocks from
// malloc, large ones (image streams, decoded pictures) mapped on their own
// with huge pages advised, so a picture of several megabytes is faulted in
// by the 2 MiB page instead of 4 KiB at a time.

#include <mupdf/fitz.h>

#ifdef __cplusplus
extern "C" {
#endif

// Shared by all contexts: it keeps no state of its own.
extern fz_alloc_context kpdf_allocator;

#ifdef __cplusplus
}
#endif
