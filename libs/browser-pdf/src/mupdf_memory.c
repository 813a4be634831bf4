// MuPDF's allocations by size: below 2 MiB a header on a malloc block; from
// 2 MiB a mapping of its own on a 2 MiB boundary, advised for huge pages. A page's image stream and its decoded
// picture are new blocks of megabytes for every page, and a fault per 4 KiB
// (dearer still under a hypervisor) cost more than reading them.

#define _GNU_SOURCE  // mremap

#include "mupdf_memory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

enum { kHugeStep = 2 << 20 };

// In front of every block; 16 bytes keep malloc's alignment.
typedef struct {
  size_t size;    // what the caller asked for
  size_t mapped;  // length of the mapping, 0 for a malloc block
} block_head;

enum { kSmallPage = 4096 };

static size_t mapping_length(size_t size) {
  return (size + sizeof(block_head) + kSmallPage - 1) / kSmallPage * kSmallPage;
}

// The block starts on a 2 MiB boundary, so all its whole 2 MiB steps can be
// huge pages, and ends at its last 4 KiB page: rounding the end up to 2 MiB
// would back up to 2 MiB more than asked for with every block.
static void* map_block(size_t size) {
  size_t length = mapping_length(size);
  unsigned char* wide = mmap(NULL, length + kHugeStep, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (wide == MAP_FAILED) return NULL;
  unsigned char* base = (unsigned char*)(((uintptr_t)wide + kHugeStep - 1) & ~(uintptr_t)(kHugeStep - 1));
  if (base > wide) munmap(wide, (size_t)(base - wide));
  size_t tail = (size_t)(wide + length + kHugeStep - (base + length));
  if (tail) munmap(base + length, tail);
  madvise(base, length, MADV_HUGEPAGE);  // only advice: without it the block still works
  block_head* head = (block_head*)base;
  head->size = size;
  head->mapped = length;
  return head + 1;
}

static void* kpdf_malloc(void* user, size_t size) {
  (void)user;
  if (size + sizeof(block_head) >= kHugeStep) return map_block(size);
  block_head* head = malloc(size + sizeof(block_head));
  if (!head) return NULL;
  head->size = size;
  head->mapped = 0;
  return head + 1;
}

static void kpdf_free_block(void* user, void* p) {
  (void)user;
  if (!p) return;
  block_head* head = (block_head*)p - 1;
  if (head->mapped) munmap(head, head->mapped);
  else free(head);
}

static void* kpdf_realloc(void* user, void* p, size_t size) {
  if (!p) return kpdf_malloc(user, size);
  block_head* head = (block_head*)p - 1;
  if (head->mapped) {
    if (size + sizeof(block_head) <= head->mapped) {
      head->size = size;
      return p;
    }
    // Moving the mapping moves page tables, never the bytes.
    size_t length = mapping_length(size);
    void* moved = mremap(head, head->mapped, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return NULL;
    head = moved;
    head->size = size;
    head->mapped = length;
    return head + 1;
  }
  if (size + sizeof(block_head) >= kHugeStep) {
    void* bigger = map_block(size);
    if (!bigger) return NULL;
    memcpy(bigger, p, head->size < size ? head->size : size);
    free(head);
    return bigger;
  }
  block_head* grown = realloc(head, size + sizeof(block_head));
  if (!grown) return NULL;
  grown->size = size;
  return grown + 1;
}

fz_alloc_context kpdf_allocator = {NULL, kpdf_malloc, kpdf_realloc, kpdf_free_block};
