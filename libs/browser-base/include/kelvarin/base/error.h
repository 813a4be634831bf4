#pragma once

#include <string>

namespace kelvarin::base {

// A failure of a general facility. `message` is a whole English sentence
// (or a short phrase ending in ": " followed by the detail) fit for a log;
// modules with user-facing errors map it onto their own error kinds.
struct Error {
  std::string message{};
};

}  // namespace kelvarin::base
