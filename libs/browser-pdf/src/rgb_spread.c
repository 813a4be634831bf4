// The spread from the right of each row, so nothing is overwritten before
// it is read; four pixels go as one shuffle where the processor has one,
// else as three words in and four out.

#include "rgb_spread.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static void spread_tail(unsigned char* row, int x) {
  while (x > 0) {
    --x;
    const unsigned char r = row[x * 3], g = row[x * 3 + 1], b = row[x * 3 + 2];
    row[x * 4] = r;
    row[x * 4 + 1] = g;
    row[x * 4 + 2] = b;
    row[x * 4 + 3] = 255;
  }
}

static void spread_row_words(unsigned char* row, int w) {
  int x = w;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint32_t opaque = 0xff000000u;
  while (x >= 4) {
    x -= 4;
    uint32_t in[3], out[4];
    memcpy(in, row + (size_t)x * 3, sizeof in);  // read whole before any store
    out[0] = (in[0] & 0x00ffffffu) | opaque;
    out[1] = (in[0] >> 24) | ((in[1] & 0xffffu) << 8) | opaque;
    out[2] = (in[1] >> 16) | ((in[2] & 0xffu) << 16) | opaque;
    out[3] = (in[2] >> 8) | opaque;
    memcpy(row + (size_t)x * 4, out, sizeof out);
  }
#endif
  spread_tail(row, x);
}

#if defined(__x86_64__)
#include <tmmintrin.h>

// Each 16-byte load takes four pixels and the first bytes of the fifth,
// which is already spread and ignored: for x >= 4 a chunk's store at 4x
// starts past the next chunk's load, which ends at 3x + 4.
__attribute__((target("ssse3"))) static void spread_row_ssse3(unsigned char* row, int w) {
  const __m128i order = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32((int)0xff000000u);
  int x = w;
  while (x >= 8) {
    x -= 4;
    __m128i in = _mm_loadu_si128((const __m128i*)(row + (size_t)x * 3));
    _mm_storeu_si128((__m128i*)(row + (size_t)x * 4), _mm_or_si128(_mm_shuffle_epi8(in, order), opaque));
  }
  spread_row_words(row, x);
}

void kpdf_spread_rows(unsigned char* rgba, int w, int h) {
  static int has_ssse3 = -1;  // the answer never changes; a race writes the same value
  if (has_ssse3 < 0) has_ssse3 = __builtin_cpu_supports("ssse3") ? 1 : 0;
  for (int y = 0; y < h; ++y) {
    unsigned char* row = rgba + (size_t)y * (size_t)w * 4;
    if (has_ssse3)
      spread_row_ssse3(row, w);
    else
      spread_row_words(row, w);
  }
}
#else
void kpdf_spread_rows(unsigned char* rgba, int w, int h) {
  for (int y = 0; y < h; ++y) spread_row_words(rgba + (size_t)y * (size_t)w * 4, w);
}
#endif
