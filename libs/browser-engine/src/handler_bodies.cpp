// Bodies that are not built yet. Each does the least that keeps the
// engine's contract: nothing is reported, prompts are refused, navigation,
// requests and cookies keep the engine's defaults.
#include "handler_bodies.h"

namespace kelvarin::engine::bodies {



std::string devtools_styling_script() { return {}; }
std::string popup_sizing_script() { return {}; }

}  // namespace kelvarin::engine::bodies
