#include "chromium_clipboard.h"

#include <SDL.h>

#include <mutex>

namespace kelvarin::cef {
namespace {

std::mutex local_mu;  // guards local_text
std::string local_text;

bool system_clipboard() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

}  // namespace

std::string read_clipboard_text() {
  if (system_clipboard()) {
    // SDL answers an empty string (never null) when there is no text.
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  }
  std::lock_guard lock(local_mu);
  return local_text;
}

void write_clipboard_text(const std::string& text) {
  if (system_clipboard()) {
    SDL_SetClipboardText(text.c_str());
    return;
  }
  std::lock_guard lock(local_mu);
  local_text = text;
}

}  // namespace kelvarin::cef
