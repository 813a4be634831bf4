#pragma once

// What a tab showed besides its page engine's own history: the viewers
// (PDF viewer, player) and internal pages it passed through, each with the
// title it had, so that Back and Forward move through everything the tab
// showed. The engine keeps the steps between web pages; these are the
// steps into and out of the pages of our own. Plain data, UI thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tabs {

inline constexpr std::size_t kMaxShownSteps = 50;

// One place the tab showed, as the tab showed it.
struct ShownStep {
  std::string address;
  std::string title;

  friend bool operator==(const ShownStep&, const ShownStep&) = default;
};

struct ShownSteps {
  std::vector<ShownStep> back{};     // the nearest last
  std::vector<ShownStep> forward{};  // the nearest last
  // The engine was asked for a step through its own history: the next
  // address it reports is that step, not a page the user went on to.
  bool engine_step_awaited = false;

  friend bool operator==(const ShownSteps&, const ShownSteps&) = default;
};

// A web page: its steps are the engine's to keep.
bool engine_keeps_steps(std::string_view address);

// The tab went from `from` to `to` by the browser's own doing (a viewer, an
// internal page, an address typed): the Forward steps go, and `from`
// becomes the nearest Back step unless both are web pages (the engine's
// step) or `to` is where the tab already was. At most 50 steps are kept,
// the oldest going first.
void note_step(ShownSteps& steps, ShownStep from, std::string_view to);

// The engine moved a web tab from `from` to `to` by itself: a link, a form
// or a script took the tab on, so the Forward steps lead on from a page it
// has left, and go; the step the engine was asked for (Back or Forward in
// its history) keeps them.
void note_engine_move(ShownSteps& steps, std::string_view from, std::string_view to);

// Back from `current`: the nearest Back step, `current` becoming the nearest
// Forward step; none when there is no step. Forward the other way round.
std::optional<ShownStep> step_back(ShownSteps& steps, ShownStep current);
std::optional<ShownStep> step_forward(ShownSteps& steps, ShownStep current);

}  // namespace kelvarin::tabs
