// The suggestion list under the address field (and the home page's search
// box): phrases from the suggestion service, other open tabs, bookmarks and
// history, rebuilt every frame while the field has the focus. Choosing a row
// pushes its command. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/pages/pages_state.h"
#include "kelvarin/ui/pages/remote_suggestions.h"
#include "kelvarin/ui/pages/suggestion.h"

namespace kelvarin::ui {

// A bookmark or history row found for the suggestion list.
struct FoundPage {
  std::string title;
  std::string address;
};

struct WindowTab {
  std::uint64_t id = 0;
  std::string title;
  std::string address;
  bool pinned = false;
};

// What the list reads of the window this frame: the open tabs (pinned
// first) and the active one, the profile's bookmarks and history for a text
// (empty when the search fails), and the suggestion service, asked only
// outside a private window while `search_suggestions` is on.
struct SuggestionSources {
  std::vector<WindowTab> tabs;  // in list order, pinned first
  std::uint64_t active = 0;
  bool dark_mode = false;
  bool private_window = false;  // the title reads "Kelvarin Private"
  std::function<std::vector<FoundPage>(std::string_view)> search_bookmarks;
  std::function<std::vector<FoundPage>(std::string_view)> search_history;
  bool search_suggestions = false;
  std::string suggestion_endpoint;  // scheme and host; empty: none
};

// The list shared by the address field and the home page's search box,
// kept across frames: the rows and their screen rectangles of the last
// frame shown, the row chosen with the arrow keys, closed until the next
// edit, and who stored the rows (0 the address field, 1 the home page).
struct SuggestionListState {
  std::vector<Suggestion> suggestions;
  std::vector<PageRect> suggestion_rows;
  std::optional<std::size_t> suggestion_selected;
  bool suggestions_hidden = false;
  std::uint8_t suggestions_owner = 0;
  // The suggestion service's worker, made on the first edit that asks it.
  std::shared_ptr<RemoteSuggestions> remote_suggestions;
};

// The field's query: its text without white space at either end.
std::string suggestion_query(std::string_view text);
// True when an edit to `query` asks the suggestion service: 1 to 120 bytes,
// no "://", and no space unless shorter than 81 bytes.
bool remote_fetch_qualifies(std::string_view query);

// The rows for a query, in order: up to 6 phrases (not the query itself in
// another case), and from 2 bytes on up to 2 other open tabs, 3 bookmarks
// and the first 4 history rows whose address is not listed already.
std::vector<Suggestion> build_suggestions(std::string_view query, std::span<const std::string> phrases,
                                          const SuggestionSources& in);

// The list keys of a frame, taken before the field sees them.
struct SuggestionKeys {
  bool down = false;
  bool up = false;
  bool escape = false;
};
// Takes ArrowDown, ArrowUp and Escape from the frame's input while `owner`
// showed a list in the last frame.
SuggestionKeys take_suggestion_keys(const SuggestionListState& ui, std::uint8_t owner, bool field_focused);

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
void address_suggestions(SuggestionListState& ui, const SuggestionSources& in, const SuggestionField& field,
                         std::vector<UiCommand>& commands);

// Enter in a field with a list: the chosen row's command, else Navigate
// with the text as typed; the list then stays closed until the next edit.
void enter_with_suggestions(SuggestionListState& ui, std::string_view text, std::vector<UiCommand>& commands);

}  // namespace kelvarin::ui
