#pragma once

// "Kelvarin Bounce", the canvas game that the offline page and the games
// page carry: one self-contained script that draws into the element with id
// "game" and does nothing on a page without one.

#include <string_view>

namespace kelvarin::engine {

std::string_view bounce_game_script();

}  // namespace kelvarin::engine
