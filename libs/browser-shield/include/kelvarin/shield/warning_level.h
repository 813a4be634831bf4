#pragma once

// How alarming something the Shield found is, one scale for files, pages and
// the warnings the window shows, and where one file's scan stands.

#include <cstdint>

namespace kelvarin::shield {

// Ordered: a higher level is more alarming, so levels compare with < and >.
enum class WarningLevel : std::uint8_t { None, Warning, Danger };

// Ordered so that everything from Warning on is something to tell the user
// before the file is opened.
enum class ScanStatus : std::uint8_t { Checking, Clean, Warning, Danger, CouldNotScan };

}  // namespace kelvarin::shield
