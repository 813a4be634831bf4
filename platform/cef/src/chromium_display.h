// The private X display Chromium paints on: an Xvfb of the back end's own,
// with a fresh authorization cookie no other program knows, no TCP
// listener, and a display number the server picks itself. The cookie lives
// in a private folder in memory, like Chromium's own temporary files, so a
// run that was killed leaves it only until the next start sweeps it.
// Started before Chromium and stopped after it, on the UI thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "chromium_data_folder.h"

namespace kelvarin::cef::chromium {

struct PrivateDisplay {
  pid_t server = -1;
  std::string name;                     // ":N"
  std::string auth_file;                // the cookie, for XAUTHORITY; in `folder`
  std::optional<PrivateFolder> folder;  // ours alone (0700), held while the server runs, removed at stop
  std::string cookie;                   // the MIT-MAGIC-COOKIE-1 bytes
};

// Starts Xvfb with a screen of width x height (24-bit) and waits up to 5 s
// for it to take a display. Nothing when it cannot start; `why` says why.
std::optional<PrivateDisplay> start_private_display(int width, int height, std::string& why);
// The screen the private display needs: as large as the largest window of
// ours can make a view (the largest monitor the window system shows, when
// it is up), with room for Chromium's bars and the columns the windows
// stand at; the largest view's size when no monitor is known. Its whole
// picture is memory of the server's whether anything shows on it or not.
struct ScreenSize {
  int width = 0, height = 0;
};
ScreenSize private_screen_size();
ScreenSize private_screen_size(const std::vector<ScreenSize>& monitors);
// Ends the server and removes its folder.
void stop_private_display(PrivateDisplay& display);

}  // namespace kelvarin::cef::chromium
