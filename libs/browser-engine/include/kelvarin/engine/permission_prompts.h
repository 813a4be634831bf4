#pragma once

// The rules by which a page's permission request reaches the user.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::engine {

// Scheme, "://", host and a non-default port; the text itself when it is
// not an address with a host.
std::string site_origin(std::string_view text);

// https sites, and http on exactly localhost or 127.0.0.1.
bool may_ask_for_permission(std::string_view site);

// CEF's prompt bits as kinds (0 camera, 1 microphone, 2 location,
// 3 notifications, 4 clipboard), in table order.
std::vector<uint8_t> prompt_kinds(uint32_t requested);

}  // namespace kelvarin::engine
