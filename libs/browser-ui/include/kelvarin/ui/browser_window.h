// The whole browser window for one frame: the frame update hands it the UI
// state and a narrow view of what it shows, and gets the frame's commands
// and the page area back. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/window_state.h"

namespace kelvarin::app {

struct WindowTab {
  std::uint64_t id = 0;
  std::string title;
  std::string address;
  bool pinned = false;
};

// What the window reads this frame; filled by the frame update.
struct WindowInput {
  std::vector<WindowTab> tabs;  // in list order, pinned first
  std::uint64_t active = 0;
  bool dark_mode = false;
  bool* sidebar = nullptr;               // flipped by Ctrl+Shift+B
  std::function<void()> save_settings;   // called after a setting changed
  std::string notice;
  std::optional<std::string> status_line;
  std::optional<ImTextureID> page_texture;
  std::optional<float> loading_progress;
  const std::map<std::uint64_t, ImTextureID>* favicons = nullptr;
  std::uint8_t connection_state = 0;
  // The internal pages read and change the profile (settings, database,
  // status line); none: they are not drawn.
  core::Profile* profile = nullptr;
  std::uint64_t blocked_requests = 0;  // the active tab's, this frame
};

// The window in which the page area lies; the frame update paints the
// page's texture into it.
inline constexpr const char* kPageAreaWindow = "##page-area";

// Global shortcuts, taken from the frame's keys before anything is drawn.
void take_shortcuts(UiState& ui, const WindowInput& in, std::vector<UiCommand>& commands);

UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, const WindowInput& in);

}  // namespace kelvarin::app
