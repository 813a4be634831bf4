#pragma once

// The reply reader on plain types only, so that the fuzzer can build it with
// a compiler whose standard library lacks <expected>.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvarin::dns::wire {

struct RawAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

struct RawAnswer {
  std::vector<RawAddress> addresses;
  std::uint32_t ttl = 0;
};

// True with `answer` filled, or false with the error text in `error`.
bool decode_answer(const std::uint8_t* reply, std::size_t size, std::uint16_t record_type, RawAnswer& answer,
                   std::string& error);

}  // namespace kelvarin::dns::wire
