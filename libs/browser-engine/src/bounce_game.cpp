// The bounce game's script, embedded at build time from data/bounce.js.

#include "kelvarin/engine/bounce_game.h"

#include <cstddef>

namespace kelvarin::engine {

extern const char kBounceScript[];
extern const std::size_t kBounceScriptSize;

std::string_view bounce_game_script() { return {kBounceScript, kBounceScriptSize}; }

}  // namespace kelvarin::engine
