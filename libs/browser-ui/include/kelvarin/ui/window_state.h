// What the browser window keeps across frames (UiState) and what it hands
// back each frame (UiFrameOutput). UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/ui/settings_state.h"
#include "kelvarin/ui/page_slots.h"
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

  // Settings screen and security page.
  std::string settings_search_text;
  std::size_t settings_category = 0;  // 0 General .. 7 About; above 6 shows About
  bool reset_confirming = false;
  std::string homepage_text;
  std::string proxy_server_text;
  std::string private_dns_url_text;
  bool network_restart_pending = false;
  std::shared_ptr<SharedTextSlot> picked_download_folder = std::make_shared<SharedTextSlot>();
  std::string filter_list_address_text;
  // (list address, status text), rebuilt by the frame update every frame.
  std::vector<std::pair<std::string, std::string>> filter_list_status_texts;
  std::string shield_keyword_input;
  ShieldSnapshot shield;
  // The running engine's product and version as it reports them (for
  // example "Chromium 120.0.6099.224"); empty while it has not started.
  std::string engine_version_text;
  // The wallpaper id of each texture in wallpaper_thumbnails (a thumbnail
  // that did not decode has neither).
  std::vector<std::string> wallpaper_thumbnail_ids;
  // Internal pages and the home page. UI thread only, except the slots,
  // which workers fill under their own mutex.
  std::vector<ImTextureID> textures_to_release;  // released at the start of the next frame
  std::string history_search;
  std::uint8_t history_range = 0;  // HistoryRange index
  std::string history_from;
  std::string history_to;
  std::string bookmark_search_text;
  std::shared_ptr<BookmarkJobSlot> bookmark_job_slot = std::make_shared<BookmarkJobSlot>();
  std::optional<ImTextureID> home_background_texture;
  std::string home_background_key;
  ImVec2 home_background_size;  // of the picture in home_background_texture
  std::vector<ImTextureID> wallpaper_thumbnails;
  std::shared_ptr<HomePictureSlot> home_picture_result = std::make_shared<HomePictureSlot>();
  std::string home_search_text;
  std::map<std::string, std::optional<ImTextureID>> shortcut_icon_textures;
  std::shared_ptr<ShortcutIconResults> shortcut_icon_results = std::make_shared<ShortcutIconResults>();
  std::set<std::string> shortcut_icons_requested;
  bool shortcut_editor_open = false;
  std::string shortcut_name_text;
  std::string shortcut_address_text;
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
