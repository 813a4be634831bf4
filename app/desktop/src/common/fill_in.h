// Puts one value into the "{}" of a status sentence.
#pragma once

#include <string>
#include <string_view>

namespace kelvarin::app {

inline std::string fill_in(std::string_view pattern, std::string_view value) {
  // Built from pieces: g++ 12 warns falsely about replace() here.
  const auto at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out += value;
  out += pattern.substr(at + 2);
  return out;
}

}  // namespace kelvarin::app
