// What the browser window keeps across frames (UiState) and what it hands
// back each frame (UiFrameOutput). UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/ui_command.h"

namespace kelvarin::app {

struct InstalledExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  std::optional<std::string> popup_address;
};

struct FoundExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  bool importable = false;  // Manifest V3
  bool installed = false;
};

// The questions and offers of the active tab, picked every frame by the
// frame update; answered through AnswerPermissionRequest, DismissAskBubble,
// OpenBlockedPopup and DismissBlockedPopup.
struct PermissionPromptView {
  std::string site;                 // the asking origin
  std::vector<std::uint8_t> kinds;  // 0 camera .. 5 several downloads
  std::uint64_t request_id = 0;
  std::uint64_t count = 0;  // pending questions of the active tab
};
struct SelectionPromptView {
  std::string text;
  std::int32_t x = 0, y = 0;
};
struct BlockedPopupPromptView {
  std::string site;  // of the active tab's page; empty for internal pages
  std::string address;
};

// The window body's state kept across frames. Screens add their own
// fields; every one starts empty, absent, false or zero.
struct UiState {
  std::string address_text;
  bool focus_address = false;
  bool downloads_popup = false;
  std::string download_folder_text;
  std::string extension_message;
  std::vector<InstalledExtension> installed_extensions;
  std::vector<FoundExtension> found_extensions_view;
  // Icon textures by extension id ("c:" and the id for a found one).
  std::map<std::string, ImTextureID> extension_icon_ids;
  bool extensions_restart_needed = false;
  // The address field's state of the last frame: while it has the focus and
  // the user edited it, the tab's address does not overwrite the text.
  bool address_focused = false;
  bool address_edited = false;
  float tab_strip_offset = 0;
  float tab_strip_max_offset = 0;
  std::uint8_t site_panel_section = 0;  // 1: "Connection security"
  std::optional<PermissionPromptView> permission_prompt;
  std::optional<SelectionPromptView> selection_prompt;
  std::optional<BlockedPopupPromptView> blocked_popup_prompt;
};

struct PageLayer {
  ImGuiID id = 0;
  int order = 0;
};

struct PageRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

// What the window body returns each frame.
struct UiFrameOutput {
  std::vector<UiCommand> commands;     // in the order pushed
  std::optional<PageLayer> page_layer;  // absent when no page is shown
  std::optional<PageRect> page_rect;    // in points
};

}  // namespace kelvarin::app
