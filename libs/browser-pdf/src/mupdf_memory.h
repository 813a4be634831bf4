#pragma once
// The allocator every MuPDF context of ours is made with: small blocks from
// malloc, large ones (image streams, decoded pictures) mapped on their own
// and, once spent, kept (up to 64 MiB) for the next large block, so they
// are not faulted in anew.

#include <mupdf/fitz.h>

#ifdef __cplusplus
extern "C" {
#endif

// Shared by all contexts on any thread: its spare blocks are under a lock.
extern fz_alloc_context kpdf_allocator;

#ifdef __cplusplus
}
#endif
