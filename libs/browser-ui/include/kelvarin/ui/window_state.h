// What the browser window keeps across frames (UiState) and what it hands
// back each frame (UiFrameOutput). UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <imgui.h>

#include "kelvarin/downloads/records.h"
#include "kelvarin/ui/page_slots.h"
#include "kelvarin/ui/ui_command.h"

namespace kelvarin::app {

struct InstalledExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  std::optional<std::string> popup_address;
  std::string version;
  std::string description;
  bool enabled = true;
  std::vector<std::string> permission_warnings;
  bool big_rule_sets = false;
};

struct FoundExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  bool importable = false;  // Manifest V3
  bool installed = false;
  std::string version;
  std::string description;
  std::string browser_label;
  bool big_rule_sets = false;
};

// One saved sign-in as the passwords page lists it, without its password.
struct PasswordListItem {
  std::string id;  // 24 hexadecimal digits
  std::string origin;
  std::string username;
  std::int64_t updated = 0;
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
  // The downloads page: copies the frame update refreshes before drawing
  // (the manager's list, oldest first; scan text and state by download id:
  // 0 scanning, 1 clean, 2 warning, 3 danger), and the page's own fields.
  std::vector<downloads::JobSnapshot> downloads;
  std::map<std::uint64_t, std::pair<std::string, std::uint8_t>> download_scan_states;
  std::string download_address_text;
  std::uint32_t download_connections = 0;  // 0 Auto, else 1, 2, 4, 8 or 16
  // The passwords page: what the vault jobs reported (set by the frame
  // update), and the page's own search and add form. The form's password
  // lives in a fixed buffer that is wiped once handed over or abandoned.
  std::optional<std::vector<PasswordListItem>> passwords_unlocked;  // absent: locked
  std::optional<std::pair<std::string, engine::SecretText>> password_revealed;  // entry id, password
  bool vault_job_running = false;
  std::optional<std::string> password_notice;
  std::string password_search;
  bool password_form_open = false;
  std::string password_form_site;
  std::string password_form_user;
  std::array<char, 256> password_form_secret{};
  // The extensions page: the application's lists (see InstalledExtension
  // and FoundExtension above), and the page's own fields.
  bool extensions_restart_needed = false;
  bool extensions_scan_requested = false;
  std::string extension_folder_text;
  std::map<std::string, ImTextureID> extension_icon_textures;  // by id, or "c:" and a found id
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
