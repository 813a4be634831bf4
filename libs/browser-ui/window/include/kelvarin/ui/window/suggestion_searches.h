// The profile searches behind the suggestion list, kept for a moment: the
// list is rebuilt every frame while it is open, and asking the database the
// same text sixty times a second costs more than the whole frame.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvarin/ui/window/browser_window.h"

namespace kelvarin::ui {

// How long a search's rows are shown before the profile is asked again, so
// a page visited or bookmarked meanwhile shows up soon.
inline constexpr std::chrono::milliseconds kSuggestionSearchLife{1000};

// The last search of one source. UI thread only.
struct CachedSearch {
  std::string text;
  std::vector<FoundPage> rows;
  std::chrono::steady_clock::time_point at{};
  bool filled = false;
};

// The rows for `text`: the kept ones when they are for the same text and
// younger than kSuggestionSearchLife, else those `search` finds now.
const std::vector<FoundPage>& cached_search(CachedSearch& cache, std::string_view text,
                                            std::chrono::steady_clock::time_point now,
                                            const std::function<std::vector<FoundPage>(std::string_view)>& search);

}  // namespace kelvarin::ui
