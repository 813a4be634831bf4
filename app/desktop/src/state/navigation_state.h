// The window's record of its tabs' navigation: the load line of each tab,
// the history titles still to write, the suggestion list's searches and
// the session's save timing. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.h"
#include "kelvarin/ui/window/suggestion_searches.h"

namespace kelvarin::app {

struct LoadProgress {
  std::optional<TimePoint> started;
  std::optional<TimePoint> committed;
  std::optional<TimePoint> finished;
};

struct NavigationState {
  std::map<std::uint64_t, LoadProgress> load_progress;
  std::map<std::uint64_t, std::pair<std::string, std::string>> queued_history_titles;
  // The suggestion list's last bookmark and history searches.
  ui::CachedSearch bookmark_search;
  ui::CachedSearch history_search;
  TimePoint last_session_save{};
  std::optional<TimePoint> session_save_due;
};

}  // namespace kelvarin::app
