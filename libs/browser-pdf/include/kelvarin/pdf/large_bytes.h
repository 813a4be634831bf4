#pragma once
// Page pictures sized so that the kernel may back them with 2 MiB pages: a
// 35 MB picture otherwise takes 8,000 page faults before the first pixel is
// drawn, and every page drawn into it walks fewer page tables. A picture
// is handed back and drawn into again, so its dearer first touch is paid
// once a document.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvarin::pdf {

// Resizes `bytes` to `size`; new bytes are zero. When the buffer has to
// grow, its new block is advised for huge pages before it is first touched.
void resize_large(std::vector<std::uint8_t>& bytes, std::size_t size);

}  // namespace kelvarin::pdf
