// The suggestion list under the address field (and the home page's search
// box): phrases from the suggestion service, other open tabs, bookmarks and
// history, rebuilt every frame while the field has the focus. Choosing a row
// pushes its command. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/window/browser_window.h"

namespace kelvarin::ui {

// The field's query: its text without white space at either end.
std::string suggestion_query(std::string_view text);
// True when an edit to `query` asks the suggestion service: 1 to 120 bytes,
// no "://", and no space unless shorter than 81 bytes.
bool remote_fetch_qualifies(std::string_view query);

// The rows for a query, in order: up to 6 phrases (not the query itself in
// another case), and from 2 bytes on up to 2 other open tabs, 3 bookmarks
// and the first 4 history rows whose address is not listed already.
std::vector<Suggestion> build_suggestions(std::string_view query, std::span<const std::string> phrases,
                                          const WindowInput& in);

// The list keys of a frame, taken before the field sees them.
struct SuggestionKeys {
  bool down = false;
  bool up = false;
  bool escape = false;
};
// Takes ArrowDown, ArrowUp and Escape from the frame's input while `owner`
// showed a list in the last frame.
SuggestionKeys take_suggestion_keys(const UiState& ui, std::uint8_t owner, bool field_focused);

// Owner ids: the address field and the home page's search box share one
// list; each call ignores clicks on a list stored by the other.
inline constexpr std::uint8_t kAddressFieldOwner = 0;
inline constexpr std::uint8_t kHomeSearchOwner = 1;

struct SuggestionField {
  std::string_view text;
  ImVec2 min, max;       // the field's screen rectangle
  bool focused = false;  // holds the keyboard focus
  bool changed = false;  // edited this frame
  std::uint8_t owner = kAddressFieldOwner;
  SuggestionKeys keys;
};
void address_suggestions(UiState& ui, const WindowInput& in, const SuggestionField& field,
                         std::vector<UiCommand>& commands);

// Enter in a field with a list: the chosen row's command, else Navigate
// with the text as typed; the list then stays closed until the next edit.
void enter_with_suggestions(UiState& ui, std::string_view text, std::vector<UiCommand>& commands);

}  // namespace kelvarin::ui
