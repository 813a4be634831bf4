// MuPDF's allocations by size: below 2 MiB a header on a malloc block; from
// 2 MiB a mapping of its own. A page's image stream and its decoded picture
// are new blocks of megabytes for every page, and a fresh mapping is zeroed
// by the kernel as it is first touched, so spent mappings are kept for the
// next large block, as malloc keeps its heap. They are not advised for huge
// pages: under a hypervisor a huge page's first touch can cost more than
// 512 small ones (a photograph document spent a sixth of its render
// zeroing them, against 1% for mutool).

#define _GNU_SOURCE  // mremap

#include "mupdf_memory.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

enum { kLargeBlock = 2 << 20 };

// In front of every block; 16 bytes keep malloc's alignment.
typedef struct {
  size_t size;    // what the caller asked for
  size_t mapped;  // length of the mapping, 0 for a malloc block
} block_head;

enum { kSmallPage = 4096 };

static size_t mapping_length(size_t size) {
  return (size + sizeof(block_head) + kSmallPage - 1) / kSmallPage * kSmallPage;
}

static void* map_block(size_t size) {
  size_t length = mapping_length(size);
  block_head* head = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (head == MAP_FAILED) return NULL;
  head->size = size;
  head->mapped = length;
  return head + 1;
}

// Spent mappings, faulted in already. Every context of every thread frees
// here, so the list is under `spare_lock`.
enum { kSpareBlocks = 16 };
static const size_t kSpareBytes = (size_t)64 << 20;
static pthread_mutex_t spare_lock = PTHREAD_MUTEX_INITIALIZER;
static block_head* spare[kSpareBlocks];  // under spare_lock
static size_t spare_count, spare_bytes;  // under spare_lock

// The smallest spare mapping that holds `size`, its tail beyond what is
// needed given back; NULL when none is large enough.
static void* reuse_block(size_t size) {
  size_t length = mapping_length(size);
  pthread_mutex_lock(&spare_lock);
  size_t best = spare_count;
  for (size_t i = 0; i < spare_count; ++i) {
    if (spare[i]->mapped >= length && (best == spare_count || spare[i]->mapped < spare[best]->mapped)) best = i;
  }
  block_head* head = NULL;
  if (best < spare_count) {
    head = spare[best];
    spare[best] = spare[--spare_count];
    spare_bytes -= head->mapped;
  }
  pthread_mutex_unlock(&spare_lock);
  if (!head) return NULL;
  if (head->mapped > length) munmap((unsigned char*)head + length, head->mapped - length);
  head->size = size;
  head->mapped = length;
  return head + 1;
}

// Keeps the mapping for reuse, the largest spare going first when the list
// would hold too much.
static void keep_block(block_head* head) {
  block_head* drop = head;
  pthread_mutex_lock(&spare_lock);
  if (head->mapped <= kSpareBytes) {
    while (spare_count == kSpareBlocks || (spare_count > 0 && spare_bytes + head->mapped > kSpareBytes)) {
      size_t largest = 0;
      for (size_t i = 1; i < spare_count; ++i)
        if (spare[i]->mapped > spare[largest]->mapped) largest = i;
      block_head* out = spare[largest];
      spare[largest] = spare[--spare_count];
      spare_bytes -= out->mapped;
      pthread_mutex_unlock(&spare_lock);
      munmap(out, out->mapped);
      pthread_mutex_lock(&spare_lock);
    }
    spare[spare_count++] = head;
    spare_bytes += head->mapped;
    drop = NULL;
  }
  pthread_mutex_unlock(&spare_lock);
  if (drop) munmap(drop, drop->mapped);
}

static void* kpdf_malloc(void* user, size_t size) {
  (void)user;
  if (size + sizeof(block_head) >= kLargeBlock) {
    void* reused = reuse_block(size);
    return reused ? reused : map_block(size);
  }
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
  if (head->mapped)
    keep_block(head);
  else
    free(head);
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
  if (size + sizeof(block_head) >= kLargeBlock) {
    void* bigger = kpdf_malloc(user, size);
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
