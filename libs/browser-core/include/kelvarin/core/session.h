#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/base/error.h"
#include "kelvarin/tabs/tab.h"

namespace kelvarin::core {

// A saved tab is the tab list's own record.
using Tab = tabs::Tab;

// The saved state of a window's tab list.
struct Session {
  std::uint32_t version = 1;
  std::vector<Tab> tabs{};
  std::uint64_t active = 0;

  friend bool operator==(const Session&, const Session&) = default;
};

// Strict reader: exactly the known keys, each once, of the right kinds
// (or the array forms); the values themselves are judged on restore.
std::expected<Session, base::Error> parse_session(std::string_view text);

// Compact JSON: {"version":..,"tabs":[{"id":..,"title":..,"address":..,
// "pinned":..,"group":null|".."}],"active":..}.
std::expected<std::string, base::Error> session_to_json(const Session& session);

}  // namespace kelvarin::core
