// Zeroing that survives the optimiser, for the wiping buffers.

#include "kelvarin/vault/secret.h"

#include <string.h>

namespace kelvarin::vault {

void secure_zero(void* data, std::size_t size) noexcept {
  // glibc's explicit_bzero is a full-speed memset the compiler must keep.
  if (data && size) explicit_bzero(data, size);
}

void wipe_bytes(SecretBytes& bytes) noexcept {
  secure_zero(bytes.data() + bytes.size(), bytes.capacity() - bytes.size());
  secure_zero(bytes.data(), bytes.size());
  SecretBytes().swap(bytes);
}

}  // namespace kelvarin::vault
