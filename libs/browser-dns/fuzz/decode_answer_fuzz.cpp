// libFuzzer target: any reply bytes, asked as A or AAAA, must end in an
// answer or an error text without reading outside the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dns_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A heap copy of exactly `size` bytes so that AddressSanitizer sees any over-read.
  std::vector<std::uint8_t> reply(data, data + size);
  for (std::uint16_t type : {std::uint16_t{1}, std::uint16_t{28}}) {
    kelvarin::dns::wire::RawAnswer answer;
    std::string error;
    const bool ok = kelvarin::dns::wire::decode_answer(reply.data(), reply.size(), type, answer, error);
    if (ok) {
      // Each address needs at least its own data and the 10 fixed bytes.
      const std::size_t per = type == 1 ? 14 : 26;
      if (answer.addresses.size() * per > size) std::abort();
      if (!error.empty()) std::abort();
    } else if (error.empty()) {
      std::abort();
    }
  }
  return 0;
}
