// Profile searches of the suggestion list, kept briefly (see suggestion_searches.h).
#include "kelvarin/ui/window/suggestion_searches.h"

namespace kelvarin::ui {

// Runs a profile search and keeps its rows, reusing them while the text is the same and they are
// younger than kSuggestionSearchLife; the returned reference points into the cache, so the next
// refill changes it.
const std::vector<FoundPage>& cached_search(CachedSearch& cache, std::string_view text,
                                            std::chrono::steady_clock::time_point now,
                                            const std::function<std::vector<FoundPage>(std::string_view)>& search) {
  if (cache.filled && cache.text == text && now >= cache.at && now - cache.at < kSuggestionSearchLife)
    return cache.rows;
  // With no search function, an empty result is cached as well.
  cache.rows = search ? search(text) : std::vector<FoundPage>{};
  cache.text = std::string(text);
  cache.at = now;
  cache.filled = true;
  return cache.rows;
}

}  // namespace kelvarin::ui
