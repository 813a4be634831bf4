// The common group of the application core: what every other group
// shares (these names, the visitor, the fill-in of status sentences, the
// clock, worker jobs, the desktop's tools and opener). It is the lowest
// group and includes none of the others.
//
// The UI library's records and screens as the application core names them:
// UiState, UiCommand and the rest without a prefix, here once for the core.
#pragma once

namespace kelvarin::ui {}

namespace kelvarin::app {
using namespace kelvarin::ui;
}  // namespace kelvarin::app
