#pragma once

// What a tab showed besides its page engine's own history: the viewers
// (PDF viewer, player) and internal pages it passed through, so that Back
// and Forward move through everything the tab showed. The engine keeps the
// steps between web pages; these are the steps into and out of the pages
// of our own. Plain data, UI thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::tabs {

inline constexpr std::size_t kMaxShownSteps = 50;

struct ShownSteps {
    std::vector<std::string> back{};     // the nearest last
    std::vector<std::string> forward{};  // the nearest last

    friend bool operator==(const ShownSteps&, const ShownSteps&) = default;
};

// A web page: its steps are the engine's to keep.
bool engine_keeps_steps(std::string_view address);

// The tab went from `from` to `to` by the browser's own doing (a viewer, an
// internal page, an address typed on one): `from` becomes the nearest Back
// step and the Forward steps go. A move between two web pages, or to the
// same address, is the engine's and changes nothing; at most 50 steps are
// kept, the oldest going first.
void note_step(ShownSteps& steps, std::string_view from, std::string_view to);

// Back from `current`: the nearest Back step, `current` becoming the nearest
// Forward step; none when there is no step. Forward the other way round.
std::optional<std::string> step_back(ShownSteps& steps, std::string_view current);
std::optional<std::string> step_forward(ShownSteps& steps, std::string_view current);

}  // namespace kelvarin::tabs
