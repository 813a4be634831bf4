// What the internal pages and the home page keep across frames (PagesState),
// and the records the application copies in for them to list. The window
// holds one PagesState and hands it to the page drawn. UI thread only,
// except the slots, which workers fill under their own mutex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kelvarin/core/profile_database.h"
#include "kelvarin/downloads/records.h"
#include "kelvarin/ui/foundation/shortcut_editor_host.h"
#include "kelvarin/ui/foundation/ui_command.h"
#include "kelvarin/ui/pages/history_page.h"
#include "kelvarin/ui/pages/page_slots.h"
#include "kelvarin/ui/pages/query_cache.h"

namespace kelvarin::ui {

struct InstalledExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  std::optional<std::string> popup_address;
  std::string version{};
  std::string description{};
  bool enabled = true;
  std::vector<std::string> permission_warnings{};
  bool big_rule_sets = false;
  // Why the running engine does not run it though it was started with it;
  // such a one is not shown as on and has no toolbar button.
  std::optional<std::string> not_running{};
};

struct FoundExtension {
  std::string id;
  std::string name;
  std::optional<std::string> icon_file;
  bool importable = false;  // Manifest V3
  bool installed = false;
  std::string version{};
  std::string description{};
  std::string browser_label{};
  bool big_rule_sets = false;
};

// One saved sign-in as the passwords page lists it, without its password.
struct PasswordListItem {
  std::string id;  // 24 hexadecimal digits
  std::string origin;
  std::string username;
  std::int64_t updated = 0;
};

// A rectangle on the screen, in points.
struct PageRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

// The pages' state kept across frames; every field starts empty, absent,
// false or zero.
struct PagesState {
  // Copied in by the application: the download folder, the extensions'
  // lists, their message and whether a restart is needed.
  std::string download_folder_text;
  std::string extension_message;
  std::vector<InstalledExtension> installed_extensions;
  std::vector<FoundExtension> found_extensions_view;
  // Icon textures by extension id ("c:" and the id for a found one).
  std::map<std::string, ImTextureID> extension_icon_ids;
  bool extensions_restart_needed = false;
  // Every download, oldest first, refreshed each frame.
  std::vector<downloads::JobSnapshot> download_list;
  // The home page's shortcut editor, which the window draws.
  ShortcutEditorHost shortcut_editor;
  std::vector<ImTextureID> textures_to_release;  // released at the start of the next frame
  std::string history_search;
  std::uint8_t history_range = 0;  // HistoryRange index
  std::string history_from;
  std::string history_to;
  ui::CachedQuery<ui::HistoryQuery, core::HistoryEntry> history_rows;
  // Raised by the history page when it cleared the history; the frame
  // update clears the engine's cache of those pages and lowers it.
  bool history_cleared = false;
  // The bookmarks page: its search text, the text it last asked the
  // application to search for, and the rows the search job last reported
  // (set by the frame update; absent until the first result). The
  // application lowers the asked text when the bookmarks may have changed,
  // so the page asks again.
  std::string bookmark_search_text;
  std::optional<std::string> bookmark_search_asked;
  std::optional<std::vector<core::BookmarkEntry>> bookmark_rows;
  std::shared_ptr<StatusMessageSlot> status_messages = std::make_shared<StatusMessageSlot>();
  std::optional<ImTextureID> home_background_texture;
  std::string home_background_key;
  ImVec2 home_background_size;  // of the picture in home_background_texture
  std::string home_search_text;
  bool home_search_focused = false;  // as the last frame left it
  std::map<std::string, std::optional<ImTextureID>> shortcut_icon_textures;
  std::shared_ptr<ShortcutIconResults> shortcut_icon_results = std::make_shared<ShortcutIconResults>();
  std::set<std::string> shortcut_icons_requested;
  // The downloads page: the scan text and state by download id the frame
  // update copies before drawing (0 scanning, 1 clean, 2 warning, 3
  // danger; the list is download_list), and the page's own fields.
  std::map<std::uint64_t, std::pair<std::string, std::uint8_t>> download_scan_states;
  std::string download_address_text;
  std::uint32_t download_connections = 0;  // 0 Auto, else 1, 2, 4, 8 or 16
  // The passwords page: what the vault jobs reported (set by the frame
  // update), and the page's own search and add form. The form's password
  // lives in a fixed buffer that is wiped once handed over or abandoned.
  std::optional<std::vector<PasswordListItem>> passwords_unlocked;              // absent: locked
  std::optional<std::pair<std::string, engine::SecretText>> password_revealed;  // entry id, password
  bool vault_job_running = false;
  std::optional<std::string> password_notice;
  std::string password_search;
  bool password_form_open = false;
  std::string password_form_site;
  std::string password_form_user;
  std::array<char, 256> password_form_secret{};
  // The extensions page's own fields (the lists, icons and restart flag
  // are the application's, above).
  bool extensions_scan_requested = false;
  std::string extension_folder_text;
};

}  // namespace kelvarin::ui
