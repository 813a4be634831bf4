// What the tests that run our Chromium share: choosing the Chromium back
// end, finding the Chromium this process started, and asking whether a
// loopback port listens.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace kelvarin::testing {

// Chooses the Chromium back end for this process's engine; false when no
// Chromium is installed, and the test skips:
//   if (!choose_chromium_backend()) GTEST_SKIP() << "chromium is not installed";
bool choose_chromium_backend();

// The Chromium this process started (a child of ours named "chromium"), or -1.
pid_t our_chromium();

// Whether anything accepts a connection on 127.0.0.1:port.
bool loopback_listens(uint16_t port);

}  // namespace kelvarin::testing
