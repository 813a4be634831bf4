// The private X display Chromium paints on: an Xvfb of the back end's own,
// with a fresh authorization cookie no other program knows, no TCP
// listener, and a display number the server picks itself. Started before
// Chromium and stopped after it, on the UI thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kelvarin::cef::chromium {

struct PrivateDisplay {
  pid_t server = -1;
  std::string name;       // ":N"
  std::string auth_file;  // the cookie, for XAUTHORITY; in `folder`
  std::string folder;     // ours alone (0700), removed at stop
  std::string cookie;     // the MIT-MAGIC-COOKIE-1 bytes
};

// Starts Xvfb with a screen of width x height (24-bit) and waits up to 5 s
// for it to take a display. Nothing when it cannot start; `why` says why.
std::optional<PrivateDisplay> start_private_display(int width, int height, std::string& why);
// Ends the server and removes its folder.
void stop_private_display(PrivateDisplay& display);

}  // namespace kelvarin::cef::chromium
