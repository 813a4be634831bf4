// The frame's own bookkeeping: the notice line, its timers, the textures it
// shows and frees, the DevTools panel, and the flags that close or restart
// the window. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "common/clock.h"
#include "kelvarin/engine/engine.h"

namespace kelvarin::app {

// Where the pointer sits on the window's own resize border.
enum class ResizeEdge : std::uint8_t { None, West, NorthWest, SouthWest, East, NorthEast, SouthEast, North, South };

// The program a restart starts and its arguments.
struct RestartLaunch {
  std::filesystem::path program;
  std::vector<std::string> args;
};

struct FrameBookkeeping {
  std::string notice;
  std::optional<TimePoint> notice_until;
  TimePoint created_at{};
  TimePoint opened_at{};
  TimePoint queue_polled_at{};
  std::vector<ImTextureID> textures_to_free;
  std::map<std::uint64_t, ImTextureID> page_textures;
  std::map<std::uint64_t, ImTextureID> favicons;
  engine::ReadBackFrame frame_buffer;  // a view's frame while it is lent for its texture; empty between
  bool page_focused = false;
  bool screenshot_requested = false;
  bool capture_signalled = false;  // test mode: SIGUSR1 came, take the picture now
  bool close_requested = false;
  // DevTools in the page area.
  std::optional<ImTextureID> devtools_texture;
  bool devtools_focused = false;
  bool close_devtools = false;     // set by the page area, sent as a command
  std::uint8_t devtools_dock = 0;  // 0 bottom, 1 left, 2 right, 3 floating
  bool restart_requested = false;
  bool restart_needed = false;
  // The program a restart starts; this executable when absent.
  std::optional<std::filesystem::path> restart_program;
  // A restart asked for: started by close_app once this process has let go
  // of the profile, so the new one never finds it still held.
  std::optional<RestartLaunch> restart_launch;
};

}  // namespace kelvarin::app
