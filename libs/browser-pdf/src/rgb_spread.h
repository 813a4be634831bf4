#pragma once
// Packed RGB at the start of each RGBA row spread out to opaque RGBA in
// place. Pages of pictures are drawn as RGB and spread: MuPDF paints
// pictures into an alpha picture through its generic loops, which cost more
// than the spread's pass over the page.

#ifdef __cplusplus
extern "C" {
#endif

void kpdf_spread_rows(unsigned char* rgba, int w, int h);

#ifdef __cplusplus
}
#endif
