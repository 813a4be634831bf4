// What the browser window keeps across frames (UiState) and what it hands
// back each frame (UiFrameOutput). UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/downloads/records.h"
#include "kelvarin/ui/ui_command.h"
#include "kelvarin/ui/window_records.h"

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
  // The address field's state of the last frame: while it has the focus and
  // the user edited it, the tab's address does not overwrite the text.
  bool address_focused = false;
  bool address_edited = false;
  float tab_strip_offset = 0;
  float tab_strip_max_offset = 0;

  // Overlays over the page. The application core fills the requests from
  // the engine's events; the window body drops a context menu it closes.
  std::optional<PendingContextMenu> context_menu;
  ImVec2 context_menu_size{0, 0};  // the menu's frame when last drawn
  // Kept per tab, so a background tab's warning never replaces the one of
  // the tab in front.
  std::map<std::uint64_t, ContentWarning> content_warnings;
  std::optional<PageSelection> ask_selection;
  std::shared_ptr<BookmarkImportSlot> bookmark_import_slot = std::make_shared<BookmarkImportSlot>();
  // The status sentence the dispatcher reported as a success: the status
  // message shows its tick only while it shows exactly this sentence.
  std::string status_success_text;
  // Every download, oldest first, refreshed each frame.
  std::vector<downloads::JobSnapshot> download_list;
  std::uint8_t open_toolbar_menu = 0;  // the one open menu: 0 none, 1 profile, 2 browser
  std::uint64_t tour_step = 0;
  float tour_step_started = 0;  // GUI time the step appeared; 0 not yet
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
