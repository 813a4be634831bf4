// The scripts the DevTools views and the extension popup run once per
// loaded document; both answer only through the page title.
#include "handler_bodies.h"
#include "kelvarin/engine/page_scripts.h"

namespace kelvarin::engine::bodies {

std::string devtools_styling_script() { return std::string(devtools_styling_source()); }
std::string popup_sizing_script() { return std::string(popup_sizing_source()); }

}  // namespace kelvarin::engine::bodies
