// The clipboard the Chromium back end bridges pages to. Headless Chromium
// keeps a clipboard of its own; copies from pages are handed on here and
// pastes read from here.
#pragma once

#include <string>

namespace kelvarin::cef {

// UI thread. The system clipboard through SDL once the browser's window
// system is up (SDL's video initialised on this thread); before that, and in
// processes without it, a clipboard of this process's own.
std::string read_clipboard_text();
void write_clipboard_text(const std::string& text);

}  // namespace kelvarin::cef
