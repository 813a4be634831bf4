// The window room of the UI library: the window's own surfaces (title bar
// and tab strip, toolbar, address bar, menus, sidebar, site panel, downloads
// pop-up, prompts, notices, the tour and the content area). It composes the
// pages, the settings and the viewers' screens, holds their state and hands
// each its own; the address bar shows the pages' suggestion list.
//
// The whole browser window for one frame: the frame update hands it the UI
// state and a narrow view of what it shows, and gets the frame's commands
// and the page area back. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "kelvarin/core/profile.h"
#include "kelvarin/ui/pages/address_suggestions.h"
#include "kelvarin/ui/window/window_state.h"

namespace kelvarin::ui {

// What the window reads this frame; filled by the frame update. The tabs,
// the dark mode, the private flag and the suggestion list's sources are
// the list's own part of it (see address_suggestions.h).
struct WindowInput : SuggestionSources {
  bool* sidebar = nullptr;              // flipped by Ctrl+Shift+B
  std::function<void()> save_settings;  // called after a setting changed
  std::string notice;
  std::optional<std::string> status_line;
  std::optional<ImTextureID> page_texture;
  std::optional<float> loading_progress;
  const std::map<std::uint64_t, ImTextureID>* favicons = nullptr;
  std::uint8_t connection_state = 0;
  // Settings the menus and the tour flip (saved with save_settings).
  bool* dark_mode_setting = nullptr;
  bool* onboarding_done = nullptr;
  std::string profile_name;
  // The profile's status line itself: the status message clears it when
  // dismissed, and a bookmark import's outcome lands in it.
  std::optional<std::string>* status = nullptr;
  // The site panel's and the prompts' view of the profile.
  core::Settings* settings = nullptr;  // switched in place, then saved
  privacy::PageRequestStats stats;     // the active page's; zero without an engine
  std::optional<std::vector<ui::EngineSwitchView>> engine_switches;
  // How the player view starts a playback (the decoder when empty).
  ui::PlaybackFactory start_playback;
  ui::ShortcutEditorBody shortcut_editor_body;
  // The internal pages read and change the profile (settings, database,
  // status line); none: they are not drawn.
  core::Profile* profile = nullptr;
  std::uint64_t blocked_requests = 0;  // the active tab's, this frame
  // A page view holds the keyboard focus: its keys are not the window's.
  bool page_has_keyboard = false;
};

// The window in which the page area lies; the frame update paints the
// page's texture into it.
inline constexpr const char* kPageAreaWindow = "##page-area";

// Global shortcuts, taken from the frame's keys before anything is drawn.
void take_shortcuts(UiState& ui, const WindowInput& in, std::vector<UiCommand>& commands);

UiFrameOutput draw_browser_window(UiState& ui, ImGuiContext* gui, const WindowInput& in);

}  // namespace kelvarin::ui
