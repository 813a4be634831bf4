// One row of the address suggestion list: what it shows and what choosing
// it pushes.
#pragma once

#include <cstdint>
#include <string>

#include "kelvarin/ui/foundation/ui_command.h"

namespace kelvarin::ui {

enum class SuggestionKind : std::uint8_t { SearchPhrase = 0, BookmarkMatch = 1, HistoryMatch = 2, OpenTabMatch = 3 };

struct Suggestion {
  std::string label;   // the phrase, or the page, bookmark or tab title
  std::string detail;  // an address, or "Switch to tab · " and one; empty for phrases
  UiCommand command;
  SuggestionKind kind = SuggestionKind::SearchPhrase;
};

}  // namespace kelvarin::ui
