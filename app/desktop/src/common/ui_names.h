// The UI library's records and screens as the application core names them:
// UiState, UiCommand and the rest without a prefix, here once for the core.
#pragma once

namespace kelvarin::ui {}

namespace kelvarin::app {
using namespace kelvarin::ui;
}  // namespace kelvarin::app
