#include "backend.h"

namespace kelvarin::cef {

// The Chromium back end is not part of this build yet.
std::unique_ptr<Backend> make_chromium_backend() { return nullptr; }

}  // namespace kelvarin::cef
