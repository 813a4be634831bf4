#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvarin::tabs {

// One tab of a window; also the element of the window's TabList.
struct Tab {
  std::uint64_t id = 0;
  std::string title{};
  std::string address{};
  bool pinned = false;
  std::optional<std::string> group{};

  friend bool operator==(const Tab&, const Tab&) = default;
};

}  // namespace kelvarin::tabs
