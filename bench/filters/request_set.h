#pragma once

// A fixed, realistic set of page requests for the filter benchmark: page
// visits on many first-party sites, each with its own documents, styles,
// scripts, images and API calls, shared CDNs, and third-party ad and
// tracker requests to domains taken from the lists themselves.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::bench {

struct BenchRequest {
  std::string url;
  std::string page;
  std::string type;  // the request kind's name as web extensions spell it ("script", "sub_frame", ...)
};

// The lists Debian ships with uBlock Origin, read by the benchmarks.
inline constexpr const char* kEasyList =
    "/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist/easylist.txt";
inline constexpr const char* kEasyPrivacy =
    "/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist/easyprivacy.txt";

// The whole file, or empty when it cannot be read.
std::string read_all(const char* path);

// Deterministic for the same list texts and count.
std::vector<BenchRequest> make_request_set(const std::vector<std::string_view>& lists, std::size_t count);

}  // namespace kelvarin::bench
