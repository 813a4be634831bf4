#pragma once
// Tab and Shift+Tab move the keyboard focus through the window's controls
// in the order the frame draws them, wrapping at both ends. The toolkit's
// own Tab handling (which stops only at text fields) is switched off by
// ToolkitInput::configure_key_map; every focusable control calls this right
// after it is added. UI thread only.

namespace kelvarin::ui {

// The toolkit's last item is a tab stop; a text field is made active (its
// caret shows) when Tab reaches it, any other control only takes the focus.
void tab_stop_last_item(bool text_field = false);

}  // namespace kelvarin::ui
