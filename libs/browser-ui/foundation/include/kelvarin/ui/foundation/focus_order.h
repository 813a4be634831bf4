#pragma once
// Tab and Shift+Tab move the keyboard focus through the window's controls
// in the order the frame draws them, wrapping at both ends. The toolkit's
// own Tab handling (which stops only at text fields) is switched off by
// ToolkitInput::configure_key_map; every focusable control calls this right
// after it is added. UI thread only.

#include <imgui.h>

namespace kelvarin::ui {

// The toolkit's last item is a tab stop; a text field is made active (its
// caret shows) when Tab reaches it, any other control only takes the focus.
void tab_stop_last_item(bool text_field = false);
// The control with this identity takes the keyboard focus when it is next
// drawn (an assistive tool asked for it).
void request_keyboard_focus(ImGuiID id);
// A page holds the keyboard focus: this frame's keys are the page's alone.
// No control of the window sees them and none keeps the focus, so none is
// outlined and none answers Tab, Enter or Space. Called after the window's
// shortcuts have taken theirs, before any control is drawn.
void keep_keys_from_controls();

}  // namespace kelvarin::ui
