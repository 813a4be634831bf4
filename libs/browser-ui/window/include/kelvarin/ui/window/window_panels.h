#pragma once
// The window body's hooks for the site panel, the viewer screens in the
// content area and the overlays above the window (prompts, dialogs), so
// that the body calls each with one line. UI thread only.

#include <string_view>
#include <vector>

#include "kelvarin/ui/window/browser_window.h"

namespace kelvarin::ui {

// First in the frame: frees what screens gave up last frame.
void begin_panels_frame(UiState& ui);
// The site panel at the right edge between `top` and `bottom`, when shown;
// returns the width it took (0 when hidden).
float site_panel_column(UiState& ui, const WindowInput& in, float top, float bottom, std::vector<UiCommand>& commands);
// Draws the PDF viewer or the player for their addresses into the current
// window; false for any other address.
bool viewer_content(UiState& ui, const WindowInput& in, std::string_view address, std::vector<UiCommand>& commands);
// A modal dialog is open: no other overlay is drawn or takes clicks.
bool modal_dialog_open(const UiState& ui);
// The overlays: the prompt under the address bar, the hidden players'
// pause and release, the print dialog and the shortcut editor.
void window_overlays(UiState& ui, const WindowInput& in, std::vector<UiCommand>& commands);

}  // namespace kelvarin::ui
