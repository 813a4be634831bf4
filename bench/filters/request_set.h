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

// Deterministic for the same list texts and count.
std::vector<BenchRequest> make_request_set(const std::vector<std::string_view>& lists, std::size_t count);

}  // namespace kelvarin::bench
