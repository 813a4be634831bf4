// The home page's shortcut editor as its modal host keeps it: open or not,
// and the typed texts, kept while it is closed. The home page and the
// settings screen open it; the window draws it over everything. UI thread
// only.
#pragma once

#include <string>

namespace kelvarin::ui {

struct ShortcutEditorHost {
  bool open = false;
  std::string name_input, address_input;  // kept while closed
};

}  // namespace kelvarin::ui
